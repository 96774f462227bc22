/*
 * Lays out fake simulator installs in a temporary folder and checks which logbook files the
 * discovery scans report, and in what order. The fixture redirects home folder, environment
 * variables and volume roots through places_, while FakeProbe answers registry and uninstall
 * queries from its own containers. A test first creates folders, links and files and sets those
 * inputs, then calls one scan or scan_sim_logbooks, which gathers the results into one row per
 * simulator. The Wine prefix helper lets Windows paths such as D:\SteamLibrary lead to folders of
 * the test. The last test needs no files and checks how a label and a reader are chosen for a file
 * picked by hand.
 */
#include "logbook/sim_discovery.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "common/files.h"
#include "logbook_test_support.h"
#include "tests/support/fake_user_places.h"

namespace ledaro {
namespace {

using ledaro_test::write_text;
using nimbulon::path_text;

// A registry that holds what the test puts in.
class FakeProbe final : public DiscoveryProbe {
  public:
    using DiscoveryProbe::DiscoveryProbe;
    std::optional<std::string> registry_value(std::string_view root, std::string_view subkey,
                                              std::string_view name) const override {
        // The lookup is exact, including letter case and backslashes, so a test must store a value
        // under the very root, subkey and name that the scan asks for. With nothing stored, every
        // query finds nothing.
        const auto it = values.find({std::string(root), std::string(subkey), std::string(name)});
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::vector<UninstallRecord> uninstall_records() const override { return records; }

    std::map<std::tuple<std::string, std::string, std::string>, std::string> values;
    std::vector<UninstallRecord> records;
};

// Keeps order and duplicates, so comparing the result with a list also checks sorting and repeated
// finds.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) {
        out.push_back(path_text(p));
    }
    return out;
}

class SimDiscoveryTest : public ledaro_test::TempLayout {
  protected:
    // The search roots hold only the temporary home, so volume scans do not start at the real
    // disks. The user name must equal the folder under drive_c/users that wine_prefix creates, or
    // the roaming folder there would not belong to this user.
    void SetUp() override {
        TempLayout::SetUp();
        home_ = root_ / "home";
        fs::create_directories(home_);
        places_.home_dir = home_;
        places_.vars["USER"] = "pilot";
        places_.roots = {home_};
    }
    // The parent folders are created too, and the path is returned so that a test can name the
    // file and create it in one step.
    fs::path touch(const fs::path& path, std::string_view text = "x") {
        write_text(path, text);
        return path;
    }
    // A Wine prefix in the home folder whose drive D: is `d_drive`.
    fs::path wine_prefix(const fs::path& d_drive) {
        const fs::path prefix = home_ / ".wine";
        fs::create_directories(prefix / "drive_c" / "users" / "pilot" / "AppData" / "Roaming");
        fs::create_directories(prefix / "dosdevices");
        // The link target is relative and resolves from inside dosdevices, as Wine sets it up.
        // Together with the link for d: it is what turns a drive letter into a real folder.
        fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
        fs::create_directories(d_drive);
        fs::create_directory_symlink(d_drive, prefix / "dosdevices" / "d:");
        return prefix;
    }

    fs::path home_;
    // Must stay declared before probe_, which is built from it: members are initialised in the
    // order of their declaration.
    nimbulon::platform::FakeUserPlaces places_;
    FakeProbe probe_{places_};
};

// A logbook is placed for one Microsoft simulator and one X-Plane version, so the rows show that
// finding files and being detected are separate results.
TEST_F(SimDiscoveryTest, RowsFollowTheTableAndMicrosoftIsNeverDetected) {
    const fs::path local = root_ / "local";
    places_.vars["LOCALAPPDATA"] = path_text(local);
    const fs::path cache = touch(local / "Packages" / "Microsoft.FlightSimulator_8wekyb3d8bbwe" /
                                 "LocalCache" / "Logbook.BIN");
    const fs::path xp =
        touch(home_ / "Documents" / "X-Plane 12" / "Output" / "logbooks" / "X-Plane Pilot.txt");

    const std::vector<DiscoveryRow> rows = scan_sim_logbooks(probe_);
    // Stops the test here if the count is wrong, because the checks below index both the rows and
    // the table of expected keys. Row order is part of what is tested: 0 is fs2020, 3 is p3dv5 and
    // 6 is xp12.
    ASSERT_EQ(rows.size(), 7U);
    const char* keys[] = {"fs2020", "fs2024", "p3dv4", "p3dv5", "p3dv6", "xp11", "xp12"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].key, keys[i]);
        EXPECT_EQ(rows[i].name, SIM_PLATFORMS[i].name);
        EXPECT_EQ(rows[i].short_label, SIM_PLATFORMS[i].short_label);
        EXPECT_EQ(rows[i].parser, SIM_PLATFORMS[i].parser);
    }
    // The fixed package folder and the same folder found by its name.
    EXPECT_EQ(texts(rows[0].files), (std::vector{path_text(cache), path_text(cache)}));
    // This row has files and still does not count as detected, unlike row 6, where one file is
    // enough.
    EXPECT_FALSE(rows[0].detected);
    EXPECT_FALSE(rows[1].detected);
    EXPECT_FALSE(rows[3].detected);
    EXPECT_FALSE(rows[5].detected);
    EXPECT_TRUE(rows[6].detected);
    EXPECT_EQ(texts(rows[6].files), std::vector{path_text(xp)});
}

