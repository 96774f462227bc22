/*
 * Checks how folders of the user, of Wine and Proton prefixes and of running programs are found on
 * a Linux file system. The main fixture builds a temporary tree for each test and makes it the
 * home folder of a fake set of places, whose variables, login and process list the tests fill in.
 * A derived fixture adds a proc folder to that tree and reads it with the real process list code.
 * Tests create folders and links first, then compare whole path lists, so order and duplicates
 * matter as much as content.
 */
#include "platform/user_places.h"
#include "tests/support/fake_user_places.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

using namespace nimbulon::platform;

namespace {

class UserPlacesTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep runs at the same time apart. The folder is still
        // cleared first, as an aborted run may have left one with the same name.
        root_ = fs::temp_directory_path() /
                ("nimbulon_user_places_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        places_.home_dir = root_;
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path folder(const fs::path& relative) {
        fs::create_directories(root_ / relative);
        return root_ / relative;
    }
    void file(const fs::path& relative) {
        // An output stream does not create missing folders, so the parent has to exist before the
        // file is opened.
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "x";
    }

    fs::path root_;
    FakeUserPlaces places_;
};

TEST(NameMatches, IgnoresCaseAndTreatsStarAsAnyRun) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    // The pattern must cover the whole name, so "a*c" fails on "abd". A star may stand for
    // nothing, as all three do when "a*b*c*" meets "abc". Letter case is ignored beyond ASCII too,
    // and a name with a leading dot matches only a pattern that starts with a dot.
    const Case cases[] = {
        {"Microsoft.FlightSimulator_8wekyb3d8bbwe", "*flightsimulator*", true},
        {"LocalState", "localstate", true},
        {"Microsoft Flight Simulator 2024", "Microsoft Flight Simulator*", true},
        {"Microsoft Flight Simulator", "Microsoft Flight Simulator 2024*", false},
        {"ÄRGER", "ärger", true},
        {"abc", "a*b*c*", true},
        {"abd", "a*c", false},
        {".hidden", "*", false},
        {".hidden", ".*", true},
        {"", "*", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name_matches(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
    }
}

TEST_F(UserPlacesTree, ExpandsPiecesCaseInsensitivelyInListingOrder) {
    folder("Packages/Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalState");
    folder("Packages/Microsoft.Limitless_8wekyb3d8bbwe/LOCALSTATE");
    // Passes the first two pieces and drops out at the third, since it has no LocalState.
    folder("Packages/Other.App/Settings");
    file("Packages/Loose.File");

    std::vector<fs::path> all = expand_pattern(root_, {"packages", "*", "LocalState"});
    // Directory listings have no fixed order, so the result is sorted before it is compared.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<fs::path>{
                       root_ / "Packages/Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalState",
                       root_ / "Packages/Microsoft.Limitless_8wekyb3d8bbwe/LOCALSTATE"}));

    EXPECT_EQ(expand_pattern(root_, {"Packages", "*FlightSimulator*", "LocalState"}).size(), 1u);
    // Files count at the last piece.
    EXPECT_EQ(expand_pattern(root_, {"Packages", "loose.*"}),
              std::vector<fs::path>{root_ / "Packages/Loose.File"});
    // A missing base folder gives an empty list, not an exception.
    EXPECT_TRUE(expand_pattern(root_ / "missing", {"*"}).empty());
    EXPECT_TRUE(expand_pattern(root_, {"Packages", "None*", "LocalState"}).empty());
}

TEST_F(UserPlacesTree, ExpansionFollowsLinksButNeverLoopsOrClimbsOut) {
    const fs::path base = folder("base");
    folder("base/real/Custom");
    // A game folder moved to another disk and linked back.
    folder("other_disk/Custom");
    fs::create_directory_symlink(root_ / "other_disk", base / "moved");
    // The links cover each case: "moved" leads to a folder outside the base, "loop" back to the
    // base, "alias" to a sibling, and "slash" and "up" to folders above the base.
    fs::create_directory_symlink(base, base / "real" / "loop");
    fs::create_directory_symlink(base / "real", base / "alias");
    fs::create_directory_symlink("/", base / "slash");
    fs::create_directory_symlink("..", base / "up");

    std::vector<fs::path> found = expand_pattern(base, {"*", "custom"});
    std::sort(found.begin(), found.end());
    // alias/Custom and real/Custom are the same folder on disk, yet both are listed: results keep
    // the path by which they were reached. The star also meets "slash" and "up", which add
    // nothing.
    EXPECT_EQ(found, (std::vector<fs::path>{base / "alias/Custom", base / "moved/Custom",
                                            base / "real/Custom"}));

    // Back to the base, up to its parent or to "/": never walked.
    EXPECT_TRUE(expand_pattern(base, {"real", "loop", "*"}).empty());
    EXPECT_TRUE(expand_pattern(base, {"slash"}).empty());
    EXPECT_TRUE(expand_pattern(base, {"up", "*"}).empty());
    EXPECT_TRUE(expand_pattern(base, {"..", "*"}).empty());
    // A loop below the base ends at the folder already on the way.
    fs::create_directory_symlink(base / "real", base / "real" / "Custom" / "again");
    // "again" points to base/real, which the walk has already passed on its way to Custom, so it
    // is not entered a second time.
    EXPECT_TRUE(expand_pattern(base, {"real", "Custom", "again", "*"}).empty());
}

