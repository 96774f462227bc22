/*
 * Looks a key up under one map mutex and builds a missing reply under that key's own slot mutex,
 * so a slow build delays callers of the same key but not of others. get() hands a finished build
 * to keep(), which publishes it and trims the use list from the back until both bounds hold.
 */
#include "map/server/reply_cache.h"

namespace vistaro {

SharedReply ReplyCache::get(const std::string& key, const std::function<SharedReply()>& build) {
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard guard(lock_);
        auto& found = slots_[key];
        if (!found)
            found = std::make_shared<Slot>();
        slot = found;
        if (slot->reply) {
            if (slot->kept)
                uses_.splice(uses_.begin(), uses_, slot->use);
            return *slot->reply;
        }
    }
    // Taken only after lock_ is released, since a build run under lock_ would stall all keys.
    // Whoever waited here finds the reply set and leaves at the next check.
    std::lock_guard building(slot->building);
    {
        std::lock_guard guard(lock_);
        if (slot->reply)
            return *slot->reply;
    }
    SharedReply reply;
    try {
        reply = build();
    } catch (...) {
        std::lock_guard guard(lock_);
        const auto it = slots_.find(key);
        // The identity test spares a newer slot that another caller may have put under the key
        // meanwhile.
        if (it != slots_.end() && it->second == slot && !slot->reply)
            slots_.erase(it);
        throw;
    }
    keep(key, slot, reply);
    return reply;
}

void ReplyCache::keep(const std::string& key, const std::shared_ptr<Slot>& slot,
                      SharedReply reply) {
    std::lock_guard guard(lock_);
    const std::size_t size = reply.body ? reply.body->size() : 0;
    slot->reply = std::move(reply);
    const auto it = slots_.find(key);
    if (it == slots_.end() || it->second != slot)
        return;
    if (size > max_bytes_) {
        // Those already waiting hold the slot; nobody after them finds it.
        slots_.erase(it);
        return;
    }
    uses_.push_front(key);
    slot->use = uses_.begin();
    slot->kept = true;
    bytes_ += size;
    while ((bytes_ > max_bytes_ || uses_.size() > max_replies_) && !uses_.empty()) {
        const auto oldest = slots_.find(uses_.back());
        uses_.pop_back();
        if (oldest == slots_.end())
            continue;
        // Subtracts exactly what keep() added, so bytes_ stays the sum over uses_.
        bytes_ -= oldest->second->reply->body ? oldest->second->reply->body->size() : 0;
        oldest->second->kept = false;
        slots_.erase(oldest);
    }
}

std::size_t ReplyCache::kept_bytes() const {
    std::lock_guard guard(lock_);
    return bytes_;
}

std::size_t ReplyCache::kept_count() const {
    std::lock_guard guard(lock_);
    return uses_.size();
}

}  // namespace vistaro
