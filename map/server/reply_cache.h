// Replies that stay the same for the life of the process (the aviation data
// never changes after the load), built once and shared: clients asking for
// the same thing at the same time wait for one build and are all answered
// from the one buffer, and the replies kept stay within a bound in bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vistaro {

struct SharedReply {
    std::shared_ptr<const std::string> body;
    bool ok = true;
    std::string error;  // the reply's "error", for the diagnostics monitor
};

class ReplyCache {
  public:
    // A whole world's airport reply is 12.5 MiB at 80,000 airports. Few
    // replies are kept: panning asks for a new box each time, so the cache
    // is for the clients that ask for the same one at about the same time,
    // not a store that grows with the pilot's session.
    static constexpr std::size_t kDefaultMaxBytes = std::size_t{16} << 20;
    static constexpr std::size_t kDefaultMaxReplies = 16;

    explicit ReplyCache(std::size_t max_bytes = kDefaultMaxBytes,
                        std::size_t max_replies = kDefaultMaxReplies)
        : max_bytes_(max_bytes), max_replies_(max_replies) {}
    ReplyCache(const ReplyCache&) = delete;
    ReplyCache& operator=(const ReplyCache&) = delete;

    // The reply kept under `key`, or the one `build` makes. While one caller
    // builds it, others asking for the same key wait and get the same reply.
    // The least recently used replies are dropped when either bound is
    // passed; a reply larger than the byte bound is shared by those waiting
    // for it, then dropped. A build that throws keeps nothing and the error
    // goes to its caller; those waiting build again.
    SharedReply get(const std::string& key, const std::function<SharedReply()>& build);

    // The bytes of the bodies kept.
    std::size_t kept_bytes() const;
    std::size_t kept_count() const;

  private:
    struct Slot {
        std::mutex building;  // held while the reply is built
        std::optional<SharedReply> reply;
        std::list<std::string>::iterator use;  // place in uses_ once kept
        bool kept = false;
    };

    void keep(const std::string& key, const std::shared_ptr<Slot>& slot, SharedReply reply);

    const std::size_t max_bytes_;
    const std::size_t max_replies_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
    std::list<std::string> uses_;  // most recently used first
    std::size_t bytes_ = 0;
};

}  // namespace vistaro