TEST_F(UserPlacesTree, AppDataIsTheVariableWhenSetElseTheWineAndProtonPrefixes) {
    places_.vars["USER"] = "pilot";
    // No prefix exists yet, so there is nothing to return even though an app id is given.
    EXPECT_TRUE(places_.local_app_data({"1250410"}).empty());

    const fs::path proton = folder(
        ".local/share/Steam/steamapps/compatdata/1250410/pfx/drive_c/users/steamuser/AppData/"
        "Local");
    const fs::path wine = folder(".wine/drive_c/users/pilot/AppData/Local");
    const fs::path roaming = folder(".wine/drive_c/users/pilot/AppData/Roaming");
    // The classic ~/.steam/steam link to the same library counts once.
    fs::create_directories(root_ / ".steam");
    fs::create_directory_symlink(root_ / ".local/share/Steam", root_ / ".steam/steam");

    // Proton folders come before Wine ones. The second app id has no compatdata folder and adds
    // nothing.
    EXPECT_EQ(places_.local_app_data({"1250410", "2537590"}),
              (std::vector<fs::path>{proton, wine}));
    // Without app ids the Proton prefixes are not searched, though one is there.
    EXPECT_EQ(places_.local_app_data(), std::vector<fs::path>{wine});
    // The Proton prefix has only a Local folder, so it is left out here: a prefix counts only if
    // the wanted folder exists in it.
    EXPECT_EQ(places_.roaming_app_data({"1250410"}), std::vector<fs::path>{roaming});

    places_.vars["LOCALAPPDATA"] = "";  // set but empty: as good as unset
    EXPECT_EQ(places_.local_app_data(), std::vector<fs::path>{wine});
    places_.vars["LOCALAPPDATA"] = "/somewhere/Local";
    // A variable with a value replaces the whole search, so the Proton and Wine folders found
    // before are gone from the list.
    EXPECT_EQ(places_.local_app_data({"1250410"}), std::vector<fs::path>{"/somewhere/Local"});

    // $WINEPREFIX comes before ~/.wine.
    places_.vars["WINEPREFIX"] = (root_ / "games").string();
    const fs::path other = folder("games/drive_c/users/pilot/AppData/Roaming");
    // LOCALAPPDATA is still set at this point and has no effect on the roaming folders.
    EXPECT_EQ(places_.roaming_app_data(), (std::vector<fs::path>{other, roaming}));
}

TEST_F(UserPlacesTree, DocumentsIsInTheHomeFolder) {
    EXPECT_EQ(places_.documents(), root_ / "Documents");
}

TEST(RunningProgramDirs, TakesTheWantedProcessesWithAnAbsoluteExecutable) {
    FakeUserPlaces places;
    places.running = {
        {"X-Plane-x86_64", "/games/X-Plane 12/X-Plane-x86_64"},
        {"bash", "/usr/bin/bash"},
        {"X-Plane", ""},
        {"X-Plane", "./X-Plane"},
        {"X-Plane", "/opt/X-Plane 11/X-Plane"},
    };
    const auto dirs = places.running_program_dirs(
        [](std::string_view name) { return name.substr(0, 7) == "X-Plane"; });
    // The result holds the parent folders in process order. The wanted entries with an empty or a
    // relative executable path are skipped.
    EXPECT_EQ(dirs, (std::vector<fs::path>{"/games/X-Plane 12", "/opt/X-Plane 11"}));
}

TEST(RealMountPoints, KeepsRealFileSystemsInOrderAndDecodesEscapes) {
    const char* mounts =
        "/dev/sda2 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/sdb1 /media/pilot/Flight\\040Sims ntfs3 rw 0 0\n"
        "overlay /var/lib/docker/x overlay rw 0 0\n"
        "/dev/sdc1 /mnt/games btrfs rw 0 0\n"
        "/dev/sdc1 /mnt/games btrfs rw 0 0\n"
        "broken\n";
    // \040 is the octal code of a space (4 * 8 = 32). The proc, tmpfs and overlay lines are
    // dropped, the repeated /mnt/games counts once, and the line with too few fields is passed
    // over.
    EXPECT_EQ(real_mount_points(mounts),
              (std::vector<fs::path>{"/", "/media/pilot/Flight Sims", "/mnt/games"}));
    EXPECT_TRUE(real_mount_points("").empty());
}

