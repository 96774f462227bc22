/*
 * Runs the search for today's newest flight plan against real files in a folder tree. Each test
 * lays out files with put, which takes a modification time and returns the path, then asks
 * _latest_today_file for the winner among some folders and endings; a result that tests false
 * means there is none. Files that must lose often get a later time than the expected winner, so a
 * broken rule changes the answer.
 */
#include "map/flightplans/latest_today_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "plan_tree.h"

namespace vistaro::testing {
namespace {

using LatestTodayFile = PlanTree;

TEST_F(LatestTodayFile, OnlyFilesOfTodaysLocalDateCount) {
    put("a/yesterday.pln", yesterday_2359());
    EXPECT_FALSE(_latest_today_file({dir("a")}, {".pln"}));
    const std::string midnight = put("a/midnight.pln", today_at(0, 0));
    EXPECT_EQ(_latest_today_file({dir("a")}, {".pln"}), midnight);
    EXPECT_TRUE(_is_today_file(midnight));
    EXPECT_FALSE(_is_today_file(root / "a/yesterday.pln"));
    EXPECT_FALSE(_is_today_file(root / "a/gone.pln"));
}

TEST_F(LatestTodayFile, EndingsMatchInAnyCaseAtTheEndOnly) {
    // Both decoys are newer than ROUTE.PLN (30 and 40 seconds past midnight against 10), so either
    // would win if ".pln" were matched inside the name or the ending were ignored.
    put("a/route.pln.bak", today_at(0, 0, 30));
    put("a/notes.txt", today_at(0, 0, 40));
    const std::string upper = put("a/ROUTE.PLN", today_at(0, 0, 10));
    EXPECT_EQ(_latest_today_file({dir("a")}, {".PLN"}), upper);
    EXPECT_FALSE(_latest_today_file({dir("a")}, {".fms"}));
}

TEST_F(LatestTodayFile, LooksThreeLevelsDownAndNoFurther) {
    const std::string third = put("a/1/2/3/third.fms", today_at(0, 1));
    // One folder deeper and one minute newer: it would win if the search went down a fourth level.
    put("a/1/2/3/4/fourth.fms", today_at(0, 2));
    EXPECT_EQ(_latest_today_file({dir("a")}, {".fms"}), third);
}

TEST_F(LatestTodayFile, TheNewestWinsAndTiesGoToTheFileMetFirst) {
    const std::time_t t = today_at(0, 5);
    const std::string first = put("a/sub/tie.fms", t);
    put("b/tie.fms", t);
    EXPECT_EQ(_latest_today_file({dir("a"), dir("b")}, {".fms"}), first);
    EXPECT_EQ(_latest_today_file({dir("b"), dir("a")}, {".fms"}), dir("b") + "/tie.fms");

    // A folder's own files come before its subfolders', whatever the listing order.
    const std::string own = put("c/own.fms", t);
    // The folder name "0" sorts before "own.fms", so a plain walk in name order would meet
    // deeper.fms first and give it the tie.
    put("c/0/deeper.fms", t);
    EXPECT_EQ(_latest_today_file({dir("c")}, {".fms"}), own);

    // Nanoseconds count.
    put("b/later.fms", t);
    // Same second as the file in a, but 500 ns later, which outweighs a's earlier place in the
    // list.
    touch(root / "b/later.fms", t, 500);
    EXPECT_EQ(_latest_today_file({dir("a"), dir("b")}, {".fms"}), dir("b") + "/later.fms");
}

TEST_F(LatestTodayFile, SkipsEmptyMissingAndNonFolderEntries) {
    EXPECT_FALSE(_latest_today_file({}, {".fms"}));
    const std::string found = put("b/plan.fms", today_at(0, 0));
    EXPECT_EQ(_latest_today_file({"", dir("missing"), found, dir("b")}, {".fms"}), found);
}

TEST_F(LatestTodayFile, NeverFollowsLinksToFoldersAndSkipsUnreadableOnes) {
    const std::string own = put("a/own.fms", today_at(0, 0));
    put("elsewhere/newer.fms", today_at(0, 9));
    fs::create_directory_symlink(root / "elsewhere", root / "a/link");
    // This link points back to its own parent, so following it would descend into the same folder
    // again.
    fs::create_directory_symlink(root / "a", root / "a/loop");
    EXPECT_EQ(_latest_today_file({dir("a")}, {".fms"}), own);

    // A link to a file is a file.
    fs::create_symlink(root / "elsewhere/newer.fms", root / "a/linked.fms");
    EXPECT_EQ(_latest_today_file({dir("a")}, {".fms"}), dir("a") + "/linked.fms");

    // Root can read a folder whatever its permission bits say, so this part means something only
    // for other users.
    if (::geteuid() != 0) {
        put("a/closed/newest.fms", today_at(0, 20));
        fs::permissions(root / "a/closed", fs::perms::none);
        EXPECT_EQ(_latest_today_file({dir("a")}, {".fms"}), dir("a") + "/linked.fms");
        fs::permissions(root / "a/closed", fs::perms::owner_all);
    }
}

TEST_F(LatestTodayFile, ACandidateDeletedBeforeTheChoiceMakesTheLastOneWin) {
    const std::string newest = put("a/newest.fms", today_at(0, 9));
    const std::string last = put("a/last.fms", today_at(0, 1));
    EXPECT_EQ(_newest_candidate({newest, last}), newest);
    // One vanished candidate switches the rule from newest to last in the list: last wins at 00:01
    // although newest, at 00:09, still exists. The next check shows that the last entry is
    // returned even when it is the vanished one.
    EXPECT_EQ(_newest_candidate({newest, root / "a/deleted.fms", last}), last);
    EXPECT_EQ(_newest_candidate({newest, last, root / "a/deleted.fms"}), dir("a/deleted.fms"));
    EXPECT_FALSE(_newest_candidate({}));
}

// A FIFO named like a plan would block the parser's open for ever.
TEST_F(LatestTodayFile, OnlyRegularFilesAreCandidates) {
    fs::create_directories(root / "a");
    ASSERT_EQ(::mkfifo((root / "a/fifo.fms").c_str(), 0600), 0);
    touch(root / "a/fifo.fms", today_at(0, 9));
    EXPECT_FALSE(_latest_today_file({dir("a")}, {".fms"}));

    fs::create_symlink(root / "a/fifo.fms", root / "a/link.fms");
    const std::string plan = put("a/plan.fms", today_at(0, 1));
    EXPECT_EQ(_latest_today_file({dir("a")}, {".fms"}), plan);
}

}  // namespace
}  // namespace vistaro::testing
