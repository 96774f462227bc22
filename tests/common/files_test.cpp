/*
 * Checks file replacement, cleanup of leftover temporaries, path text, shared files behind
 * symbolic links, locking and folder creation against the real file system. Tests that touch the
 * disk work in a folder under the system's temporary directory, with the process id in its name so
 * that parallel runs do not collide. They clear it before use, in case an earlier run with the
 * same id broke off, and again at the end. Several tests run a table of cases through one body,
 * where each row states its setup and the expected outcome.
 */
#include "common/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

using namespace nimbulon;

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
    const fs::path dir =
        fs::temp_directory_path() / ("nimbulon_files_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path f = dir / "config.ini";
    write_file_atomic(f, "one");
    write_file_atomic(f, "two\n");
    EXPECT_EQ(read_file(f), "two\n");
    // One entry proves that neither of the two writes left its temporary file beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // The plain atomic write does not create missing parent folders. Reading differs: a missing
    // file or a folder gives nullopt instead of throwing.
    EXPECT_THROW(write_file_atomic(dir / "missing" / "x.ini", "x"), std::runtime_error);
    EXPECT_EQ(read_file(dir / "none"), std::nullopt);
    EXPECT_EQ(read_file(dir), std::nullopt);
    fs::remove_all(dir);
}

// What an interrupted rewrite leaves is removed at the next start; anything
// else in the folder, and a rewrite still under way, is not.
TEST(Files, StaleTemporaryFilesOfOurOwnAreRemoved) {
    const fs::path dir =
        fs::temp_directory_path() / ("nimbulon_stale_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A child that exits at once and is reaped provides a process id that was real but no longer
    // runs. Its _exit skips the exit handlers inherited from the test process.
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    const std::string own = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool old;
        bool removed;
    };
    // Removal needs the whole pattern: a leading dot, a base name, the number of a dead process, a
    // counter and a final ".tmp", plus sufficient age. The later rows each break part of it, such
    // as "12ab" for the process number or no base name at all.
    const Case cases[] = {
        {".config.ini." + dead + ".0.tmp", true, true},
        {".2026-12-26_101500.ombrixflight.jsonl." + dead + ".12.tmp", true, true},
        {".config.ini." + dead + ".1.tmp", false, false},  // a rewrite of a moment ago
        {".config.ini." + own + ".2.tmp", true, false},    // a program that still runs
        {"config.ini", true, false},
        {"flight.ombrixflight.jsonl", true, false},
        {".notes.tmp", true, false},
        {"config.ini." + dead + ".0.tmp", true, false},
        {".config.ini.12ab.0.tmp", true, false},
        {"." + dead + ".0.tmp", true, false},
        {".config.ini." + dead + ".0.tmp.bak", true, false},
    };
    // Five minutes is enough to count as old here, while the row that keeps its fresh time must
    // survive.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const Case& c : cases) {
        write_file_atomic(dir / c.name, "x");
        if (c.old) {
            fs::last_write_time(dir / c.name, long_ago);
        }
    }
    // A folder and a link named like one are not ours to remove.
    const std::string folder = ".logs." + dead + ".3.tmp";
    const std::string link = ".link." + dead + ".4.tmp";
    // Both names fit the pattern with a dead process id, so only the kind of entry can spare them.
    fs::create_directory(dir / folder);
    fs::create_symlink(dir / "config.ini", dir / link);
    fs::last_write_time(dir / folder, long_ago);

    // Two matches the number of rows marked as removed; the loop below then checks which files
    // they were.
    EXPECT_EQ(remove_stale_temp_files(dir), 2u);
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(dir / folder));
    EXPECT_TRUE(fs::is_symlink(dir / link));
    EXPECT_EQ(remove_stale_temp_files(dir / "missing"), 0u);
    fs::remove_all(dir);
}

TEST(Files, PathTextIsUtf8) {
    // The bytes C3 B6 are one UTF-8 character, so the round trip shows that non-ASCII text
    // survives the conversion to a path and back.
    const std::string text = "/tmp/K\xC3\xB6ln";
    EXPECT_EQ(path_text(path_from_text(text)), text);
}

// Gives each test a fresh "user" folder for the links or files in use and a "dotfiles" folder for
// the real files that links lead to.
class SharedFile : public ::testing::Test {
  protected:
    SharedFile() {
        dir_ = fs::temp_directory_path() / ("nimbulon_shared_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "user");
        fs::create_directories(dir_ / "dotfiles");
    }
    ~SharedFile() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        fs::remove_all(dir_, ec);
    }
    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        // The mask drops the file type bits and keeps permissions with the set-id and sticky bits.
        // A failed stat gives 0, which cannot pass for the expected 0600.
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    }
    fs::path dir_;
};

// Replacing a file by renaming over the link would turn the link into a plain file, and a new file
// would get default permissions; both have to be prevented.
TEST_F(SharedFile, RewriteKeepsPermissionsAndLinks) {
    const fs::path target = dir_ / "dotfiles" / "config.ini";
    write_file_atomic(target, "old");
    ::chmod(target.c_str(), 0600);
    struct Case {
        const char* name;
        fs::path link_text;  // as stored in the link
    };
    // The relative text resolves from the link's own folder, "user". The last row goes through
    // chain.ini, so two links must be followed.
    const Case cases[] = {
        {"relative link", "../dotfiles/config.ini"},
        {"absolute link", target},
        {"link to a link", "chain.ini"},
    };
    fs::create_symlink(target, dir_ / "user" / "chain.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path link = dir_ / "user" / "config.ini";
        fs::remove(link);
        fs::create_symlink(c.link_text, link);
        // Both sides are normalised because joining the relative text can leave a ".." in the
        // path.
        EXPECT_EQ(rewrite_target(link).lexically_normal(), target.lexically_normal());
        // The case name serves as content, so each round shows that its own write reached the
        // target.
        write_file_atomic(link, c.name);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), c.link_text);
        EXPECT_EQ(read_file(target), c.name);
        EXPECT_EQ(mode_of(target), 0600u);
    }
}