TEST(SystemUserPlaces, VolumeRootsStartWithTheHomeFolder) {
    // This reads the machine the test runs on, so it checks only what does not depend on its
    // disks: the home folder is first and listed once.
    const SystemUserPlaces places;
    const std::vector<fs::path> roots = places.volume_roots();
    // Has to be a fatal check, since front() on an empty vector is undefined.
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots.front(), places.home());
    EXPECT_EQ(std::count(roots.begin(), roots.end(), roots.front()), 1);
}

}  // namespace

namespace {

class ProcRoot : public UserPlacesTree {
  protected:
    void process(const std::string& pid, const std::string& argv0, const fs::path& exe,
                 const std::string& environ = "") {
        const fs::path entry = root_ / "proc" / pid;
        fs::create_directories(entry);
        // Arguments end with a NUL byte, as in the real /proc, hence the separate '\0' characters
        // and the binary mode. The exe link made below may point to a file that does not exist.
        std::ofstream(entry / "cmdline", std::ios::binary) << argv0 << '\0' << "arg" << '\0';
        std::ofstream(entry / "environ", std::ios::binary) << environ;
        if (!exe.empty())
            fs::create_symlink(exe, entry / "exe");
    }
    // Returns the path of the first process with this name, so it suits only names that occur
    // once. The marker text tells a process that is not listed from one listed with an empty path.
    std::string path_of(const std::string& name) {
        for (const ProcessInfo& p : ProcFsProcessList(root_ / "proc", root_).processes()) {
            if (p.name == name)
                return p.path;
        }
        return "<not listed>";
    }
};

TEST_F(ProcRoot, ExecutablePathsComeFromExeOrTheWinePrefixDrives) {
    folder(".wine/drive_c/X-Plane 11");
    folder(".wine/dosdevices");
    // A relative link is resolved from the folder that holds it, so this leads to .wine/drive_c.
    fs::create_directory_symlink("../drive_c", root_ / ".wine/dosdevices/c:");
    const fs::path other_prefix = folder("games/p");
    folder("games/p/drive_c");
    folder("disk/Sims/X-Plane 12");
    folder("games/p/dosdevices");
    fs::create_directory_symlink(root_ / "disk", other_prefix / "dosdevices" / "d:");
    file("xp/X-Plane-x86_64");

    process("10", "./X-Plane-x86_64", root_ / "xp/X-Plane-x86_64");
    // Here exe is only the Wine loader, so the program's path has to come from argv[0]. With no
    // WINEPREFIX in its environment, C: is looked up in .wine of the home folder.
    process("11", "C:\\x-plane 11\\X-Plane.exe", "/usr/bin/wine64-preloader");
    // The NUL is added as a character because a string literal would be cut off at it. WINEPREFIX
    // comes second, so the environment must be searched entry by entry.
    process("12", "D:\\Sims\\X-Plane 12\\X-Plane.exe", "/opt/wine/bin/wine-preloader",
            std::string("A=1") + '\0' + "WINEPREFIX=" + (root_ / "games/p").string() + '\0');
    process("13", "explorer.exe", "/usr/bin/wine64-preloader");
    process("14", "/usr/bin/someone-elses", "");
    // Climbs above the drive, so the process is listed but its path stays empty.
    process("15", "C:\\..\\..\\etc\\passwd", "/usr/bin/wine64-preloader");
    fs::create_directories(root_ / "proc/self");
    fs::create_directories(root_ / "proc/16");  // a kernel thread: no command line

    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"X-Plane-x86_64", (root_ / "xp/X-Plane-x86_64").string()},
        // A Windows program whose argv[0] names no folder.
        {"explorer.exe", ""},
        // Another user's process: its exe cannot be read.
        {"someone-elses", "/usr/bin/someone-elses"},
        {"passwd", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_of(c.name), c.path) << c.name;
    }
    // C: of ~/.wine (the folder in its own letter case) and D: of the
    // process's own WINEPREFIX.
    std::vector<std::string> wine;
    for (const ProcessInfo& p : ProcFsProcessList(root_ / "proc", root_).processes()) {
        if (p.name == "X-Plane.exe")
            wine.push_back(p.path);
    }
    std::sort(wine.begin(), wine.end());
    // The drives are links, and the paths come out with those links resolved, so the expected
    // values start from canonical folders. X-Plane.exe exists in neither folder: the program file
    // need not be there.
    EXPECT_EQ(wine,
              (std::vector<std::string>{
                  (fs::canonical(root_ / ".wine/drive_c") / "X-Plane 11/X-Plane.exe").string(),
                  (fs::canonical(root_ / "disk") / "Sims/X-Plane 12/X-Plane.exe").string(),
              }));
}