TEST_F(SimDiscoveryTest, FindsXPlaneInASecondSteamLibraryOfAWindowsSteam) {
    const fs::path d_drive = root_ / "vol2";
    const fs::path prefix = wine_prefix(d_drive);
    const fs::path steam = prefix / "drive_c" / "Program Files (x86)" / "Steam";
    // After C++ unescaping the file holds doubled backslashes, which the VDF format reads as one,
    // so the second entry means D:\SteamLibrary. The nested apps block checks that inner keys are
    // not taken for libraries.
    touch(steam / "steamapps" / "libraryfolders.vdf",
          "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files "
          "(x86)\\\\Steam\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n"
          "\t\t\"apps\"\n\t\t{\n\t\t\t\"2014780\"\t\t\"123\"\n\t\t}\n\t}\n}\n");
    const fs::path library = d_drive / "SteamLibrary";
    // The manifest marks the game as installed in this library. Without it the X-Plane 12 folder
    // would be passed over, as the X-Plane 11 folder below is.
    touch(library / "steamapps" / "appmanifest_2014780.acf");
    const fs::path logbooks =
        library / "steamapps" / "common" / "X-Plane 12" / "Output" / "logbooks";
    touch(logbooks / "X-Plane Pilot.txt");
    touch(logbooks / "Other Pilot.TXT");
    touch(logbooks / "notes.md");
    // X-Plane 11 is not installed in that library.
    touch(library / "steamapps" / "common" / "X-Plane 11" / "Output" / "logbooks" / "a.txt");

    // The libraries are reached through the drive links of the prefix but expected as canonical
    // paths, so links are resolved before they are reported.
    EXPECT_EQ(texts(_steam_library_paths(probe_)),
              (std::vector{path_text(fs::canonical(steam)), path_text(fs::canonical(library))}));
    // The extension matches in any letter case, so Other Pilot.TXT is listed while notes.md is
    // not. The names come sorted and not in the order of creation.
    EXPECT_EQ(texts(scan_xplane_logbooks("12", probe_)),
              (std::vector{path_text(fs::canonical(logbooks) / "Other Pilot.TXT"),
                           path_text(fs::canonical(logbooks) / "X-Plane Pilot.txt")}));
    EXPECT_TRUE(scan_xplane_logbooks("11", probe_).empty());
}

TEST_F(SimDiscoveryTest, LinuxSteamPlacesCountOnceThroughTheirLinks) {
    const fs::path steam = home_ / ".local" / "share" / "Steam";
    const fs::path games = root_ / "games" / "SteamLibrary";
    // The same format on a single line: spaces separate the tokens as well as line breaks do. The
    // third library does not exist and must drop out.
    touch(steam / "steamapps" / "libraryfolders.vdf",
          "\"libraryfolders\" { \"0\" { \"path\" \"" + path_text(steam) +
              "\" } \"1\" { \"path\" \"" + path_text(games) +
              "\" } \"2\" { \"path\" \"/no/such/library\" } }");
    fs::create_directories(home_ / ".steam");
    // Both links lead to the Steam folder that is also found directly, so three places must shrink
    // to one entry.
    fs::create_directory_symlink(steam, home_ / ".steam" / "steam");
    fs::create_directory_symlink(steam, home_ / ".steam" / "root");
    touch(games / "steamapps" / "appmanifest_269950.acf");
    const fs::path pilot = touch(games / "steamapps" / "common" / "X-Plane 11" / "Output" /
                                 "logbooks" / "X-Plane Pilot.txt");

    // The games library comes first although the file lists it second: the result is ordered by
    // path, and games sorts before home.
    EXPECT_EQ(texts(_steam_library_paths(probe_)),
              (std::vector{path_text(games), path_text(steam)}));
    EXPECT_EQ(texts(scan_xplane_logbooks("11", probe_)), std::vector{path_text(pilot)});
}