TEST_F(SharedFile, LinkPointingNowhereGetsItsFileCreated) {
    const fs::path link = dir_ / "user" / "config.ini";
    // Neither the file nor its folder "new" exists, so the update must create both behind the
    // link. The callback receives the resolved target, not the link.
    fs::create_symlink("../dotfiles/new/config.ini", link);
    update_shared_file(link, [](const fs::path& target) -> std::optional<std::string> {
        EXPECT_FALSE(fs::exists(target));
        return "[s]\n";
    });
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(dir_ / "dotfiles" / "new" / "config.ini"), "[s]\n");
}

TEST_F(SharedFile, UpdateLeavesTheFileAloneWhenTheChangeDeclinesOrFails) {
    const fs::path file = dir_ / "user" / "config.ini";
    write_file_atomic(file, "kept");
    // An empty optional declines the change, while an exception must reach the caller; neither may
    // touch the content.
    update_shared_file(file, [](const fs::path&) { return std::optional<std::string>(); });
    EXPECT_THROW(update_shared_file(file,
                                    [](const fs::path&) -> std::optional<std::string> {
                                        throw std::runtime_error("unreadable");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(read_file(file), "kept");
    // The lock file stays beside the file; nothing else is left.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.ini", "config.ini.lock"}));
}

TEST_F(SharedFile, LockExcludesOtherHoldersInTheSameProcess) {
    const fs::path file = dir_ / "user" / "config.ini";
    std::atomic<bool> second_has_it{false};
    std::thread second;
    {
        // The inner scope releases this lock before the join below; joining while it is held would
        // wait forever.
        const SharedFileLock first(file);
        second = std::thread([&] {
            const SharedFileLock again(file);
            second_has_it = true;
        });
        // Gives the second thread time to try the lock. If it starts late the check still passes,
        // so a slow machine cannot cause a false failure.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(second_has_it);
    }
    second.join();
    EXPECT_TRUE(second_has_it);
}

// Folders are made only when none of those already there stands in the way;
// the first that does is named with its reason.
TEST(Files, PrepareFoldersMakesNothingWhileOneStandsInTheWay) {
    const fs::path dir =
        fs::temp_directory_path() / ("nimbulon_prepare_" + std::to_string(::getpid()));
    struct Case {
        const char* name;
        std::function<void(const fs::path& at)> fault;  // on the second folder
        const char* reason;                             // empty: no problem
        bool root_passes;                               // a fault that root's rights pass over
    };
    const Case cases[] = {
        {"missing folders are made", [](const fs::path&) {}, "", false},
        {"a file", [](const fs::path& at) { std::ofstream(at) << "x"; }, "not a folder", false},
        {"a symbolic link loop", [](const fs::path& at) { fs::create_symlink(at.filename(), at); },
         "Too many levels of symbolic links", false},
        {"a link to a file",
         [](const fs::path& at) {
             std::ofstream(at.parent_path() / "plain") << "x";
             fs::create_symlink("plain", at);
         },
         "not a folder", false},
        {"no right to write",
         [](const fs::path& at) {
             fs::create_directory(at);
             fs::permissions(at, fs::perms::owner_read | fs::perms::owner_exec);
         },
         "Permission denied", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The fault sits on the middle folder, so the checks can tell that neither the one before
        // nor the one after was made. The first also lacks its parent, "root".
        const std::vector<fs::path> folders = {dir / "root" / "first", dir / "second",
                                               dir / "third"};
        c.fault(folders[1]);
        const std::optional<FolderProblem> problem = prepare_folders(folders);
        // Root is not stopped by permission bits, so under root that case must succeed like the
        // one without a fault.
        if (*c.reason == '\0' || (c.root_passes && ::geteuid() == 0)) {
            EXPECT_FALSE(problem);
            EXPECT_TRUE(fs::is_directory(folders[0]));
            EXPECT_TRUE(fs::is_directory(folders[2]));
        } else {
            ASSERT_TRUE(problem);
            EXPECT_EQ(problem->folder, folders[1]);
            EXPECT_EQ(problem->text(), path_text(folders[1]) + ": " + c.reason);
            EXPECT_FALSE(fs::exists(dir / "root"));  // not even the folder before it
            EXPECT_FALSE(fs::exists(folders[2]));
            // Examining the folder alone must give the same reason as the whole preparation.
            EXPECT_EQ(folder_problem(folders[1])->reason, c.reason);
        }
    }
    // A folder that cannot be made: the first that fails, with the system's words.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "file") << "x";
    // Here nothing exists at the second path itself; the trouble is a plain file used as its
    // parent.
    const std::vector<fs::path> below_a_file = {dir / "ok", dir / "file" / "sub"};
    const std::optional<FolderProblem> problem = prepare_folders(below_a_file);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->folder, below_a_file[1]);
    EXPECT_EQ(problem->reason, "Not a directory");
    fs::remove_all(dir);
}