TEST_F(UserPlacesTree, WindowsPathsGoThroughThePrefixDrivesAndNeverClimbOut) {
    folder("pfx/drive_c/Program Files (x86)/Steam");
    folder("pfx/dosdevices");
    fs::create_directory_symlink("../drive_c", root_ / "pfx/dosdevices/c:");
    fs::create_directory_symlink(root_ / "vol", root_ / "pfx/dosdevices/e:");
    folder("vol");
    const fs::path c = fs::canonical(root_ / "pfx/drive_c");
    struct Case {
        const char* windows;
        fs::path native;
    };
    // Folders that exist take their spelling from the disk, and missing ones keep the spelling
    // given. Both kinds of slash work and a trailing one is dropped. "C:\Games\..\..\..\etc" goes
    // one level down and three up, which leaves the drive, so the result is empty, as it is for a
    // path without a drive letter.
    const Case cases[] = {
        {"C:\\program files (x86)\\steam", c / "Program Files (x86)/Steam"},
        {"c:/Program Files (x86)/Steam/", c / "Program Files (x86)/Steam"},
        {"C:\\Missing\\Folder", c / "Missing/Folder"},
        {"E:\\SteamLibrary", fs::canonical(root_ / "vol") / "SteamLibrary"},
        {"C:", c},
        {"C:\\Games\\..\\..\\..\\etc", {}},
        {"relative\\path", {}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(native_path_in_prefix(k.windows, root_ / "pfx"), k.native) << k.windows;
    }
    // Without its dosdevices link, C: is still the prefix's drive_c.
    fs::remove(root_ / "pfx/dosdevices/c:");
    EXPECT_EQ(native_path_in_prefix("C:\\Program Files (x86)", root_ / "pfx"),
              root_ / "pfx/drive_c/Program Files (x86)");
    // A Windows path written inside a prefix goes through that prefix.
    places_.vars["WINEPREFIX"] = (root_ / "elsewhere").string();
    // WINEPREFIX names another folder, but the second argument lies inside pfx, so E: is looked up
    // among the drives of pfx.
    EXPECT_EQ(places_.native_path("E:\\x", root_ / "pfx/drive_c/file.vdf"),
              fs::canonical(root_ / "vol") / "x");
    EXPECT_EQ(places_.native_path("/games/lib"), fs::path("/games/lib"));
}

TEST_F(UserPlacesTree, PrefixUserFoldersByUserThenLoginThenSteamuser) {
    folder("pfx/drive_c/users/Pilot");
    folder("pfx/drive_c/users/kim");
    folder("pfx/drive_c/users/steamuser");
    places_.vars["USER"] = "pilot";
    places_.login = "kim";
    // "pilot" finds the folder Pilot, and the result keeps the spelling on disk. steamuser exists
    // as well but is listed only when the second argument is true.
    EXPECT_EQ(places_.prefix_user_folders(root_ / "pfx", false),
              (std::vector<fs::path>{root_ / "pfx/drive_c/users/Pilot",
                                     root_ / "pfx/drive_c/users/kim"}));
    places_.vars.erase("USER");
    EXPECT_EQ(places_.prefix_user_folders(root_ / "pfx", true),
              (std::vector<fs::path>{root_ / "pfx/drive_c/users/kim",
                                     root_ / "pfx/drive_c/users/steamuser"}));
    // Joined to the users folder, this name would lead up to the prefix itself, so it must not be
    // taken as a folder name. The empty login adds nothing either.
    places_.vars["USER"] = "../..";
    places_.login = "";
    EXPECT_TRUE(places_.prefix_user_folders(root_ / "pfx", false).empty());
}

TEST_F(UserPlacesTree, WinePrefixesOfTheLaunchersComeAfterWineprefixAndDotWine) {
    for (const char* prefix :
         {".wine", "Games/b-game", "Games/a-game", ".local/share/bottles/bottles/Sim",
          ".var/app/com.usebottles.bottles/data/bottles/bottles/Other", "custom"}) {
        folder(fs::path(prefix) / "drive_c");
    }
    folder("Games/not-a-prefix");
    places_.vars["WINEPREFIX"] = (root_ / "custom").string();
    // a-game comes before b-game although it was created later, so the launcher folders are sorted
    // by name. The folder without a drive_c is left out, and "custom" is found only through
    // WINEPREFIX.
    EXPECT_EQ(
        places_.wine_prefixes(),
        (std::vector<fs::path>{root_ / "custom", root_ / ".wine", root_ / "Games/a-game",
                               root_ / "Games/b-game", root_ / ".local/share/bottles/bottles/Sim",
                               root_ / ".var/app/com.usebottles.bottles/data/bottles/"
                                       "bottles/Other"}));
}

}  // namespace