TEST_F(SimDiscoveryTest, FindsXPlaneOnAVolumeRootInAnyLetterCase) {
    const fs::path volume = root_ / "mnt" / "games";
    places_.roots = {home_, volume};
    // Every folder name differs in case from the usual X-Plane 12/Output/logbooks, which matters
    // on file systems that tell cases apart. The expected paths keep the spelling found on disk.
    const fs::path logbooks = volume / "x-plane 12" / "output" / "Logbooks";
    touch(logbooks / "a.txt");
    touch(logbooks / "b.txt");
    touch(logbooks / "c.txt");
    // A folder whose name ends in .txt must not be reported as a logbook.
    fs::create_directories(logbooks / "folder.txt");
    // A folder of a similar name does not count.
    touch(volume / "X-Plane 12 backup" / "Output" / "logbooks" / "old.txt");

    const std::vector<fs::path> found = scan_xplane_logbooks("12", probe_);
    EXPECT_EQ(texts(found),
              (std::vector{path_text(logbooks / "a.txt"), path_text(logbooks / "b.txt"),
                           path_text(logbooks / "c.txt")}));
}

TEST_F(SimDiscoveryTest, ReadsXPlaneInstallListsAndUninstallRecords) {
    const fs::path local = root_ / "local";
    places_.vars["LOCALAPPDATA"] = path_text(local);
    const fs::path linux_install = root_ / "X-Plane 12";
    const fs::path from_local = root_ / "XP12 beta";
    const fs::path prefix = wine_prefix(root_ / "vol2");
    // The list mixes a trailing slash, an empty line, a quoted path with spaces around it that
    // does not exist, and a byte that is not valid UTF-8. Only the first line may survive, and the
    // last must not spoil the rest.
    touch(home_ / ".x-plane" / "x-plane_install_12.txt",
          path_text(linux_install) + "/\n\n  \"/no/such/folder\"  \n\xff");
    touch(local / "x-plane_install_12.txt", "\"" + path_text(from_local) + "\"\r\n");
    // Only the first record names version 12. Its Windows path ends in a backslash and has to be
    // mapped through the prefix to drive_c/Games/X-Plane 12.
    probe_.records = {{"X-Plane 12 Demo", "C:\\Games\\X-Plane 12\\", ""},
                      {"XPlane 11", "C:\\Nope", "C:\\Nope2"}};
    // The folders must exist before the lists are read, since entries without a folder are left
    // out.
    fs::create_directories(linux_install);
    fs::create_directories(from_local);
    fs::create_directories(prefix / "drive_c" / "Games" / "X-Plane 12");

    // The list under LOCALAPPDATA comes first, with its quotes and carriage return removed. This
    // is reading order, as sorting would put X-Plane 12 before XP12 beta. The trailing slash of
    // the other entry is kept.
    EXPECT_EQ(texts(_read_xplane_install_file("12", probe_)),
              (std::vector{path_text(from_local), path_text(linux_install) + "/"}));
    const std::vector<fs::path> registry = _xplane_registry_paths("12", probe_);
    ASSERT_EQ(registry.size(), 1U);
    EXPECT_EQ(fs::canonical(registry[0]),
              fs::canonical(prefix / "drive_c" / "Games" / "X-Plane 12"));

    const fs::path a = touch(linux_install / "Output" / "logbooks" / "Logbook.txt");
    const fs::path b = touch(from_local / "Output" / "logbooks" / "X-Plane Pilot.txt");
    const fs::path c =
        touch(prefix / "drive_c" / "Games" / "X-Plane 12" / "Output" / "logbooks" / "X.txt");
    // One path may run through a drive link, so both sides are made canonical before comparing.
    // Order is left open, but three results that include three different files leave no room for
    // extras or repeats.
    std::vector<std::string> found;
    for (const fs::path& p : scan_xplane_logbooks("12", probe_)) {
        found.push_back(path_text(fs::canonical(p)));
    }
    EXPECT_EQ(found.size(), 3U);
    for (const fs::path& p : {a, b, c}) {
        EXPECT_NE(std::find(found.begin(), found.end(), path_text(fs::canonical(p))), found.end())
            << p;
    }
}

