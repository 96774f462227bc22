#include "common/shared_parses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nimbulon {
namespace {

ParseKey key(const std::string& path, off_t size) {
    FileStamp stamp;
    stamp.inode = 7;
    stamp.size = size;
    return {path, {stamp}};
}

// Requests that arrive while the parse is under way wait for it instead of
// parsing the same file again.
TEST(SharedParses, ConcurrentRequestsForTheSameFileShareOneParse) {
    SharedParses<std::string> parses;
    std::atomic<int> runs{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    auto slow = [&] {
        if (runs++ == 0)
            started.set_value();
        released.wait();
        return std::string("waypoints");
    };
    std::vector<std::future<std::shared_ptr<const std::string>>> requests;
    requests.push_back(
        std::async(std::launch::async, [&] { return parses.get(key("a", 1), slow); }));
    started.get_future().wait();
    for (int i = 0; i < 7; ++i) {
        requests.push_back(
            std::async(std::launch::async, [&] { return parses.get(key("a", 1), slow); }));
    }
    release.set_value();
    const std::shared_ptr<const std::string> first = requests[0].get();
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].get(), first);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(*first, "waypoints");
}

TEST(SharedParses, AChangedFileIsParsedAfreshAndOnlyTheLastFewAreKept) {
    SharedParses<int> parses(2);
    int runs = 0;
    auto parse = [&] { return ++runs; };
    EXPECT_EQ(*parses.get(key("a", 1), parse), 1);
    EXPECT_EQ(*parses.get(key("a", 1), parse), 1);
    EXPECT_EQ(*parses.get(key("a", 2), parse), 2);  // the file changed
    EXPECT_EQ(*parses.get(key("a", 1), parse), 3);  // its older state was let go
    EXPECT_EQ(*parses.get(key("b", 1), parse), 4);
    EXPECT_EQ(*parses.get(key("a", 1), parse), 3);
    EXPECT_EQ(*parses.get(key("c", 1), parse), 5);  // "b" is now the oldest: dropped
    EXPECT_EQ(*parses.get(key("a", 1), parse), 3);
    EXPECT_EQ(*parses.get(key("b", 1), parse), 6);
}

// A failure reaches the callers of that parse and is not kept.
TEST(SharedParses, AFailedParseIsTriedAgainByTheNextRequest) {
    SharedParses<int> parses;
    int runs = 0;
    auto parse = [&]() -> int {
        if (++runs == 1)
            throw std::runtime_error("read error");
        return runs;
    };
    EXPECT_THROW(parses.get(key("a", 1), parse), std::runtime_error);
    EXPECT_EQ(*parses.get(key("a", 1), parse), 2);
    EXPECT_EQ(*parses.get(key("a", 1), parse), 2);
}

}  // namespace
}  // namespace nimbulon
