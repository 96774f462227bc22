// Results of parsing files that many requests ask for at once (the page
// polls the flight plan and the landmarks): requests for the same unchanged
// file share one parse, and the last few results are kept. A file that is
// rewritten, replaced or touched has another stamp and is parsed afresh.
#pragma once

#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/bounded_file.h"

namespace nimbulon {

// The files a result was made from: their paths and stamps, in a fixed order.
struct ParseKey {
    std::string paths;  // the paths joined by NUL
    std::vector<FileStamp> stamps;
    bool operator==(const ParseKey&) const = default;
};

template <class Result>
class SharedParses {
  public:
    explicit SharedParses(std::size_t keep = 4) : keep_(keep) {}

    // The result for `key`: the one made or being made already, else the one
    // `parse()` makes now, which later and concurrent callers then share.
    // What `parse` throws reaches every caller waiting on it, and the next
    // caller tries again.
    template <class Parse>
    std::shared_ptr<const Result> get(const ParseKey& key, Parse&& parse) {
        std::promise<std::shared_ptr<const Result>> promise;
        std::shared_future<std::shared_ptr<const Result>> future;
        bool mine = false;
        {
            const std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->key == key) {
                    future = it->result;
                    // The most recent last, so the oldest is dropped first.
                    Entry used = std::move(*it);
                    entries_.erase(it);
                    entries_.push_back(std::move(used));
                    break;
                }
            }
            if (!future.valid()) {
                // An older state of the same files is of no more use.
                std::erase_if(entries_,
                              [&key](const Entry& e) { return e.key.paths == key.paths; });
                future = promise.get_future().share();
                entries_.push_back({key, future});
                while (entries_.size() > keep_)
                    entries_.pop_front();
                mine = true;
            }
        }
        if (!mine)
            return future.get();
        try {
            promise.set_value(std::make_shared<const Result>(parse()));
        } catch (...) {
            promise.set_exception(std::current_exception());
            const std::lock_guard lock(mutex_);
            std::erase_if(entries_, [&key](const Entry& e) { return e.key == key; });
        }
        return future.get();
    }

  private:
    struct Entry {
        ParseKey key;
        std::shared_future<std::shared_ptr<const Result>> result;
    };

    std::mutex mutex_;
    std::deque<Entry> entries_;
    std::size_t keep_;
};

}  // namespace nimbulon