TEST_F(SimDiscoveryTest, FindsPrepar3DInTheRoamingFolderAndTheSetupPath) {
    const fs::path prefix = wine_prefix(root_ / "vol2");
    const fs::path roaming = prefix / "drive_c" / "users" / "pilot" / "AppData" / "Roaming";
    const fs::path v5 = touch(roaming / "Lockheed Martin" / "Prepar3D v5" / "Logbook.bin");
    const fs::path setup = root_ / "P3D v6";
    const fs::path v6 = touch(setup / "logbook.bin");
    // The setup path is the only way to the v6 folder, which lies outside the home folder. Its
    // logbook.bin is lower case, so the file name has to match in any case.
    probe_.values[{"HKCU", "SOFTWARE\\Lockheed Martin\\Prepar3D v6", "SetupPath"}] =
        path_text(setup);

    const std::vector<DiscoveryRow> rows = scan_sim_logbooks(probe_);
    EXPECT_FALSE(rows[2].detected);
    EXPECT_TRUE(rows[2].files.empty());
    EXPECT_TRUE(rows[3].detected);
    EXPECT_EQ(texts(rows[3].files), std::vector{path_text(v5)});
    EXPECT_EQ(texts(rows[4].files), std::vector{path_text(v6)});

    // APPDATA, when set, is the only roaming folder.
    places_.vars["APPDATA"] = path_text(root_ / "elsewhere");
    // The v5 logbook is still in the Wine prefix, yet it is no longer found, because APPDATA now
    // names a folder that does not exist.
    EXPECT_TRUE(scan_p3d_logbooks("5", probe_).empty());
}

TEST_F(SimDiscoveryTest, WithoutAppDataTheOtherStepsStillRun) {
    // No variable is set and there is no Wine prefix, so what depends on them comes back empty.
    // The folder search under home still works, and it accepts the name XPlane without a hyphen.
    const fs::path xp =
        touch(home_ / "Downloads" / "XPlane 11" / "Output" / "logbooks" / "Logbook.txt");
    EXPECT_TRUE(scan_msfs_logbooks("fs2020", probe_).empty());
    EXPECT_TRUE(scan_msfs_logbooks("fs2024", probe_).empty());
    EXPECT_TRUE(scan_p3d_logbooks("4", probe_).empty());
    EXPECT_TRUE(_read_xplane_install_file("11", probe_).empty());
    EXPECT_EQ(texts(scan_xplane_logbooks("11", probe_)), std::vector{path_text(xp)});
}

TEST_F(SimDiscoveryTest, MicrosoftPlacesOfBothVersions) {
    const fs::path local = root_ / "local";
    const fs::path roaming = root_ / "roaming";
    places_.vars["LOCALAPPDATA"] = path_text(local);
    places_.vars["APPDATA"] = path_text(roaming);
    const fs::path wgs =
        local / "Packages" / "Microsoft.Limitless_8wekyb3d8bbwe" / "SystemAppData" / "wgs";
    fs::create_directories(wgs);
    // A package from another vendor, found by its name alone; it counts for fs2024 but not for
    // fs2020.
    const fs::path dashboard =
        touch(local / "Packages" / "Vendor.FlightDashboard_1" / "LocalCache" / "Logbook.BIN");
    const fs::path steam_copy = touch(roaming / "Microsoft Flight Simulator" / "Logbook.BIN");
    // The wgs entry is a folder and not a file, and it appears twice because two search steps
    // reach it. Results follow the order of the steps: packages first, then the roaming folder.
    EXPECT_EQ(
        texts(scan_msfs_logbooks("fs2024", probe_)),
        (std::vector{path_text(wgs), path_text(wgs), path_text(dashboard), path_text(steam_copy)}));
    // The roaming copy does not tell the versions apart, so both report it.
    EXPECT_EQ(texts(scan_msfs_logbooks("fs2020", probe_)), std::vector{path_text(steam_copy)});
}

TEST(ManualSource, TakesLabelAndReaderFromTheExtension) {
    // Letter case of the extension does not matter. The file named just txt has no extension, so
    // it falls back to the manual label like an unknown type.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/x/LOGBOOK.BIN", "Prepar3D", "p3d_bin"},
        {"/x/Logbook.bin", "Prepar3D", "p3d_bin"},
        {"/x/X-Plane Pilot.TXT", "X-Plane", "xplane_txt"},
        {"/x/flights.csv", "Manual Import", "pending"},
        {"/x/txt", "Manual Import", "pending"},
    };
    for (const auto& [file, label, parser] : cases) {
        const ManualSource source = manual_source_for(file);
        EXPECT_EQ(source.label, label) << file;
        EXPECT_EQ(source.parser, parser) << file;
    }
    // Labels with and without a version lead to the same reader. A known label without a reader
    // gives pending, while an unknown one gives no value, and the lower-case x-plane counts as
    // unknown because labels are case-sensitive.
    EXPECT_EQ(parser_for_label("X-Plane 11"), "xplane_txt");
    EXPECT_EQ(parser_for_label("Prepar3D v4"), "p3d_bin");
    EXPECT_EQ(parser_for_label("Prepar3D"), "p3d_bin");
    EXPECT_EQ(parser_for_label("FS2020"), "pending");
    EXPECT_EQ(parser_for_label("x-plane 11"), std::nullopt);
}

}  // namespace
}  // namespace ledaro
