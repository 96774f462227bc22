/*
 * Exercises ReplyCache, which builds a reply on the first request for a key and hands out the same
 * buffer while it keeps it. Tests pass builders whose replies differ in size from the kept one, so
 * the size of the answer shows whether the builder ran.
 */
#include "map/server/reply_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vistaro {
namespace {

SharedReply reply_of(std::size_t bytes, char fill = 'x') {
    return SharedReply{std::make_shared<const std::string>(bytes, fill), true, ""};
}

// Clients asking for the same thing at once wait for one build and are
// answered from the one buffer.
TEST(ReplyCache, ConcurrentRequestsShareOneBuild) {
    ReplyCache cache(1000);
    std::atomic<int> builds{0};
    // Sized before the threads start, so the slot references they hold stay valid and each thread
    // writes only its own element.
    std::vector<SharedReply> got(8);
    {
        // The inner block ends by destroying the jthreads, which joins them, so the checks below
        // read finished results.
        std::vector<std::jthread> clients;
        for (auto& slot : got) {
            clients.emplace_back([&] {
                slot = cache.get("world", [&] {
                    ++builds;
                    // Holds the build open long enough for other clients to arrive while it is
                    // still running.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return reply_of(100);
                });
            });
        }
    }
    EXPECT_EQ(builds, 1);
    for (const auto& reply : got)
        EXPECT_EQ(reply.body.get(), got[0].body.get());
    // Later requests too, while it is kept.
    EXPECT_EQ(cache.get("world", [] { return reply_of(1); }).body.get(), got[0].body.get());
}

TEST(ReplyCache, KeptRepliesStayWithinTheBound) {
    ReplyCache cache(300);
    cache.get("a", [] { return reply_of(100); });
    cache.get("b", [] { return reply_of(100); });
    cache.get("a", [] { return reply_of(1); });  // a used last
    // 100 + 100 + 150 = 350 exceeds 300, so b, the least recently used, goes and 250 bytes remain.
    cache.get("c", [] { return reply_of(150); });
    EXPECT_EQ(cache.kept_bytes(), 250u);
    EXPECT_EQ(cache.get("a", [] { return reply_of(1); }).body->size(), 100u);  // still kept
    EXPECT_EQ(cache.get("b", [] { return reply_of(7); }).body->size(), 7u);    // dropped, rebuilt
    EXPECT_LE(cache.kept_bytes(), 300u);

    // Larger than the bound: answered, never kept.
    EXPECT_EQ(cache.get("huge", [] { return reply_of(301); }).body->size(), 301u);
    EXPECT_EQ(cache.get("huge", [] { return reply_of(2); }).body->size(), 2u);
    EXPECT_LE(cache.kept_bytes(), 300u);
}

TEST(ReplyCache, FewRepliesAreKept) {
    // Three replies of 10 bytes are far below the 1000 byte bound, so only the second argument,
    // the limit on the count, can push one out.
    ReplyCache cache(1000, 2);
    for (const char* key : {"a", "b", "c"})
        cache.get(key, [] { return reply_of(10); });
    EXPECT_EQ(cache.kept_count(), 2u);
    EXPECT_EQ(cache.get("a", [] { return reply_of(3); }).body->size(), 3u);  // the oldest went
}

TEST(ReplyCache, AFailedBuildKeepsNothing) {
    ReplyCache cache(1000);
    EXPECT_THROW(cache.get("k", []() -> SharedReply { throw std::runtime_error("db gone"); }),
                 std::runtime_error);
    EXPECT_EQ(cache.kept_count(), 0u);
    // The key must be usable again after the exception: this request runs its own builder instead
    // of meeting the old failure.
    EXPECT_EQ(cache.get("k", [] { return reply_of(3); }).body->size(), 3u);
}

}  // namespace
}  // namespace vistaro
