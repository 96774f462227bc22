/*
 * Drives the whole application from outside: clicks at window coordinates, tray actions and dialog
 * buttons go in, and the checks read window state, the text of config.ini and what the fakes
 * recorded. SetUp prepares a private folder tree, a test may then write a configuration, and
 * start() builds the application on top of it, so settings meant for start-up have to be written
 * before that call. Timers and delayed actions run while the wait helpers turn the Qt event loop.
 * Redraws by time follow the fake clock instead, which moves when a test advances it.
 */
#include "tracker/ui/flight_tracker_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <cstdlib>

#include "common/files.h"
#include "tests/tracker/ui/qt_test_support.h"
#include "tests/tracker/update_server.h"
#include "tracker/base/constants.h"

#include "tests/support/fake_autostart.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_window_system.h"
#include "tests/tracker/ui/recording_opener.h"

using namespace sentaro;
using namespace sentaro::testing;
namespace fs = std::filesystem;

namespace {

// The whole application with its files in a temporary folder, a fake
// window system, recorded message boxes and a fake autostart entry.
class AppTest : public ::testing::Test {
  protected:
    // The process id and the test name make the folder unique, so test programs running side by
    // side do not share files. remove_all clears what an earlier run with the same id may have
    // left.
    void SetUp() override {
        ensure_qapplication();
        dir_ = fs::temp_directory_path() /
               ("sentaro_app_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "user");
        // The program-files root is the first place tools are looked for
        // when the folder layout is not used.
        ::setenv("OMBRIX_PROGRAM_FILES", (dir_ / "files").c_str(), 1);
        // Stays empty unless a test puts a program into it, so a tool looked up here is missing by
        // default.
        tool_root_ = dir_ / "files" / "Ombrix" / "Ombrix_Nimbulon";
        fs::create_directories(tool_root_);
        locations_.config_file = dir_ / "user" / "config.ini";
        locations_.legacy_file = dir_ / "settings.json";
        locations_.default_flights_folder = (dir_ / "user" / "flights").string();
        locations_.autostart_command = {"/opt/nimbulon/sentaro"};
    }
    void TearDown() override {
        // The application goes first, so nothing of it is still running when the variable and the
        // folder disappear.
        app_.reset();
        ::unsetenv("OMBRIX_PROGRAM_FILES");
        fs::remove_all(dir_);
    }

    // Returns a reference into app_, which dangles once app_ is reset or start() is called again.
    // Passing std::nullopt as assets selects a folder that SetUp never creates, so the application
    // runs without pictures.
    FlightTrackerApp& start(std::optional<fs::path> assets = fs::path(SENTARO_ASSET_SOURCE_DIR),
                            bool folders_usable = true) {
        AppOptions o;
        o.user_folders_usable = folders_usable;
        o.instance_control_port = 0;
        o.udp_port = 0;
        o.live_port = 0;
        o.paths_available = false;
        o.settings_locations = locations_;
        o.autostart = &autostart_;
        o.asset_dir = assets.value_or(dir_ / "no_assets");
        o.window_system = &windows_;
        o.message_boxes = &boxes_;
        o.clock = &clock_;
        o.url_opener = &opener_;
        app_ = make_flight_tracker_app(o);
        // This is real time, not fake-clock time. It has to stay shorter than the delay before the
        // start-up tips, because one test expects them to be still closed when start() returns.
        wait_ms(80);  // the frame styles scheduled at start
        return *app_;
    }
    // When the file cannot be read the result is empty text, so a search for a key finds nothing
    // instead of failing.
    std::string config() const { return nimbulon::read_file(locations_.config_file).value_or(""); }
    void write_config(const std::string& text) {
        nimbulon::write_file_atomic(locations_.config_file, text);
    }
    // A null action is a fatal failure, but in GoogleTest that leaves just this helper; the
    // calling test carries on with its next line.
    void trigger(QAction* action) {
        ASSERT_NE(action, nullptr);
        action->trigger();
        wait_ms(20);  // menu actions run on the next turn of the event loop
    }
    // Presses an action button and waits for its pressed look to end.
    void press_button(int index) {
        // The click goes to the centre of the area the scene reports, so the tests do not depend
        // on button coordinates. The index counts from 0 (map) to 3 (settings), and start() must
        // have run before.
        const RectF r = app_->window()->scene().action_hit_areas[index];
        click(*app_->window(), QPointF(r.center().x, r.center().y));
        wait_ms(150);
    }

    fs::path dir_;
    fs::path tool_root_;
    // Passed on in start(), so a test that wants another path has to change it before that call.
    SettingsLocations locations_;
    nimbulon::platform::FakeAutostart autostart_;
    nimbulon::platform::FakeWindowSystem windows_;
    RecordingMessageBoxes boxes_;
    RecordingOpener opener_;
    nimbulon::FakeClock clock_;
    // Declared last and therefore destroyed first: the application was given the addresses of the
    // fakes above, which have to outlive it.
    std::unique_ptr<FlightTrackerApp> app_;
};

}  // namespace

TEST_F(AppTest, WindowIsFramelessFixedAndTitled) {
    FlightTrackerApp& app = start();
    QWidget* w = app.root();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    // Equal minimum and maximum sizes are what keep the frameless window from being resized.
    EXPECT_EQ(w->size(), QSize(810, 720));
    EXPECT_EQ(w->minimumSize(), QSize(810, 720));
    EXPECT_EQ(w->maximumSize(), QSize(810, 720));
    EXPECT_EQ(w->windowTitle(), "Sentaro v1.0.0.91");
    EXPECT_FALSE(w->windowIcon().isNull());
}

TEST_F(AppTest, SavedPositionIsUsedOnlyWhenItIsOnAScreen) {
    write_config("[FlightTracker]\nwindow_x = 40\nwindow_y = 30\n");
    EXPECT_EQ(start().root()->pos(), QPoint(40, 30));
    // Assigning a new application to app_ would destroy the old one only after the new one was
    // built. Resetting first keeps the two from overlapping, and doing so before write_config
    // means nothing the first one might save can replace the new text.
    app_.reset();
    write_config("[FlightTracker]\nwindow_x = 25000\nwindow_y = 30\n");
    // Just the rejected x is checked; where the window goes instead is left open.
    EXPECT_NE(start().root()->pos().x(), 25000);
}

TEST_F(AppTest, PinKeepsTheWindowOnTopAndIsNeverSaved) {
    FlightTrackerApp& app = start();
    click(*app.window(), {688, 60});
    EXPECT_TRUE(app.settings().always_on_top);
    EXPECT_TRUE(app.root()->windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt hides a widget when its window flags are changed with setWindowFlags, so the window has
    // to be shown again after the switch.
    EXPECT_TRUE(app.root()->isVisible()) << "switching the pin must not hide the window";
    // Saving the position while the pin is on gives the flag its chance to reach the file.
    app.save_window_position();
    EXPECT_EQ(config().find("always_on_top"), std::string::npos);
    click(*app.window(), {688, 60});
    EXPECT_FALSE(app.root()->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(AppTest, TrayAutostartSwitchWritesTheSettingAndTheEntry) {
    FlightTrackerApp& app = start();
    ASSERT_NE(app.tray_icon(), nullptr);
    trigger(app.tray_icon()->autostart_action());
    EXPECT_TRUE(app.settings().autostart_with_windows);
    // The line break is part of the search text, so the value has to be exactly 1 and not merely
    // begin with it.
    EXPECT_NE(config().find("autostart_with_windows = 1\n"), std::string::npos) << config();
    EXPECT_EQ(autostart_.entry("Sentaro"), (std::vector<std::string>{"/opt/nimbulon/sentaro"}));
    // Qt emits aboutToShow just before a menu opens. No menu is opened here, so the signal is sent
    // by hand before the check marks are read.
    emit app.tray_icon()->menu()->aboutToShow();
    EXPECT_TRUE(app.tray_icon()->autostart_action()->isChecked());
    EXPECT_FALSE(app.tray_icon()->minimize_to_tray_action()->isChecked());

    trigger(app.tray_icon()->autostart_action());
    EXPECT_NE(config().find("autostart_with_windows = 0\n"), std::string::npos);
    // Switching off removes the entry altogether; an entry with an empty command would not equal
    // std::nullopt.
    EXPECT_EQ(autostart_.entry("Sentaro"), std::nullopt);
}

TEST_F(AppTest, CloseHidesIntoTheTrayAndShowBringsItBack) {
    FlightTrackerApp& app = start();
    trigger(app.tray_icon()->minimize_to_tray_action());
    EXPECT_NE(config().find("minimize_to_tray_on_close = 1\n"), std::string::npos);

    click(*app.window(), {744, 60});  // the close button
    EXPECT_FALSE(app.root()->isVisible());
    // Hidden is not ended: with the tray setting on, the close button must leave the application
    // running, or the tray icon could not bring it back.
    EXPECT_FALSE(app.shut_down());

    trigger(app.tray_icon()->show_action());
    EXPECT_TRUE(app.root()->isVisible());
    EXPECT_TRUE(app.root()->windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(AppTest, TrayQuitShutsDownAndSavesThePosition) {
    FlightTrackerApp& app = start();
    trigger(app.tray_icon()->quit_action());
    EXPECT_TRUE(app.shut_down());
    EXPECT_FALSE(app.root()->isVisible());
    EXPECT_NE(config().find("window_x = "), std::string::npos);
    // A second quit finds everything stopped.
    app.shutdown_app();
    EXPECT_TRUE(app.shut_down());
}

// The counterpart of the quit test above: there quitting writes window_x, here neither minimising
// nor quitting may even create config.ini.
TEST_F(AppTest, ARunThatCannotUseTheUserFoldersSavesNoPositionOfItsOwn) {
    FlightTrackerApp& app = start(fs::path(SENTARO_ASSET_SOURCE_DIR), false);
    app.minimize_window();
    trigger(app.tray_icon()->quit_action());
    EXPECT_TRUE(app.shut_down());
    EXPECT_FALSE(fs::exists(locations_.config_file));
}

TEST_F(AppTest, MapButtonFocusesAnOpenMapAndStartsNothing) {
    const fs::path marker = dir_ / "started";
    // A shell script takes the place of the tool and leaves a marker file when run, so the file's
    // existence shows whether a process was really started.
    nimbulon::write_file_atomic(tool_root_ / "Vistaro",
                                "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    ::chmod((tool_root_ / "Vistaro").c_str(), 0755);
    // The map counts as open because of this window; its id 5 is what must turn up in the fronted
    // list.
    windows_.windows = {{5, "EDDF - Vistaro - Moving Map", true, false}};
    start();
    press_button(0);
    EXPECT_EQ(windows_.fronted, (std::vector<std::uint64_t>{5}));
    // A process started by mistake would need a moment to create the marker, so its absence is
    // checked after a pause.
    wait_ms(100);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(boxes_.shown.empty());

    // With no matching window left, the same button has to start the program.
    windows_.windows.clear();
    press_button(0);
    EXPECT_TRUE(wait_until([&] { return fs::exists(marker); }));
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(AppTest, MissingToolShowsTheMessageAndInvisibleSettingsButtonStillOpens) {
    start(std::nullopt);  // no pictures: the buttons are invisible but react
    press_button(2);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].title, "Sentaro");
    // The text names the accepted file names first and then the folders in the order they are
    // searched, with the program-files folder ahead of root_dir().
    EXPECT_EQ(boxes_.shown[0].text,
              "Could not find Ledaro.\n\nExpected one of:\nledaro, Ledaro\n\nFolders searched:\n" +
                  tool_root_.string() + "\n" + root_dir().string());
    press_button(3);
    // Still one box, the one from the missing tool: opening the settings added none.
    EXPECT_EQ(boxes_.shown.size(), 1u);
    ASSERT_NE(app_->settings_window(), nullptr);
    EXPECT_TRUE(app_->settings_window()->isVisible());
    EXPECT_FALSE(app_->shut_down());
}

// Start-up tips.

TEST_F(AppTest, TipsOpenModalShortlyAfterStartWhenSwitchedOn) {
    FlightTrackerApp& app = start();
    EXPECT_EQ(app.startup_tips_window(), nullptr) << "not before the window has settled";
    // The dialog blocks input to other windows, yet opening it must not block the code: a nested
    // exec() would keep this wait from returning.
    ASSERT_TRUE(wait_until([&] { return app.startup_tips_window() != nullptr; }));
    StartupTipsWindow* tips = app.startup_tips_window();
    EXPECT_TRUE(tips->isVisible());
    EXPECT_EQ(tips->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(tips->parentWidget(), app.root()) << "owned by the main window";
    EXPECT_EQ(tips->counter_label()->text(), "1 / 12");
    // The tick goes on while the dialog holds the input.
    const int draws = app.window()->draw_count();
    // One second is more than the half second after which the window redraws without a change, so
    // the next tick has to draw.
    clock_.advance(1.0);
    EXPECT_TRUE(wait_until([&] { return app.window()->draw_count() > draws; }));
    // Asking again brings the same dialog forward.
    app.show_startup_tips();
    EXPECT_EQ(app.startup_tips_window(), tips);
}

TEST_F(AppTest, TipsStayClosedWhenSwitchedOff) {
    write_config("[FlightTracker]\nshow_startup_tips = 0\n");
    FlightTrackerApp& app = start();
    // Nothing signals that a dialog will not come, so the test waits a fixed time. It has to stay
    // longer than the delay with which the tips normally open.
    wait_ms(1000);
    EXPECT_EQ(app.startup_tips_window(), nullptr);
}

TEST_F(AppTest, TipsClosingWritesTheSwitchAndTheNextIndex) {
    // The stored index counts from 0 and the counter from 1, so 11 is shown as "12 / 12", the last
    // tip, and there is no next one.
    write_config("[FlightTracker]\nstartup_tip_index = 11\n");
    FlightTrackerApp& app = start();
    ASSERT_TRUE(wait_until([&] { return app.startup_tips_window() != nullptr; }));
    StartupTipsWindow* tips = app.startup_tips_window();
    EXPECT_EQ(tips->counter_label()->text(), "12 / 12");
    EXPECT_FALSE(tips->next_button()->isEnabled());
    tips->show_check_box()->click();
    // The check box is saved at the click, before the dialog is closed.
    EXPECT_NE(config().find("show_startup_tips = 0\n"), std::string::npos) << config();
    tips->close_button()->click();
    // Closing stores the tip for the next start, wrapped at the end: 11 + 1 = 12, and 12 modulo 12
    // is 0.
    EXPECT_NE(config().find("startup_tip_index = 0\n"), std::string::npos) << config();
    EXPECT_EQ(app.startup_tips_window(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AppTest, TipsStartFromAStoredIndexPastTheEnd) {
    write_config("[FlightTracker]\nstartup_tip_index = 25\n");
    FlightTrackerApp& app = start();
    ASSERT_TRUE(wait_until([&] { return app.startup_tips_window() != nullptr; }));
    // The index wraps instead of stopping at the last tip: 25 modulo 12 is 1, shown as 2.
    EXPECT_EQ(app.startup_tips_window()->counter_label()->text(), "2 / 12");
}

TEST_F(AppTest, QuitWhileTipsAreOpenShutsDownCleanly) {
    write_config("[FlightTracker]\nstartup_tip_index = 3\n");
    FlightTrackerApp& app = start();
    ASSERT_TRUE(wait_until([&] { return app.startup_tips_window() != nullptr; }));
    // Triggering the action directly reaches the application although the modal dialog is open.
    trigger(app.tray_icon()->quit_action());
    EXPECT_TRUE(app.shut_down());
    EXPECT_EQ(app.startup_tips_window(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(app.root()->isVisible());
    EXPECT_NE(config().find("window_x = "), std::string::npos);
    // A close by the user would have moved the index on to 4.
    EXPECT_NE(config().find("startup_tip_index = 3\n"), std::string::npos)
        << "the tips were not closed by the user";
}

// The settings dialog.

TEST_F(AppTest, SettingsButtonOpensOneDialog) {
    // Keeps the modal tips from opening in the middle of the test.
    write_config("[FlightTracker]\nshow_startup_tips = 0\n");
    FlightTrackerApp& app = start();
    press_button(3);
    SettingsWindow* dialog = app.settings_window();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->parentWidget(), app.root());
    EXPECT_FALSE(dialog->startup_tips_box()->isChecked());
    press_button(3);
    // The same pointer shows that the second press reused the open dialog.
    EXPECT_EQ(app.settings_window(), dialog);
    dialog->close_window();
    EXPECT_EQ(app.settings_window(), nullptr);
    press_button(3);
    // Not compared with the old pointer, since a new dialog may be given the same address.
    EXPECT_NE(app.settings_window(), nullptr);
}

TEST_F(AppTest, SettingsOkSavesAndRefreshesTheTray) {
    write_config("[FlightTracker]\nshow_startup_tips = 0\n");
    FlightTrackerApp& app = start();
    press_button(3);
    SettingsWindow* dialog = app.settings_window();
    ASSERT_NE(dialog, nullptr);
    // Both boxes start unchecked, so one click each turns them on. After OK the dialog pointer
    // must not be used any more.
    dialog->autostart_box()->click();
    dialog->startup_tips_box()->click();
    dialog->ok_button()->click();
    EXPECT_EQ(app.settings_window(), nullptr);
    EXPECT_TRUE(app.settings().autostart_with_windows);
    EXPECT_TRUE(app.settings().show_startup_tips);
    EXPECT_NE(config().find("autostart_with_windows = 1\n"), std::string::npos) << config();
    EXPECT_NE(config().find("show_startup_tips = 1\n"), std::string::npos);
    EXPECT_EQ(autostart_.entry("Sentaro"), (std::vector<std::string>{"/opt/nimbulon/sentaro"}));
    emit app.tray_icon()->menu()->aboutToShow();
    EXPECT_TRUE(app.tray_icon()->autostart_action()->isChecked());
}

// The dialog takes its values when it opens, and OK applies them as they stand. Autostart goes
// from off to on through the tray and back to off through OK, and the system entry goes with it.
TEST_F(AppTest, SettingsOkOverridesATrayChangeMadeWhileItWasOpen) {
    write_config("[FlightTracker]\nshow_startup_tips = 0\n");
    FlightTrackerApp& app = start();
    press_button(3);
    ASSERT_NE(app.settings_window(), nullptr);
    trigger(app.tray_icon()->autostart_action());
    ASSERT_NE(autostart_.entry("Sentaro"), std::nullopt);
    EXPECT_FALSE(app.settings_window()->autostart_box()->isChecked())
        << "the dialog does not follow";
    app.settings_window()->ok_button()->click();
    EXPECT_FALSE(app.settings().autostart_with_windows);
    EXPECT_EQ(autostart_.entry("Sentaro"), std::nullopt);
    EXPECT_NE(config().find("autostart_with_windows = 0\n"), std::string::npos);
}

TEST_F(AppTest, SettingsStayOpenWhenTheyCannotBeSaved) {
    // The configuration file's folder cannot be made: a file stands in its way.
    nimbulon::write_file_atomic(dir_ / "blocker", "");
    // Has to happen before start(), which passes the locations on.
    locations_.config_file = dir_ / "blocker" / "config.ini";
    FlightTrackerApp& app = start();
    press_button(3);
    ASSERT_NE(app.settings_window(), nullptr);
    app.settings_window()->minimize_to_tray_box()->click();
    app.settings_window()->ok_button()->click();
    // After a successful save this pointer would be null; here the dialog stays so the user can
    // see that saving failed or try again.
    ASSERT_NE(app.settings_window(), nullptr);
    EXPECT_TRUE(app.settings_window()->isVisible());
    EXPECT_TRUE(app.settings().minimize_to_tray_on_close) << "in effect for this run";
    emit app.tray_icon()->menu()->aboutToShow();
    EXPECT_TRUE(app.tray_icon()->minimize_to_tray_action()->isChecked());
}

TEST_F(AppTest, UpdateCheckUsesTheAddressFromTheEnvironment) {
    sentaro::testing::UpdateServer server;
    server.reply(200, R"({"products": [{"id": "nimbulon", "version": "v1.1"}]})");
    ::setenv(UPDATE_URL_ENV, server.url().c_str(), 1);
    write_config("[FlightTracker]\nshow_startup_tips = 0\n");
    FlightTrackerApp& app = start();
    press_button(3);
    SettingsWindow* dialog = app.settings_window();
    ASSERT_NE(dialog, nullptr);
    dialog->check_button()->click();
    // The check button is disabled while a check runs, so its being enabled again marks the end.
    // The variable stays set until then, whether the address is read at start or at the click.
    EXPECT_TRUE(wait_until([&] { return dialog->check_button()->isEnabled(); }, 5000));
    ::unsetenv(UPDATE_URL_ENV);
    EXPECT_EQ(dialog->status_label()->text(), "A newer version (v1.1) is available.");
    ASSERT_TRUE(dialog->product_page_button()->isEnabled());
    dialog->product_page_button()->click();
    // An address without the "tab " prefix shows that the default application was asked and not a
    // new browser tab.
    EXPECT_EQ(opener_.opened, (std::vector<std::string>{std::string(PRODUCT_PAGE_URL)}));
}
