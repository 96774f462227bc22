// One fixture home per setup Linux pilots have (terminal-started X-Plane,
// launcher links, Wine and Proton prefixes, Steam libraries native,
// Flatpak, snap and second disks, linked game folders, launcher prefixes,
// USER unset, names in other letter case), each run through Vistaro's
// flight-plan search and Ledaro's logbook discovery.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/files.h"
#include "logbook/sim_discovery.h"
#include "map/flightplans/flightplan_reply.h"
#include "platform/user_places.h"
#include "tests/support/fake_user_places.h"

namespace {

namespace fs = std::filesystem;
using nimbulon::Json;
using nimbulon::path_text;
using nimbulon::platform::FakeUserPlaces;
using nimbulon::platform::ProcFsProcessList;

// The plans are shared with the flight-plan tests, two levels above this test's data folder.
const fs::path kPlans = fs::path(NIMBULON_TEST_DATA_DIR) / "../../map/flightplans/fixtures";

// Reads the file byte for byte, line ends included. A missing plan gives an empty string and no
// error here.
std::string plan_bytes(const char* name) {
    std::ifstream in(kPlans / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fixture home in a temporary folder: the home, other disks beside it
// and a /proc of its own.
class Home {
  public:
    explicit Home(fs::path root) : root_(std::move(root)) {
        // Clears what an aborted run with the same process id may have left, since the symbolic
        // links made later fail if their name already exists.
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "proc");
        places.home_dir = root_ / "home";
        places.vars["USER"] = "pilot";
        places.login = "pilot";
        // Copies home_dir, so home_dir has to be set first. A setup that changes the user or the
        // variables does so afterwards, through places.
        places.roots = {places.home_dir};
    }
    // Links are removed as links and not followed; the disks they point to lie under the same root
    // and go with it.
    ~Home() { fs::remove_all(root_); }

    // Only joins the paths and creates nothing. Paths are relative to the fixture root, not to the
    // home folder, which is why they start with home/, disk/ or games/.
    fs::path at(const std::string& relative) const { return root_ / relative; }
    fs::path dir(const std::string& relative) {
        fs::create_directories(at(relative));
        return at(relative);
    }
    fs::path file(const std::string& relative, const std::string& bytes = "x") {
        fs::create_directories(at(relative).parent_path());
        std::ofstream(at(relative), std::ios::binary) << bytes;
        return at(relative);
    }
    // A symbolic link at `relative` to the folder `target` (relative to the
    // fixture root as well).
    void link(const std::string& relative, const std::string& target) {
        // The target need not exist yet: several setups make the link first and fill the folder
        // behind it later. Only the link's parent folders are created.
        fs::create_directories(at(relative).parent_path());
        fs::create_directory_symlink(at(target), at(relative));
    }
    // A Wine prefix with its C: drive link, as wineboot leaves it.
    void prefix(const std::string& relative) {
        // The user folder is named pilot in every prefix, whatever login a setup chooses.
        dir(relative + "/drive_c/users/pilot");
        dir(relative + "/dosdevices");
        // The target is relative to dosdevices, so c: leads to the drive_c folder beside it.
        fs::create_directory_symlink("../drive_c", at(relative + "/dosdevices/c:"));
    }
    // A running process in the fixture's /proc.
    void process(int pid, const std::string& argv0, const fs::path& exe,
                 const std::string& environ = "") {
        const fs::path entry = root_ / "proc" / std::to_string(pid);
        fs::create_directories(entry);
        // Arguments in /proc are each ended by a NUL byte. It is written as a separate character
        // because a NUL inside a string literal would end the text there.
        std::ofstream(entry / "cmdline", std::ios::binary) << argv0 << '\0' << "--fps" << '\0';
        // Written as given, so a caller has to end each NAME=value with its own NUL.
        std::ofstream(entry / "environ", std::ios::binary) << environ;
        // The exe link is the only absolute path to a native program started as ./name, because no
        // cwd link is made here. For a Wine process it names the loader, and the game shows only
        // in argv0.
        fs::create_symlink(exe, entry / "exe");
    }
    // Numbers the libraries from 0 in the given order, so two paths give the blocks "0" and "1".
    // Paths are written without escaping, which suits the Linux paths passed here; the setup with
    // a Windows path writes its own file.
    void steam_vdf(const std::string& steam, const std::vector<fs::path>& libraries) {
        std::string text = "\"libraryfolders\"\n{\n";
        for (std::size_t i = 0; i < libraries.size(); ++i) {
            text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" +
                    path_text(libraries[i]) + "\"\n\t}\n";
        }
        file(steam + "/steamapps/libraryfolders.vdf", text + "}\n");
    }

    // What the programs are given: the fixture's places with the processes
    // read from its /proc by the real reader.
    const FakeUserPlaces& ready() {
        // The processes are read at this moment, so a setup has to be built completely before the
        // call; a process added later is not seen. The returned reference lives only as long as
        // this Home.
        places.running = ProcFsProcessList(root_ / "proc", places.home_dir).processes();
        return places;
    }

    FakeUserPlaces places;

  private:
    fs::path root_;
};

// One row serves both programs, so build has to lay out the plan and the logbook. It runs once per
// test on a fresh Home, and the paths below are relative to that fixture's root.
struct HomeSetup {
    const char* name;
    std::function<void(Home&)> build;
    // Vistaro: the simulator asked for and the plan it must return.
    const char* sim;
    // Compared as text with the source in the reply, so where links are involved it also fixes
    // which of the possible paths is reported.
    const char* plan;
    // Ledaro: the discovery row and a file it must list.
    const char* row;
    // Compared as a file, not as text, so any path that leads to it will do.
    const char* logbook;
};

const char* const kXp12 = "disk/X-Plane 12";

const std::vector<HomeSetup>& setups() {
    // Built on the first call and kept, so references to its rows stay valid for the whole run.
    // The position of a row also becomes part of its fixture folder's name.
    static const std::vector<HomeSetup> table = {
        {"X-Plane 12 in the home folder (works before)",
         [](Home& h) {
             // No process and no installer list is written, so the plan has to be found from the
             // home folder alone.
             h.file("home/X-Plane 12/Output/FMS plans/today.fms", plan_bytes("KSEA_KPDX.fms"));
             h.file("home/X-Plane 12/Output/logbooks/X-Plane Pilot.txt");
         },
         "XP12", "home/X-Plane 12/Output/FMS plans/today.fms", "xp12",
         "home/X-Plane 12/Output/logbooks/X-Plane Pilot.txt"},
        {"Prepar3D in the home folder's Documents (works before)",
         [](Home& h) {
             // The two files lie apart: the plan in the Linux Documents folder, the logbook in the
             // Wine user's AppData.
             h.file("home/Documents/Prepar3D v5 Files/today.pln", plan_bytes("KSEA_KPDX.pln"));
             h.prefix("home/.wine");
             h.file(
                 "home/.wine/drive_c/users/pilot/AppData/Roaming/Lockheed Martin/Prepar3D v5/"
                 "Logbook.bin");
         },
         "P3Dv5", "home/Documents/Prepar3D v5 Files/today.pln", "p3dv5",
         "home/.wine/drive_c/users/pilot/AppData/Roaming/Lockheed Martin/Prepar3D v5/"
         "Logbook.bin"},
        {"X-Plane 12 started from a terminal as ./X-Plane-x86_64",
         [](Home& h) {
             // The path is kept because the exe link of the process below needs it.
             const fs::path program = h.file(std::string(kXp12) + "/X-Plane-x86_64");
             h.file(std::string(kXp12) + "/Output/FMS plans/today.fms",
                    plan_bytes("KSEA_KPDX.fms"));
             h.file(std::string(kXp12) + "/Output/logbooks/X-Plane Pilot.txt");
             // The command line names no folder. Only the exe link leads to disk/X-Plane 12, which
             // lies outside the home folder.
             h.process(4242, "./X-Plane-x86_64", program);
             // X-Plane's installer lists the installation for Ledaro.
             h.file("home/.x-plane/x-plane_install_12.txt", path_text(h.at(kXp12)) + "/\n");
         },
         "XP12", "disk/X-Plane 12/Output/FMS plans/today.fms", "xp12",
         "disk/X-Plane 12/Output/logbooks/X-Plane Pilot.txt"},
        {"X-Plane 11 started through a launcher link, linked on the Desktop",
         [](Home& h) {
             const fs::path program = h.file("disk/X-Plane 11/X-Plane-x86_64");
             h.file("disk/X-Plane 11/Output/FMS plans/today.fms", plan_bytes("KSEA_KPDX.fms"));
             h.file("disk/X-Plane 11/Output/logbooks/Logbook.txt");
             // Needed first, since create_symlink does not make parent folders.
             h.dir("home/.local/bin");
             fs::create_symlink(program, h.at("home/.local/bin/x-plane-11"));
             // Here argv0 is an absolute path, but its folder is home/.local/bin, which holds no
             // Output folder. The exe link names the real program, and the expected plan path is
             // the one on the disk.
             h.process(77, path_text(h.at("home/.local/bin/x-plane-11")), program);
             // Nothing in this setup lists the installation for the logbook search, so it is given
             // a link on the Desktop instead. The expected logbook therefore goes through the
             // link, while the plan goes through the disk.
             h.link("home/Desktop/X-Plane 11", "disk/X-Plane 11");
         },
         "XP11", "disk/X-Plane 11/Output/FMS plans/today.fms", "xp11",
         "home/Desktop/X-Plane 11/Output/logbooks/Logbook.txt"},
        {"X-Plane 11 for Windows under Wine",
         [](Home& h) {
             h.prefix("home/.wine");
             h.file("home/.wine/drive_c/X-Plane 11/Output/FMS plans/today.fms",
                    plan_bytes("KSEA_KPDX.fms"));
             h.file("home/.wine/drive_c/X-Plane 11/Output/logbooks/X-Plane Pilot.txt");
             // The exe link names the Wine loader, so the game's folder has to come from the
             // Windows path in argv0: C:\X-Plane 11 becomes home/.wine/drive_c/X-Plane 11. The
             // environment holds HOME but no WINEPREFIX, which leaves Wine's default prefix, .wine
             // in the home folder.
             h.process(900, "C:\\X-Plane 11\\X-Plane.exe", "/usr/bin/wine64-preloader",
                       std::string("HOME=") + path_text(h.at("home")) + '\0');
             // The line has Windows form, with a closing backslash and a carriage return before
             // the line feed; both have to go before the path can be used.
             h.file("home/.wine/drive_c/users/pilot/AppData/Local/x-plane_install_11.txt",
                    "C:\\X-Plane 11\\\r\n");
         },
         "XP11", "home/.wine/drive_c/X-Plane 11/Output/FMS plans/today.fms", "xp11",
         "home/.wine/drive_c/X-Plane 11/Output/logbooks/X-Plane Pilot.txt"},
        {"X-Plane 12 from Steam with its folder linked to another disk",
         [](Home& h) {
             const std::string steam = "home/.local/share/Steam";
             h.file(steam + "/steamapps/appmanifest_2014780.acf");
             // Made while disk/X-Plane 12 does not exist yet; the next lines create it. The game
             // can then be reached through the library link and by its own path.
             h.link(steam + "/steamapps/common/X-Plane 12", kXp12);
             const fs::path program = h.file(std::string(kXp12) + "/X-Plane-x86_64");
             h.file(std::string(kXp12) + "/Output/FMS plans/today.fms",
                    plan_bytes("KSEA_KPDX.fms"));
             h.file(std::string(kXp12) + "/Output/logbooks/X-Plane Pilot.txt");
             // Without even a leading ./ the name says nothing about the folder. The expected plan
             // has the path of the exe link, not the one through the Steam library.
             h.process(5, "X-Plane-x86_64", program);
         },
         "XP12", "disk/X-Plane 12/Output/FMS plans/today.fms", "xp12",
         "disk/X-Plane 12/Output/logbooks/X-Plane Pilot.txt"},
        {"X-Plane 12 from snap Steam",
         [](Home& h) {
             // Snap gives Steam a home of its own, so the library lies below home/snap and not in
             // home/.local/share.
             const std::string library = "home/snap/steam/common/.local/share/Steam";
             const std::string game = library + "/steamapps/common/X-Plane 12";
             h.file(library + "/steamapps/appmanifest_2014780.acf");
             const fs::path program = h.file(game + "/X-Plane-x86_64");
             h.file(game + "/Output/FMS plans/today.fms", plan_bytes("KSEA_KPDX.fms"));
             h.file(game + "/Output/logbooks/X-Plane Pilot.txt");
             h.process(6, "./X-Plane-x86_64", program);
         },
         "XP12",
         "home/snap/steam/common/.local/share/Steam/steamapps/common/X-Plane 12/Output/FMS "
         "plans/today.fms",
         "xp12",
         "home/snap/steam/common/.local/share/Steam/steamapps/common/X-Plane 12/Output/logbooks/"
         "X-Plane Pilot.txt"},
        {"X-Plane 12 in the home folder with its Output folder linked elsewhere",
         [](Home& h) {
             // The link has to come first: writing a file below home/X-Plane 12/Output before it
             // would create a real folder and the link would fail. The plan is expected under the
             // linked path, so the link must not be resolved in the reply.
             h.link("home/X-Plane 12/Output", "disk/xp-output");
             h.file("disk/xp-output/FMS plans/today.fms", plan_bytes("KSEA_KPDX.fms"));
             h.file("disk/xp-output/logbooks/X-Plane Pilot.txt");
         },
         "XP12", "home/X-Plane 12/Output/FMS plans/today.fms", "xp12",
         "home/X-Plane 12/Output/logbooks/X-Plane Pilot.txt"},
        {"MSFS 2024 in a second Steam library with its Proton prefix there",
         [](Home& h) {
             // The second library lies outside the home folder, and this list is the only file
             // that names it.
             h.steam_vdf("home/.local/share/Steam",
                         {h.at("home/.local/share/Steam"), h.at("disk2/SteamLibrary")});
             h.dir("home/.steam");
             // Makes the same Steam folder reachable by two paths, so both of its libraries can be
             // met twice.
             h.link("home/.steam/steam", "home/.local/share/Steam");
             const std::string library = "disk2/SteamLibrary/steamapps";
             h.file(library + "/appmanifest_2537590.acf");
             // Inside a Proton prefix the Windows user is steamuser, not the login name. The
             // prefix stands in the library that holds the game.
             const std::string roaming = library +
                                         "/compatdata/2537590/pfx/drive_c/users/steamuser/"
                                         "AppData/Roaming/Microsoft Flight Simulator 2024";
             h.file(roaming + "/MISSIONS/Custom/CustomFlight/CustomFlight.FLT",
                    plan_bytes("KSEA_KPDX.flt"));
             h.file(roaming + "/Logbook.BIN");
         },
         "FS2024",
         "disk2/SteamLibrary/steamapps/compatdata/2537590/pfx/drive_c/users/steamuser/AppData/"
         "Roaming/Microsoft Flight Simulator 2024/MISSIONS/Custom/CustomFlight/CustomFlight.FLT",
         "fs2024",
         "disk2/SteamLibrary/steamapps/compatdata/2537590/pfx/drive_c/users/steamuser/AppData/"
         "Roaming/Microsoft Flight Simulator 2024/Logbook.BIN"},
        {"MSFS 2020 from Flatpak Steam",
         [](Home& h) {
             // Neither a library list nor a manifest is written; the prefix has to be found from
             // Flatpak Steam's own folder below home/.var/app. The simulator is asked for as MSFS
             // here and as FS2020 in the next setup, and both lead to the row fs2020.
             const std::string pfx =
                 "home/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/"
                 "1250410/pfx";
             const std::string roaming =
                 pfx + "/drive_c/users/steamuser/AppData/Roaming/Microsoft Flight Simulator";
             h.file(roaming + "/MISSIONS/Custom/CustomFlight/CustomFlight.pln",
                    plan_bytes("KSEA_KPDX.pln"));
             h.file(roaming + "/Logbook.BIN");
         },
         "MSFS",
         "home/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/1250410/"
         "pfx/drive_c/users/steamuser/AppData/Roaming/Microsoft Flight Simulator/MISSIONS/Custom/"
         "CustomFlight/CustomFlight.pln",
         "fs2020",
         "home/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/1250410/"
         "pfx/drive_c/users/steamuser/AppData/Roaming/Microsoft Flight Simulator/Logbook.BIN"},
        {"MSFS 2020 in a second library of Flatpak Steam",
         [](Home& h) {
             const std::string steam = "home/.var/app/com.valvesoftware.Steam/.local/share/Steam";
             // The list lies inside the Flatpak's folder but names a library outside the home
             // folder, so reading Flatpak Steam's own folder is not enough.
             h.steam_vdf(steam, {h.at(steam), h.at("games/SteamLibrary")});
             const std::string library = "games/SteamLibrary/steamapps";
             h.file(library + "/appmanifest_1250410.acf");
             const std::string roaming = library +
                                         "/compatdata/1250410/pfx/drive_c/users/steamuser/"
                                         "AppData/Roaming/Microsoft Flight Simulator";
             h.file(roaming + "/MISSIONS/Custom/CustomFlight/CustomFlight.pln",
                    plan_bytes("KSEA_KPDX.pln"));
             h.file(roaming + "/Logbook.BIN");
         },
         "FS2020",
         "games/SteamLibrary/steamapps/compatdata/1250410/pfx/drive_c/users/steamuser/AppData/"
         "Roaming/Microsoft Flight Simulator/MISSIONS/Custom/CustomFlight/CustomFlight.pln",
         "fs2020",
         "games/SteamLibrary/steamapps/compatdata/1250410/pfx/drive_c/users/steamuser/AppData/"
         "Roaming/Microsoft Flight Simulator/Logbook.BIN"},
        {"X-Plane 12 from a Windows Steam in a Wine prefix, its library on drive D: (works before "
         "for Ledaro)",
         [](Home& h) {
             h.prefix("home/.wine");
             fs::create_directory_symlink(h.dir("disk2"), h.at("home/.wine/dosdevices/d:"));
             // On disk the path has doubled backslashes, the escaped form of D:\SteamLibrary,
             // which the d: link turns into disk2/SteamLibrary. The file is on one line and its
             // only block is "1", so a reader may rely neither on line breaks nor on a block "0".
             h.file("home/.wine/drive_c/Program Files (x86)/Steam/steamapps/libraryfolders.vdf",
                    "\"libraryfolders\" { \"1\" { \"path\" \"D:\\\\SteamLibrary\" } }");
             const std::string game = "disk2/SteamLibrary/steamapps/common/X-Plane 12";
             h.file("disk2/SteamLibrary/steamapps/appmanifest_2014780.acf");
             h.file(game + "/Output/FMS plans/today.fms", plan_bytes("KSEA_KPDX.fms"));
             h.file(game + "/Output/logbooks/X-Plane Pilot.txt");
             // WINEPREFIX in the process's own environment says which prefix has to translate D:,
             // and the exe link again names only the loader.
             h.process(31, "D:\\SteamLibrary\\steamapps\\common\\X-Plane 12\\X-Plane.exe",
                       "/usr/lib/wine/wine64-preloader",
                       "WINEPREFIX=" + path_text(h.at("home/.wine")) + '\0');
         },
         "XP12", "disk2/SteamLibrary/steamapps/common/X-Plane 12/Output/FMS plans/today.fms",
         "xp12",
         "disk2/SteamLibrary/steamapps/common/X-Plane 12/Output/logbooks/X-Plane Pilot.txt"},
        {"MSFS 2020 under Wine with its data folder linked to another disk",
         [](Home& h) {
             h.prefix("home/.wine");
             const std::string package =
                 "home/.wine/drive_c/users/pilot/AppData/Local/Packages/"
                 "Microsoft.FlightSimulator_8wekyb3d8bbwe";
             // Creates the package folder as a real one and links only LocalState. The plan is
             // expected below the link and not below disk/msfs-data.
             h.link(package + "/LocalState", "disk/msfs-data");
             h.file("disk/msfs-data/MISSIONS/Custom/CustomFlight/CustomFlight.pln",
                    plan_bytes("KSEA_KPDX.pln"));
             // LocalCache stays a real folder, so the logbook is found without following the link.
             h.file(package + "/LocalCache/Logbook.BIN");
         },
         "FS2020",
         "home/.wine/drive_c/users/pilot/AppData/Local/Packages/"
         "Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalState/MISSIONS/Custom/CustomFlight/"
         "CustomFlight.pln",
         "fs2020",
         "home/.wine/drive_c/users/pilot/AppData/Local/Packages/"
         "Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalCache/Logbook.BIN"},
        {"Prepar3D v5 added to Steam by hand and run through Proton",
         [](Home& h) {
             // No manifest, library list or process points to this prefix, so it has to be met by
             // going through the folders in compatdata.
             const std::string user =
                 "home/.local/share/Steam/steamapps/compatdata/3141592653/pfx/drive_c/users/"
                 "steamuser";
             h.file(user + "/Documents/Prepar3D v5 Files/today.pln", plan_bytes("KSEA_KPDX.pln"));
             h.file(user + "/AppData/Roaming/Lockheed Martin/Prepar3D v5/Logbook.bin");
         },
         "P3Dv5",
         "home/.local/share/Steam/steamapps/compatdata/3141592653/pfx/drive_c/users/steamuser/"
         "Documents/Prepar3D v5 Files/today.pln",
         "p3dv5",
         "home/.local/share/Steam/steamapps/compatdata/3141592653/pfx/drive_c/users/steamuser/"
         "AppData/Roaming/Lockheed Martin/Prepar3D v5/Logbook.bin"},
        {"Prepar3D v4 in a Flatpak Bottles prefix",
         [](Home& h) {
             // No process and no WINEPREFIX leads here; the prefix has to be found from its place
             // in the Bottles data folder.
             const std::string bottle =
                 "home/.var/app/com.usebottles.bottles/data/bottles/bottles/P3D";
             h.prefix(bottle);
             h.file(bottle + "/drive_c/users/pilot/Documents/Prepar3D v4 Files/today.pln",
                    plan_bytes("KSEA_KPDX.pln"));
             h.file(bottle +
                    "/drive_c/users/pilot/AppData/Roaming/Lockheed Martin/Prepar3D v4/"
                    "Logbook.bin");
         },
         "P3Dv4",
         "home/.var/app/com.usebottles.bottles/data/bottles/bottles/P3D/drive_c/users/pilot/"
         "Documents/Prepar3D v4 Files/today.pln",
         "p3dv4",
         "home/.var/app/com.usebottles.bottles/data/bottles/bottles/P3D/drive_c/users/pilot/"
         "AppData/Roaming/Lockheed Martin/Prepar3D v4/Logbook.bin"},
        {"Prepar3D v6 in a Lutris prefix",
         [](Home& h) {
             // The prefix is a folder with a name of its own below home/Games. This setup also
             // asks for the simulator by its long name, where the other Prepar3D setups use the
             // short form such as P3Dv5.
             h.prefix("home/Games/prepar3d-v6");
             const std::string user = "home/Games/prepar3d-v6/drive_c/users/pilot";
             h.file(user + "/Documents/Prepar3D v6 Files/today.pln", plan_bytes("KSEA_KPDX.pln"));
             h.file(user + "/AppData/Roaming/Lockheed Martin/Prepar3D v6/Logbook.bin");
         },
         "Prepar3D v6",
         "home/Games/prepar3d-v6/drive_c/users/pilot/Documents/Prepar3D v6 Files/today.pln",
         "p3dv6",
         "home/Games/prepar3d-v6/drive_c/users/pilot/AppData/Roaming/Lockheed Martin/Prepar3D v6/"
         "Logbook.bin"},
        {"USER unset: the Wine user folder by the login name, LOGBOOK.BIN in capitals",
         [](Home& h) {
             // With the variable gone, only login can supply the name. It is set to kim, which
             // differs from the fixture's default, so a leftover use of pilot would show.
             h.places.vars.erase("USER");
             h.places.login = "kim";
             // Also creates an empty users/pilot folder beside kim, so the prefix holds two users
             // and only kim has files.
             h.prefix("home/.wine");
             const std::string user = "home/.wine/drive_c/users/kim";
             h.file(user + "/Documents/Prepar3D v5 Files/today.pln", plan_bytes("KSEA_KPDX.pln"));
             // Windows ignores letter case but a Linux file system usually does not, so a search
             // for exactly Logbook.bin would miss this name.
             h.file(user + "/AppData/Roaming/Lockheed Martin/Prepar3D v5/LOGBOOK.BIN");
         },
         "P3Dv5", "home/.wine/drive_c/users/kim/Documents/Prepar3D v5 Files/today.pln", "p3dv5",
         "home/.wine/drive_c/users/kim/AppData/Roaming/Lockheed Martin/Prepar3D v5/LOGBOOK.BIN"},
        {"Windows names in other letter case inside a prefix",
         [](Home& h) {
             // The prefix lies outside the home folder and no process runs in it, so this variable
             // is the only thing that leads there.
             h.places.vars["WINEPREFIX"] = path_text(h.at("games/p3d"));
             h.prefix("games/p3d");
             const std::string user = "games/p3d/drive_c/users/pilot";
             // prefix() creates nothing below users/pilot, so no Documents folder in the usual
             // spelling exists beside this one. The reply has to give the names as they are
             // spelled on disk, not as they were searched for.
             h.file(user + "/documents/PREPAR3D V5 FILES/today.pln", plan_bytes("KSEA_KPDX.pln"));
             h.file(user + "/appdata/roaming/LOCKHEED MARTIN/prepar3d v5/logbook.BIN");
         },
         "P3Dv5", "games/p3d/drive_c/users/pilot/documents/PREPAR3D V5 FILES/today.pln", "p3dv5",
         "games/p3d/drive_c/users/pilot/appdata/roaming/LOCKHEED MARTIN/prepar3d v5/logbook.BIN"},
    };
    return table;
}

class SimHomes : public ::testing::Test {
  protected:
    fs::path root(std::size_t i) const {
        // The process id keeps parallel runs apart, the index the setups. Tests in the same
        // process use the same names again, which works because each Home removes its folder
        // before the next one is made.
        return fs::temp_directory_path() /
               ("nimbulon_sim_homes_" + std::to_string(::getpid()) + "_" + std::to_string(i));
    }
};

TEST_F(SimHomes, VistaroFindsTodaysPlanInEverySetup) {
    for (std::size_t i = 0; i < setups().size(); ++i) {
        const HomeSetup& setup = setups()[i];
        // Declared inside the loop, so a setup's folder is gone before the next one is built and
        // no setup can find another's files.
        Home home(root(i));
        setup.build(home);
        const auto& places = home.ready();
        ::testing::internal::CaptureStdout();
        // What the search prints is captured and dropped. The capture has to end before the next
        // round, as GoogleTest allows only one at a time.
        const Json reply = vistaro::find_and_debug_flightplan(setup.sim, places);
        ::testing::internal::GetCapturedStdout();
        // A reply without a source counts as an empty text here, so a failed search is reported
        // with the setup's name and the whole reply, and the loop goes on.
        EXPECT_EQ(reply.value("source", ""), path_text(home.at(setup.plan)))
            << setup.name << "\n"
            << nimbulon::dump_json(reply);
        EXPECT_EQ(reply["ok"], true) << setup.name;
    }
}

TEST_F(SimHomes, LedaroFindsTheLogbookInEverySetup) {
    for (std::size_t i = 0; i < setups().size(); ++i) {
        const HomeSetup& setup = setups()[i];
        Home home(root(i));
        setup.build(home);
        // Calls ready() only after build, so the probe is given the processes the setup created.
        const ledaro::DiscoveryProbe probe(home.ready());
        const std::vector<ledaro::DiscoveryRow> rows = ledaro::scan_sim_logbooks(probe);
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&setup](const auto& r) { return r.key == setup.row; });
        // Ends the test instead of going on, because row is dereferenced below; setups after this
        // one are then not tried.
        ASSERT_NE(row, rows.end()) << setup.name;
        // Found by its path or through the link it was reached by.
        const fs::path wanted = fs::canonical(home.at(setup.logbook));
        // canonical() has already resolved the wanted path and would have thrown if the setup had
        // not created that file.
        const bool listed =
            std::any_of(row->files.begin(), row->files.end(), [&](const fs::path& f) {
                std::error_code ec;
                // Compares the files themselves, so home/Desktop/X-Plane 11 and disk/X-Plane 11
                // count as the same place. With the error code, a listed path that cannot be read
                // is no match instead of an exception.
                return fs::equivalent(f, wanted, ec);
            });
        std::string files;
        for (const fs::path& f : row->files)
            files += "\n  " + path_text(f);
        EXPECT_TRUE(listed) << setup.name << ": " << setup.row << " lists" << files;
        // Finding a file is not enough for detected: a row whose parser is still kParserPending
        // lists its files but has to stay undetected.
        EXPECT_EQ(row->detected, row->parser != ledaro::kParserPending) << setup.name;
    }
}

}  // namespace

