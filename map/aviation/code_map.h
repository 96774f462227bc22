// A flat hash map from an airport code to a value. The load builds its
// runway and frequency summaries once and looks each airport up in them; a
// flat open-addressing table costs one cache miss per lookup where a
// node-based map costs three, which is most of the lookup time at 80,000
// airports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "map/aviation/item_list.h"
#include "map/aviation/values.h"

namespace vistaro {

template <class Value>
class CodeMap {
  public:
    using Entry = std::pair<ItemText, Value>;

    // The value under `key`, inserted default-constructed when missing.
    Value& operator[](std::string_view key) { return get(key, hash(key)); }
    // The same with the key's hash (see the look-up in steps below).
    Value& get(std::string_view key, std::uint32_t h) {
        // Up to three quarters full: the slots carry the hashes, so a longer
        // run of them costs less than the room a sparser table holds at the
        // load's peak.
        if ((entries_.size() + 1) * 4 > slots_.size() * 3)
            grow();
        std::size_t i = h & (slots_.size() - 1);
        while (slots_[i].index != kEmpty) {
            if (slots_[i].hash == h && entries_[slots_[i].index].first == key)
                return entries_[slots_[i].index].second;
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = Slot{h, static_cast<std::uint32_t>(entries_.size())};
        return entries_.push_back(Entry(ItemText(key, keys_), Value())).second;
    }

    Value* find(std::string_view key) { return find(key, hash(key)); }
    const Value* find(std::string_view key) const { return find(key, hash(key)); }

    // A look-up in steps, for callers with other work to do while memory
    // comes in: the key's hash, then a hint to fetch its first slot, then
    // a hint to fetch the entry that slot names (the slot is read, so give
    // the first hint time), then the look-up itself.
    static std::uint32_t hash(std::string_view key) {
        const std::uint64_t h = std::hash<std::string_view>{}(key);
        return static_cast<std::uint32_t>(h ^ (h >> 32));
    }
    void prefetch_slot(std::uint32_t h) const {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
    }
    void prefetch_entry(std::uint32_t h) const {
        if (slots_.empty())
            return;
        const Slot& slot = slots_[h & (slots_.size() - 1)];
        if (slot.index != kEmpty && slot.hash == h)
            __builtin_prefetch(&entries_[slot.index]);
    }
    Value* find(std::string_view key, std::uint32_t h) {
        return const_cast<Value*>(static_cast<const CodeMap&>(*this).find(key, h));
    }
    const Value* find(std::string_view key, std::uint32_t h) const {
        if (slots_.empty())
            return nullptr;
        std::size_t i = h & (slots_.size() - 1);
        while (slots_[i].index != kEmpty) {
            if (slots_[i].hash == h && entries_[slots_[i].index].first == key)
                return &entries_[slots_[i].index].second;
            i = (i + 1) & (slots_.size() - 1);
        }
        return nullptr;
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Entries in the order they were first inserted.
    const ItemList<Entry>& entries() const { return entries_; }

  private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    // 8 bytes: a slot table at 80,000 codes stays small beside the values.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t index = kEmpty;
    };

    void grow() {
        // The slots keep their keys' hashes: moved over without a key read.
        std::vector<Slot> slots(slots_.empty() ? 16 : slots_.size() * 2);
        for (const Slot& slot : slots_) {
            if (slot.index == kEmpty)
                continue;
            std::size_t i = slot.hash & (slots.size() - 1);
            while (slots[i].index != kEmpty)
                i = (i + 1) & (slots.size() - 1);
            slots[i] = slot;
        }
        slots_ = std::move(slots);
    }

    std::vector<Slot> slots_;
    // In blocks: growing never copies the entries or holds two lists at once.
    ItemList<Entry> entries_;
    TextArena keys_;  // codes too long to sit inside their entry
};

}  // namespace vistaro
