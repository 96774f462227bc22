// The descriptor headroom of the serving programs: the soft limit raised to
// the hard one, and how many connections a server may hold under a limit.
#include "common/descriptor_limit.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(ConnectionBudget, LeavesTheReserveForEverythingElse) {
    struct Case {
        std::size_t limit;
        std::size_t budget;
    };
    const Case cases[] = {
        {1024, 768},        // the usual desktop limit: 256 kept back
        {4096, 3072},       // a quarter kept back once that is more
        {300, 44},          //
        {256, 16},          // nothing left after the reserve: the floor
        {64, 16},           //
        {1048576, 786432},  //
    };
    for (const Case& c : cases)
        EXPECT_EQ(nimbulon::connection_budget(c.limit), c.budget) << c.limit;
}

TEST(DescriptorLimit, RaisingReachesTheHardLimit) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const std::size_t raised = nimbulon::raise_descriptor_limit();
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(raised, nimbulon::descriptor_limit());
    ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