namespace {

// Compares whole texts, so a star in a searched pattern is an ordinary character here and is not
// expanded.
bool lists(const std::vector<std::string>& texts, const fs::path& place) {
    return std::find(texts.begin(), texts.end(), path_text(place)) != texts.end();
}

// Puts one text on each line for the failure messages.
std::string lines(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts)
        out += t + "\n";
    return out;
}

std::vector<std::string> texts_of(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const fs::path& p : paths)
        out.push_back(path_text(p));
    return out;
}

TEST_F(SimHomes, NothingFoundStillNamesThePlacesLookedAt) {
    // An index far above the table's, so the folder cannot be that of a setup.
    Home home(root(1000));
    home.prefix("home/.wine");
    home.file("home/.local/share/Steam/steamapps/appmanifest_2537590.acf");
    // Gives the Proton prefix a user folder but no files, like the Wine prefix above: both places
    // exist and both are empty.
    home.dir("home/.local/share/Steam/steamapps/compatdata/2537590/pfx/drive_c/users/steamuser");
    const auto& places = home.ready();

    ::testing::internal::CaptureStdout();
    const Json reply = vistaro::find_and_debug_flightplan("FS2024", places);
    ::testing::internal::GetCapturedStdout();
    // Stops here if a plan was found after all, since the list of searched places is read next.
    ASSERT_EQ(reply["error"], "no current flightplan found");
    const auto searched = reply["searched"].get<std::vector<std::string>>();
    const fs::path proton =
        home.at("home/.local/share/Steam/steamapps/compatdata/2537590/pfx/drive_c/users/steamuser");
    const fs::path wine = home.at("home/.wine/drive_c/users/pilot");
    // Two patterns in each of two prefixes make four places. The reply has to contain them as
    // patterns, star included, because no folder exists that could have matched.
    for (const fs::path& place : {proton / "AppData/Local/Packages/*/LocalState",
                                  proton / "AppData/Roaming/Microsoft Flight Simulator*",
                                  wine / "AppData/Local/Packages/*/LocalState",
                                  wine / "AppData/Roaming/Microsoft Flight Simulator*"}) {
        EXPECT_TRUE(lists(searched, place)) << place << "\n" << reply["searched"].dump(1);
    }

    // Uses the same places as the flight-plan search, without reading the processes again.
    const ledaro::DiscoveryProbe probe(places);
    for (const ledaro::DiscoveryRow& row : ledaro::scan_sim_logbooks(probe)) {
        // Holds for every row; the branches below then look at the searched places of three of
        // them.
        EXPECT_TRUE(row.files.empty()) << row.key;
        const std::vector<std::string> looked = texts_of(row.searched);
        if (row.key == "p3dv5") {
            EXPECT_TRUE(lists(looked, wine / "AppData/Roaming/Lockheed Martin/Prepar3D v5"))
                << lines(looked);
        } else if (row.key == "fs2024") {
            // Here the Proton prefix is expected and the folder name is spelled out in full,
            // unlike the pattern in the flight-plan reply.
            EXPECT_TRUE(lists(looked, proton / "AppData/Roaming/Microsoft Flight Simulator 2024"))
                << lines(looked);
        } else if (row.key == "xp12") {
            // The fixture never creates a Desktop folder, so a place has to be named even when its
            // parent does not exist.
            EXPECT_TRUE(lists(looked, home.at("home/Desktop/X-Plane 12/Output/logbooks")))
                << lines(looked);
        }
    }
}

}  // namespace
