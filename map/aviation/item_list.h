// The list the loaders fill once and the queries then only read: items in
// blocks of a few thousand, so 80,000 airports cost some twenty allocations
// instead of one per two items, and an item never moves while the list
// grows (queries and the frequency hand-over keep pointers to items).
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace vistaro {

template <class Item>
class ItemList {
  public:
    // About 1 MiB per block of airports; a block is only touched (and made
    // resident) as far as items are put in it.
    static constexpr std::size_t kBlock = 4096;

    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    // Moving hands the blocks over: items keep their addresses.
    ItemList(ItemList&& other) noexcept
        : blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)) {}
    ItemList& operator=(ItemList&& other) noexcept {
        if (this != &other) {
            clear();
            blocks_ = std::move(other.blocks_);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~ItemList() { clear(); }

    template <bool Const>
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const Item*, Item*>;
        using reference = std::conditional_t<Const, const Item&, Item&>;

        Iterator() = default;
        Iterator(const ItemList* list, std::size_t index) : list_(list), index_(index) {}
        reference operator*() const { return const_cast<ItemList*>(list_)->at(index_); }
        pointer operator->() const { return &**this; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++index_;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) {
            return a.index_ == b.index_;
        }

      private:
        const ItemList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    Item& push_back(const Item& item) requires std::is_trivially_copyable_v<Item> {
        return push_back(Item(item));
    }

    Item& push_back(Item&& item) {
        if (size_ == blocks_.size() * kBlock)
            blocks_.push_back(std::allocator<Item>().allocate(kBlock));
        Item* at = blocks_.back() + size_ % kBlock;
        ::new (static_cast<void*>(at)) Item(std::move(item));
        ++size_;
        return *at;
    }

    void clear() {
        for (std::size_t i = 0; i < size_; ++i)
            at(i).~Item();
        for (Item* block : blocks_)
            std::allocator<Item>().deallocate(block, kBlock);
        blocks_.clear();
        size_ = 0;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Item& operator[](std::size_t i) { return at(i); }
    const Item& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    const Item& front() const { return (*this)[0]; }
    Item& back() { return at(size_ - 1); }
    const Item& back() const { return (*this)[size_ - 1]; }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

  private:
    Item& at(std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }

    std::vector<Item*> blocks_;
    std::size_t size_ = 0;
};

// Lists of items kept side by side in large blocks, each list in one piece:
// filled once, read through spans that never move, freed together.
template <class Item>
class SpanPool {
    static_assert(std::is_trivially_copyable_v<Item> && std::is_trivially_destructible_v<Item>);

  public:
    static constexpr std::size_t kBlock = 4096;

    SpanPool() = default;
    SpanPool(const SpanPool&) = delete;
    SpanPool& operator=(const SpanPool&) = delete;

    // Room for `n` items in one piece, to be written before anyone reads it.
    std::span<Item> take(std::size_t n) {
        if (n == 0)
            return {};
        if (n > kBlock / 4) {
            big_.push_back(std::make_unique_for_overwrite<Item[]>(n));
            return {big_.back().get(), n};
        }
        if (blocks_.empty() || used_ + n > kBlock) {
            blocks_.push_back(std::make_unique_for_overwrite<Item[]>(kBlock));
            used_ = 0;
        }
        Item* at = blocks_.back().get() + used_;
        used_ += n;
        return {at, n};
    }

    void clear() {
        blocks_.clear();
        big_.clear();
        used_ = 0;
    }

  private:
    std::vector<std::unique_ptr<Item[]>> blocks_, big_;
    std::size_t used_ = 0;
};

}  // namespace vistaro
