/*
 * Drives the logbook window through synthetic Qt events and direct calls, and checks what a user
 * would see: placement, dragging, the flight table, filters, summary cards, selection and imports.
 * A test usually writes config, log or track files into the fixture's layout and then calls
 * start(), which builds a window on top of them. Results are read back from the table model, the
 * widgets, the config file and the messages recorded in infos_. Log and config files have to be in
 * place before start() to affect how the window opens, while the import of tracked flights runs a
 * little later, so its effects are waited for.
 */
#include "logbook/ui/ledaro_app.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/ini.h"
#include "common/json.h"
#include "logbook/ui/filter_combo.h"
#include "logbook/ui/flight_table_model.h"
#include "logbook/ui/ledaro_style.h"
#include "logbook/ui/logbook_instance.h"
#include "platform/window_system.h"
#include "tests/logbook/ui/ledaro_ui_test_support.h"
#include "tests/support/fake_window_system.h"

namespace ledaro {
namespace {

using ledaro_test::kScreenHeight;
using ledaro_test::kScreenWidth;
using ledaro_test::logbook_entry;
using ledaro_test::read_text;
using ledaro_test::wait_ms;
using ledaro_test::wait_until;
using ledaro_test::write_text;
using nimbulon::Json;

const fs::path kTrackFixtures = fs::path(LEDARO_FIXTURES_DIR) / "tracks";

// The initialiser runs before main, so the environment is registered before the tests start.
// GoogleTest takes ownership of the pointer, so nothing here may delete it. The variable exists
// just to trigger the registration.
[[maybe_unused]] const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new ledaro_test::QtApplicationEnvironment);

// Owns at most one window at a time along with the objects that window points to. Tests put their
// files in place through store(), write_text() or write_config(), call start(), and then act on
// the window through key(), type() and the click helpers.
class LedaroWindowTest : public ledaro_test::TempLayout {
  protected:
    void SetUp() override {
        ledaro_test::ensure_qapplication();
        TempLayout::SetUp();
        // The directories come first because the tests write straight into the logs and flights
        // paths without creating them.
        ombrix_paths::ensure_directories(layout_);
        distances_ = std::make_unique<AirportDistances>(layout_.database_path);
    }
    void TearDown() override {
        // The window goes before the base class tears the layout down, as it works on files in
        // that layout.
        app_.reset();
        TempLayout::TearDown();
    }

    // Builds a new window but does not show it, so tests that need geometry, focus or painted
    // pixels call show() themselves. Each call destroys the previous window first, which leaves
    // any reference from an earlier start() dangling; use the new reference or app_ afterwards.
    LedaroApp& start(const fs::path& assets = {}) {
        app_.reset();
        LedaroOptions o;
        o.layout = layout_;
        // Nothing here creates no_assets, so by default the buttons and cards use characters in
        // place of images. This is why most button texts looked up in these tests include a
        // symbol.
        o.asset_dir = assets.empty() ? root_ / "no_assets" : assets;
        // Passed as a raw pointer and kept by the fixture, like the window system below, so both
        // have to outlive the window.
        o.distances = distances_.get();
        o.window_system = &windows_;
        // Records messages as title and text pairs instead of opening a dialog, which could block
        // the test while waiting for an answer.
        o.show_info = [this](const QString& title, const QString& text) {
            infos_.emplace_back(title.toStdString(), text.toStdString());
        };
        app_ = std::make_unique<LedaroApp>(o);
        return *app_;
    }

    void store(const Json& entry, const std::string& name) {
        write_text(layout_.logs_path / (name + ".ombrixlog.json"),
                   nimbulon::dump_json_indented(entry));
    }
    // Three flights; the newest has no distance.
    void store_three() {
        // The files are deliberately not in date order: by date the list must read c, a, b. The
        // six airports, three simulators and three aircraft are all different, and the minutes 72,
        // 45 and 60 add up to 177; the card and filter tests count on these values.
        store(logbook_entry("a", "2026-06-26", "XP12", "EDDF", "LOWI", "Cessna 172SP", 154.37, 72),
              "a");
        store(logbook_entry("b", "2025-02-01", "FS2020", "KJFK", "KBOS", "Boeing 737-800", 1484.4,
                            45),
              "b");
        store(logbook_entry("c", "2026-07-01", "P3Dv6", "EHAM", "EDDH", "Dash 8 Q400", nullptr, 60),
              "c");
    }
    void write_config(std::string_view text) { write_text(layout_.config_file, text); }
    std::string config() const { return read_text(layout_.config_file); }
    // Reads one key of the window's section from the file on disk, not from the window's memory.
    // The two bracketed results make a failed comparison show whether the file could not be parsed
    // or the key was absent.
    std::string config_value(std::string_view key) const {
        const auto doc = nimbulon::IniDocument::parse(config(), nimbulon::IniMode::kLenient);
        if (!doc) {
            return "<unreadable>";
        }
        return doc->raw("logbook_window", key).value_or("<missing>");
    }

    std::string cell(int row, FlightColumn column) const {
        return app_->model()
            ->data(app_->model()->index(row, static_cast<int>(column)), Qt::DisplayRole)
            .toString()
            .toStdString();
    }
    // Collects the texts from top to bottom in the order the model presents them, so comparing the
    // result checks sorting and filtering in one go.
    std::vector<std::string> column(FlightColumn c) const {
        std::vector<std::string> out;
        for (int row = 0; row < app_->model()->rowCount(); ++row) {
            out.push_back(cell(row, c));
        }
        return out;
    }
    // The bracketed result stands for a null selection, so a test can compare strings without
    // dereferencing a null pointer.
    std::string selected_id() const {
        return app_->selected() ? (*app_->selected())["id"].get<std::string>() : "<none>";
    }
    std::vector<int> selected_rows() const {
        std::vector<int> rows;
        for (const QModelIndex& i : app_->table()->selectionModel()->selectedRows()) {
            rows.push_back(i.row());
        }
        // Qt promises no order for selected rows, so they are sorted to make the comparison
        // stable.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The events go straight to the target and are handled before sendEvent returns, so a test can
    // check the effect on the next line.
    void key(QWidget* target, Qt::Key k, Qt::KeyboardModifiers mods, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, k, mods, text);
        QApplication::sendEvent(target, &release);
    }
    void type(QWidget* target, const std::string& text) {
        for (char c : text) {
            // Qt's key codes for letters equal their uppercase character codes, so 'e' is sent as
            // Key_E while the text stays "e". The text is what a line edit inserts. This works for
            // plain ASCII letters, which is what the tests type.
            key(target, static_cast<Qt::Key>(QChar(c).toUpper().unicode()), Qt::NoModifier,
                QString(QChar(c)));
        }
    }
    void click(QWidget* target, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const QPointF local(at);
        const QPointF global(target->mapToGlobal(at));
        QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton,
                          Qt::LeftButton, mods);
        QApplication::sendEvent(target, &press);
        // On release the set of held buttons is already empty, while the button that caused the
        // event is still the left one. Qt expects the state after the event here.
        QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton,
                            Qt::NoButton, mods);
        QApplication::sendEvent(target, &release);
    }
    void click_heading(FlightColumn c) {
        QHeaderView* h = app_->table()->horizontalHeader();
        const int section = static_cast<int>(c);
        // Aims at the middle of the section because the edges of a heading can act as resize
        // handles, and a press there need not sort. The event goes to the viewport, where Qt's
        // scroll areas receive the mouse.
        click(h->viewport(),
              QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2,
                     h->height() / 2));
    }
    void click_row(int row) {
        QTableView* t = app_->table();
        click(t->viewport(), t->visualRect(app_->model()->index(row, 0)).center());
    }
    // Matches the whole text, symbol included, and returns null when no button has it. The same
    // button therefore answers to "RELOAD" with images and to the symbol plus "RELOAD" without
    // them.
    QPushButton* footer_button(const QString& text) const {
        for (QPushButton* b : app_->findChildren<QPushButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }

    std::unique_ptr<AirportDistances> distances_;
    nimbulon::platform::FakeWindowSystem windows_;
    std::vector<std::pair<std::string, std::string>> infos_;
    // Declared last so that it is destroyed first; the window holds pointers to distances_ and
    // windows_ and a callback that writes to infos_.
    std::unique_ptr<LedaroApp> app_;
};

// --- the shell ---------------------------------------------------------------

TEST_F(LedaroWindowTest, OpensBorderlessWithItsTitleAtItsSizeCentred) {
    LedaroApp& app = start();
    app.show();
    wait_ms(50);
    EXPECT_EQ(app.windowTitle().toStdString(), "Ombrix Nimbulon - Flight Logbook v1.0.1.18");
    EXPECT_TRUE(app.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(app.minimumSize(), QSize(1000, 620));
    // The test screen is 1600 by 1000, so the centred window starts at (1600 - 1220) / 2 = 190 and
    // (1000 - 740) / 2 = 130. Later tests write these numbers out.
    EXPECT_EQ(app.geometry(),
              QRect((kScreenWidth - 1220) / 2, (kScreenHeight - 740) / 2, 1220, 740));
    EXPECT_EQ(app.max_button()->text().toStdString(), "\u25A1");
}

TEST_F(LedaroWindowTest, WhenTheWindowSystemRefusesToMinimiseTheWindowIsHiddenForAMoment) {
    LedaroApp& app = start();
    app.show();
    wait_ms(50);
    // The offscreen platform, like a bare X server, keeps the window on screen.
    app.minimize_window();
    // Hidden has to be seen first. The window is visible before the call, so waiting for visible
    // alone would pass even if nothing had happened.
    EXPECT_TRUE(wait_until([&app] { return app.isHidden(); }));
    EXPECT_TRUE(wait_until([&app] { return app.isVisible(); }));
    EXPECT_FALSE(app.isMinimized());
    EXPECT_TRUE(app.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(app.geometry(),
              QRect((kScreenWidth - 1220) / 2, (kScreenHeight - 740) / 2, 1220, 740));
}

TEST_F(LedaroWindowTest, ColumnsKeepTheirWidthsAndEveryHeadingItsMarker) {
    store_three();
    LedaroApp& app = start();
    app.show();
    wait_ms(50);
    QHeaderView* headings = app.table()->horizontalHeader();
    EXPECT_EQ(headings->sectionSize(static_cast<int>(FlightColumn::kAircraft)), 260);
    EXPECT_EQ(headings->sectionSize(static_cast<int>(FlightColumn::kDate)), 100);
    const QFontMetrics metrics(headings->font());
    for (int section = 0; section < static_cast<int>(kFlightColumnCount); ++section) {
        const QString heading =
            app.model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_TRUE(heading.endsWith(QStringLiteral("  \u2195")));
        // The heading must fit with its sort marker and the padding on both sides, or the marker
        // would be cut off.
        EXPECT_GE(headings->sectionSize(section),
                  metrics.horizontalAdvance(heading) + 2 * kHeadingPadding)
            << heading.toStdString();
    }
    for (int section = 0; section < static_cast<int>(kFlightColumnCount); ++section) {
        const auto alignment = app.model()
                                   ->data(app.model()->index(0, section), Qt::TextAlignmentRole)
                                   .value<Qt::Alignment>();
        // The mask drops the vertical flags, so a cell may also be centred vertically without
        // failing.
        EXPECT_EQ(alignment & Qt::AlignHorizontal_Mask, Qt::AlignLeft) << section;
    }

    // As drawn: the aircraft cell's first line (name over registration) on
    // the line of the row's other texts, its text as far from the column's
    // left edge as theirs.
    const QImage shot = app.table()->viewport()->grab().toImage();
    const QColor face(PANEL);
    // Finds how far the drawn text lies from the cell's top left corner by scanning for pixels
    // that differ from the panel colour. Row 1 is measured because row 0 starts out selected and
    // may have another background. Cell and image coordinates agree at a device pixel ratio of 1.
    const auto ink = [&](FlightColumn c) {
        const QRect cell = app.table()->visualRect(app.model()->index(1, static_cast<int>(c)));
        QPoint first(cell.right(), cell.bottom());
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) {
                const QColor p = shot.pixelColor(x, y);
                // The three channel differences are added up, so a pixel off by 40 in each channel
                // gives 120 and does not yet count as ink. This skips faint antialiased edges.
                if (std::abs(p.red() - face.red()) + std::abs(p.green() - face.green()) +
                        std::abs(p.blue() - face.blue()) >
                    120) {
                    // The top and left limits are tracked separately, so the resulting point need
                    // not be an inked pixel itself. A cell without ink would yield its bottom
                    // right corner.
                    first.setY(std::min(first.y(), y));
                    first.setX(std::min(first.x(), x));
                }
            }
        }
        return first - cell.topLeft();
    };
    const QPoint date = ink(FlightColumn::kDate);
    const QPoint aircraft = ink(FlightColumn::kAircraft);
    EXPECT_LE(std::abs(aircraft.y() - date.y()), 1) << aircraft.y() << " " << date.y();
    // Different first letters start at slightly different distances from their origin, so the
    // horizontal check allows one pixel more than the vertical one.
    EXPECT_LE(std::abs(aircraft.x() - date.x()), 2) << aircraft.x() << " " << date.x();
    EXPECT_LE(std::abs(ink(FlightColumn::kSim).y() - date.y()), 1);
}

TEST_F(LedaroWindowTest, SymbolsComeFromTheShippedImagesAndTheWordsStay) {
    LedaroApp& app = start(fs::path(LEDARO_ASSETS_DIR));
    const auto symbols = app.findChildren<QLabel*>(QStringLiteral("ledaroCardSymbol"));
    ASSERT_EQ(symbols.size(), 6);
    for (const QLabel* symbol : symbols) {
        EXPECT_FALSE(symbol->pixmap().isNull());
        EXPECT_TRUE(symbol->text().isEmpty());
    }
    for (const char* words : {"IMPORT LOGBOOKS", "IMPORT TRACKED FLIGHTS", "RELOAD",
                              "PILOT HIGHLIGHTS", "SETTINGS", "EXPORT LOGBOOK"}) {
        QPushButton* button = footer_button(QString::fromLatin1(words));
        ASSERT_NE(button, nullptr) << words;
        EXPECT_FALSE(button->icon().isNull()) << words;
    }
    // This button has no symbol in either mode, so its text is the same with and without images.
    EXPECT_TRUE(footer_button(QStringLiteral("DETAILS"))->icon().isNull());
    // Without the images the characters stand in.
    start();
    // Goes through app_ because the second start() destroyed the window that app referred to.
    EXPECT_EQ(app_->findChildren<QLabel*>(QStringLiteral("ledaroCardSymbol"))[0]->text(),
              QStringLiteral("\u2708"));
    EXPECT_NE(footer_button(QStringLiteral("\u27F3  RELOAD")), nullptr);
}

TEST_F(LedaroWindowTest, StoredPlacementIsUsedAndOddValuesFallBack) {
    struct Case {
        const char* section;
        QRect expected;
    };
    // Each value falls back on its own: an unreadable width gives 1220 but keeps the stored
    // position. With width 800 the window is centred at (1600 - 800) / 2 = 400 and keeps that x
    // when it grows to 1000. A position off the screen is dropped as a whole, so y = 40 is lost
    // along with x = -1500. "On" counts as true whatever its case, and "maybe" as false.
    const Case cases[] = {
        {"x = 30\ny = 40\nwidth = 1100\nheight = 700\n", QRect(30, 40, 1100, 700)},
        {"x = 30\ny = 40\nwidth = wide\n", QRect(30, 40, 1220, 740)},
        // Centred by the stored width, then grown to the minimum.
        {"width = 800\n", QRect(400, 130, 1000, 740)},
        {"x = -1500\ny = 40\n", QRect(190, 130, 1220, 740)},
        {"x = 30\ny = 40\nmaximized = maybe\n", QRect(30, 40, 1220, 740)},
        {"x = 30\ny = 40\nmaximized = On\n", QRect(0, 0, kScreenWidth, kScreenHeight)},
    };
    for (const Case& c : cases) {
        write_config(std::string("[logbook_window]\n") + c.section);
        LedaroApp& app = start();
        app.show();
        wait_ms(20);
        EXPECT_EQ(app.geometry(), c.expected) << c.section;
    }
}

TEST_F(LedaroWindowTest, ClosingWritesThePlacementAndKeepsOtherSections) {
    write_config("[server]\nport = 8765\n\n[FlightTracker]\nwindow_x = 10\n\n");
    LedaroApp& app = start();
    app.show();
    wait_ms(20);
    app.move(200, 100);
    app.close_app();
    EXPECT_FALSE(app.isVisible());
    // Searching backwards from position 0 can match at the very start alone, so this checks that
    // the file still begins with the other sections, byte for byte.
    EXPECT_EQ(config().rfind("[server]\nport = 8765\n\n[FlightTracker]\nwindow_x = 10\n\n", 0), 0u)
        << config();
    EXPECT_EQ(config_value("x"), "200");
    EXPECT_EQ(config_value("y"), "100");
    EXPECT_EQ(config_value("width"), "1220");
    EXPECT_EQ(config_value("height"), "740");
    EXPECT_EQ(config_value("maximized"), "0");
}

TEST_F(LedaroWindowTest, ClosingWhileMaximisedKeepsTheNormalPlacementForTheNextStart) {
    write_config("[logbook_window]\nx = 30\ny = 40\nwidth = 1100\nheight = 700\n");
    {
        LedaroApp& app = start();
        app.show();
        wait_ms(20);
        app.toggle_maximize();
        EXPECT_TRUE(app.maximized());
        EXPECT_EQ(app.geometry(), QRect(0, 0, kScreenWidth, kScreenHeight));
        EXPECT_EQ(app.max_button()->text().toStdString(), "\u2750");
        EXPECT_EQ(config_value("maximized"), "1");  // saved at the toggle already
        app.close_app();
    }
    // The stored position and size are those from before maximising, not 0 and the screen width.
    // The next start needs them to have something to restore.
    EXPECT_EQ(config_value("x"), "30");
    EXPECT_EQ(config_value("width"), "1100");
    EXPECT_EQ(config_value("maximized"), "1");

    LedaroApp& again = start();
    again.show();
    wait_ms(20);
    EXPECT_TRUE(again.maximized());
    EXPECT_EQ(again.geometry(), QRect(0, 0, kScreenWidth, kScreenHeight));
    again.toggle_maximize();
    // This window opened maximised, so the rectangle it returns to can come from the config alone.
    EXPECT_EQ(again.geometry(), QRect(30, 40, 1100, 700));
    EXPECT_EQ(again.max_button()->text().toStdString(), "\u25A1");
    EXPECT_EQ(config_value("maximized"), "0");
}

TEST_F(LedaroWindowTest, LeavingMaximisedWithoutAPositionGoesToEighty) {
    write_config("[logbook_window]\nmaximized = 1\n");
    LedaroApp& app = start();
    app.show();
    wait_ms(20);
    app.toggle_maximize();
    // Without a stored position the restored window goes to (80, 80), unlike a normal start, which
    // would centre it at (190, 130). The size still falls back to the default.
    EXPECT_EQ(app.geometry(), QRect(80, 80, 1220, 740));
}

TEST_F(LedaroWindowTest, AnUnreadableConfigIsNeverOverwritten) {
    // The key x stands twice in one section, which makes the file unreadable to the window. The
    // port in the other section is there to show what an overwrite would lose.
    const std::string broken = "[logbook_window]\nx = 1\nx = 2\n\n[server]\nport = 1\n";
    write_config(broken);
    LedaroApp& app = start();
    app.show();
    wait_ms(400);  // the start-up import also tries to write
    EXPECT_EQ(app.geometry(), QRect(190, 130, 1220, 740));
    app.close_app();
    EXPECT_EQ(config(), broken);
}

TEST_F(LedaroWindowTest, DraggingTheHeaderMovesTheWindowButNotWhenMaximised) {
    write_config("[logbook_window]\nx = 30\ny = 40\n");
    LedaroApp& app = start();
    app.show();
    wait_ms(20);
    // Sends press, move and release to the header while one button is held. The screen position is
    // the window's position plus the local point, which fits a frameless window whose header
    // starts at its top left corner.
    auto drag = [&app](QPoint from, QPoint by) {
        QWidget* header = app.header();
        const QPointF local(from);
        QMouseEvent press(QEvent::MouseButtonPress, local, local, QPointF(app.pos() + from),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(header, &press);
        const QPointF to(from + by);
        QMouseEvent move(QEvent::MouseMove, to, to, QPointF(app.pos() + from + by), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(header, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, to, QPointF(app.pos() + from + by),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(header, &release);
    };
    // The window starts at (30, 40), so a drag by (70, 25) must end at (100, 65), and the normal
    // placement has to follow for the next save.
    drag(QPoint(400, 30), QPoint(70, 25));
    EXPECT_EQ(app.pos(), QPoint(100, 65));
    EXPECT_EQ(app.normal_placement().x, 100);
    EXPECT_EQ(app.normal_placement().y, 65);

    app.toggle_maximize();
    drag(QPoint(400, 30), QPoint(70, 25));
    EXPECT_EQ(app.geometry(), QRect(0, 0, kScreenWidth, kScreenHeight));
    app.toggle_maximize();
    // The drag while maximised must leave no trace in the normal placement either, or the restored
    // window would come back shifted.
    EXPECT_EQ(app.pos(), QPoint(100, 65));
}

TEST_F(LedaroWindowTest, ASecondStartBringsTheWindowForward) {
    LedaroApp& app = start();
    const fs::path socket = root_ / "activation.socket";
    // The callback refers to the window, and the server is a local, so it is gone before TearDown
    // destroys that window.
    ActivationServer server([&app] { app.bring_to_front(); });
    ASSERT_TRUE(server.listen(socket));
    app.show();
    // Another window takes the focus first. Otherwise the main window could already be active and
    // the later check would prove nothing.
    QWidget other;
    other.setGeometry(50, 50, 300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(wait_until([&other] { return other.isActiveWindow(); }));
    ASSERT_FALSE(app.isActiveWindow());

    EXPECT_TRUE(_activate_existing_logbook(socket));
    // The request reaches the window through the event loop, so the result is waited for even
    // though the call above has already returned true.
    EXPECT_TRUE(wait_until([&app] { return app.isActiveWindow(); }));
    ASSERT_EQ(windows_.fronted.size(), 1u);
    // Besides Qt's own activation, the window system must have been asked exactly once, and with
    // this window's native id.
    EXPECT_EQ(windows_.fronted[0], static_cast<std::uint64_t>(app.winId()));

    // Nobody listening: the second start gives up at once.
    EXPECT_FALSE(_activate_existing_logbook(root_ / "nobody.socket", 200));
}

TEST_F(LedaroWindowTest, PopupsAreBorderlessCentredOnTopAWhileAndDraggedByTheirHeader) {
    LedaroApp& app = start();
    app.show();
    // Created without a parent; once it is made borderless it belongs to the main window, which
    // deletes it, so the test must not.
    auto* popup = new QWidget;
    auto* header = new QWidget(popup);
    header->setGeometry(0, 0, 600, 40);
    _make_popup_borderless(popup, &app, header);
    EXPECT_EQ(popup->parentWidget(), &app);  // closed with the main window
    EXPECT_TRUE(popup->isWindow());
    EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);
    _center_window(popup, 600, 400);
    // The screen and the main window share the centre (800, 500) here, so a 600 by 400 popup lands
    // at (500, 300).
    EXPECT_EQ(popup->geometry(), QRect(500, 300, 600, 400));

    _raise_popup(popup);
    EXPECT_TRUE(wait_until([popup] { return popup->isActiveWindow(); }));
    ASSERT_NE(popup->windowHandle(), nullptr);
    EXPECT_TRUE(popup->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    // The flag is expected to go away by itself, so the popup comes up in front but does not stay
    // above other windows for good.
    EXPECT_TRUE(wait_until(
        [popup] { return !(popup->windowHandle()->flags() & Qt::WindowStaysOnTopHint); }, 2000));
    EXPECT_TRUE(popup->isVisible());

    const QPointF grab(10, 10);
    QMouseEvent press(QEvent::MouseButtonPress, grab, grab, QPointF(510, 310), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(header, &press);
    // The local point stays the same because the popup follows the pointer. The screen position
    // moves by (100, 50), which takes the popup from (500, 300) to (600, 350).
    QMouseEvent move(QEvent::MouseMove, grab, grab, QPointF(610, 360), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(header, &move);
    EXPECT_EQ(popup->pos(), QPoint(600, 350));
}

// --- the list ----------------------------------------------------------------

TEST_F(LedaroWindowTest, ListsEntriesNewestFirstWithCardsAndTheFirstRowSelected) {
    store_three();
    LedaroApp& app = start();
    EXPECT_EQ(app.model()->rowCount(), 3);
    EXPECT_EQ(column(FlightColumn::kDate),
              (std::vector<std::string>{"01.07.2026", "26.06.2026", "01.02.2025"}));
    EXPECT_EQ(column(FlightColumn::kDistance), (std::vector<std::string>{"--", "154", "1.484"}));
    // The second line of the cell is for the registration. These entries have none, so the text
    // ends in a bare line break.
    EXPECT_EQ(cell(0, FlightColumn::kAircraft), "Dash 8 Q400\n");
    EXPECT_EQ(app.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(),
              "DATE  \u2195");
    EXPECT_EQ(selected_id(), "ombrixlog_c");
    EXPECT_EQ(selected_rows(), (std::vector<int>{0}));
    EXPECT_TRUE(app.empty_state()->isHidden());
    std::vector<std::string> cards;
    for (const QString& v : app.summary_values()) {
        cards.push_back(v.toStdString());
    }
    // The 177 minutes read as 2:57. The distances 154.37 and 1484.4 add up to 1638.77, shown as
    // 1.639 with a dot between the thousands; the flight without a distance adds nothing.
    EXPECT_EQ(cards, (std::vector<std::string>{"3", "2:57", "6", "3", "1.639", "2025\u20132026"}));
    // The three simulators plus the entry for no filter.
    EXPECT_EQ(app.sim_filter()->count(), 4);
    EXPECT_EQ(app.sim_filter()->itemText(0).toStdString(), "All");
    EXPECT_EQ(app.from_filter()->value(), "Any Airport");
}

TEST_F(LedaroWindowTest, AnEmptyLogbookShowsTheEmptyStateAndNoSelection) {
    LedaroApp& app = start();
    app.show();
    wait_ms(20);
    EXPECT_EQ(app.model()->rowCount(), 0);
    EXPECT_EQ(app.selected(), nullptr);
    // isVisible() is true only if the parents are shown too, which is why this test shows the
    // window first.
    EXPECT_TRUE(app.empty_state()->isVisible());
    EXPECT_EQ(app.empty_state()->text().toStdString(),
              "import logbooks or track flights to see them here");
    std::vector<std::string> cards;
    for (const QString& v : app.summary_values()) {
        cards.push_back(v.toStdString());
    }
    EXPECT_EQ(cards, (std::vector<std::string>{"0", "0:00", "0", "0", "0", "--"}));
}

TEST_F(LedaroWindowTest, TypingInTheSearchFieldFiltersAndUndoesAColumnSort) {
    store_three();
    LedaroApp& app = start();
    app.show();
    wait_ms(20);
    click_heading(FlightColumn::kDistance);
    // Sorting goes by number and not by text, where "1.484" would come before "154". The flight
    // without a distance stays last in both directions.
    EXPECT_EQ(column(FlightColumn::kDistance), (std::vector<std::string>{"154", "1.484", "--"}));
    click_heading(FlightColumn::kDistance);
    EXPECT_EQ(column(FlightColumn::kDistance), (std::vector<std::string>{"1.484", "154", "--"}));
    // The newly sorted list selects its first row, so the selection is no longer the flight chosen
    // at start.
    EXPECT_EQ(selected_id(), "ombrixlog_b");

    app.search_field()->setFocus();
    type(app.search_field(), "ed");
    EXPECT_EQ(app.search_field()->text().toStdString(), "ed");
    // Typing "ed" keeps the flights with EDDH and EDDF. The newest comes first again; under the
    // distance sort the 154 mile flight would lead, so this order shows that the sort was undone.
    EXPECT_EQ(column(FlightColumn::kDate), (std::vector<std::string>{"01.07.2026", "26.06.2026"}));
    EXPECT_EQ(app.summary_values()[0].toStdString(), "2");
    type(app.search_field(), "dh");
    EXPECT_EQ(column(FlightColumn::kTo), (std::vector<std::string>{"EDDH"}));
    type(app.search_field(), "x");
    EXPECT_EQ(app.model()->rowCount(), 0);
    EXPECT_EQ(app.selected(), nullptr);
    EXPECT_TRUE(app.empty_state()->isVisible());
}

TEST_F(LedaroWindowTest, AChosenFilterValueSurvivesAReloadWithoutItsEntries) {
    store_three();
    LedaroApp& app = start();
    FilterCombo* aircraft = app.aircraft_filter();
    const int index = aircraft->findText(QStringLiteral("Boeing 737-800"));
    ASSERT_GE(index, 0);
    // Qt emits this signal when a user picks an entry, not when code changes the index, so the
    // test emits it to stand for that choice.
    emit aircraft->activated(index);
    EXPECT_EQ(column(FlightColumn::kAircraft), (std::vector<std::string>{"Boeing 737-800\n"}));

    fs::remove(layout_.logs_path / "b.ombrixlog.json");
    app.reload();
    EXPECT_EQ(aircraft->value(), "Boeing 737-800");
    // The reload rebuilds the choices from the remaining entries, yet the chosen value stays in
    // force. The list is therefore empty until another value is picked.
    EXPECT_EQ(aircraft->findText(QStringLiteral("Boeing 737-800")), -1);
    EXPECT_EQ(app.model()->rowCount(), 0);
    EXPECT_EQ(app.summary_values()[0].toStdString(), "0");

    emit aircraft->activated(aircraft->findText(QStringLiteral("All")));
    EXPECT_EQ(app.model()->rowCount(), 2);
}

TEST_F(LedaroWindowTest, CtrlASelectsEveryRowAndAClickThenSelectsOne) {
    store_three();
    LedaroApp& app = start();
    app.show();
    wait_ms(20);
    click_row(1);
    EXPECT_EQ(selected_id(), "ombrixlog_a");
    key(app.table(), Qt::Key_A, Qt::ControlModifier, QStringLiteral("a"));
    EXPECT_EQ(selected_rows(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(selected_id(), "ombrixlog_c");  // the focus goes to the first row
    std::vector<std::string> ids;
    for (const Json& e : app._selected_entries()) {
        ids.push_back(e["id"].get<std::string>());
    }
    // The entries come in table order, not in the order of the files or of the clicks.
    EXPECT_EQ(ids, (std::vector<std::string>{"ombrixlog_c", "ombrixlog_a", "ombrixlog_b"}));

    click_row(2);
    EXPECT_EQ(selected_rows(), (std::vector<int>{2}));
    EXPECT_EQ(selected_id(), "ombrixlog_b");
    key(app.table(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("A"));
    EXPECT_EQ(selected_rows(), (std::vector<int>{0, 1, 2}));
}

TEST_F(LedaroWindowTest, HandEditedEntriesWithWrongTypesAreListed) {
    // Each field has a type that does not fit it, and there is no id. The entry must still be
    // listed, so reading, sorting and searching have to cope with all of these.
    Json odd = Json::object();
    odd["date"] = 2026;
    odd["sim"] = Json::array({1});
    odd["depart"] = 17;
    odd["aircraft"] = nullptr;
    odd["flight_minutes"] = "long";
    odd["distance_nm"] = Json::object();
    odd["landings"] = "many";
    store(odd, "odd");
    // Valid JSON that is not an object is skipped, and so is the cut-off file below; two of the
    // four files are listed.
    write_text(layout_.logs_path / "list.ombrixlog.json", "[1, 2]");
    write_text(layout_.logs_path / "broken.ombrixlog.json", "{\"date\": ");
    store(logbook_entry("a", "2026-06-26", "XP12", "EDDF", "LOWI", "Cessna 172SP", 154.37), "a");
    LedaroApp& app = start();
    ASSERT_EQ(app.model()->rowCount(), 2);
    for (FlightColumn c : {FlightColumn::kDate, FlightColumn::kSim, FlightColumn::kFrom,
                           FlightColumn::kTo, FlightColumn::kAircraft, FlightColumn::kDuration,
                           FlightColumn::kDistance, FlightColumn::kLandings}) {
        // Sorting twice by the same column covers both directions, so mismatched types get
        // compared with proper ones either way round.
        app.sort_by(kFlightColumns[static_cast<std::size_t>(c)].name);
        app.sort_by(kFlightColumns[static_cast<std::size_t>(c)].name);
    }
    EXPECT_EQ(app.model()->rowCount(), 2);
    // The search works on the text form of odd values too: the simulator stored as an array is
    // found as "[1]".
    app.search_field()->setText(QStringLiteral("[1]"));
    ASSERT_EQ(app.model()->rowCount(), 1);
    EXPECT_EQ(cell(0, FlightColumn::kAircraft), "Unknown Aircraft\n");
    EXPECT_EQ(cell(0, FlightColumn::kLandings), "many");
}

// --- imports -----------------------------------------------------------------

TEST_F(LedaroWindowTest, ANewTrackFileShowsUpShortlyAfterStart) {
    fs::copy_file(kTrackFixtures / "flight_20260626_115802.ombrixflight.jsonl",
                  layout_.flights_path / "flight_20260626_115802.ombrixflight.jsonl");
    LedaroApp& app = start();
    app.show();
    EXPECT_EQ(app.model()->rowCount(), 0);  // the import waits for the window
    EXPECT_TRUE(wait_until([&app] { return app.model()->rowCount() == 1; }));
    EXPECT_EQ(app.startup_imported(), 1u);
    EXPECT_EQ(column(FlightColumn::kFrom), (std::vector<std::string>{"EDDF"}));
    EXPECT_EQ(app.summary_values()[0].toStdString(), "1");
    EXPECT_NE(config().find("last_tracked_flight_scan_imported = 1"), std::string::npos);
    EXPECT_TRUE(infos_.empty());  // no message at start
}

TEST_F(LedaroWindowTest, TheImportButtonReportsWhatItWrote) {
    LedaroApp& app = start();
    // Past the start-up import, which finds nothing.
    ASSERT_TRUE(wait_until([this] {
        return config().find("last_tracked_flight_scan_imported = 0") != std::string::npos;
    }));
    fs::copy_file(kTrackFixtures / "flight_20260701_101500.ombrixflight.jsonl",
                  layout_.flights_path / "flight_20260701_101500.ombrixflight.jsonl");
    QPushButton* button = footer_button(QStringLiteral("\u21E7  IMPORT TRACKED FLIGHTS"));
    ASSERT_NE(button, nullptr);
    button->click();
    // click() runs the handler before it returns, so the message is already recorded.
    ASSERT_EQ(infos_.size(), 1u);
    EXPECT_EQ(infos_[0], std::make_pair(std::string("Import Tracked Flights"),
                                        std::string("Imported 1 tracked flights.")));
    EXPECT_EQ(app.model()->rowCount(), 1);
    button->click();
    ASSERT_EQ(infos_.size(), 2u);
    // The track file is still in its directory, so the second run has to recognise the flight as
    // already imported and not add it twice.
    EXPECT_EQ(infos_[1].second, "No new tracked flights to import.");
    for (QPushButton* other :
         {app.import_logbooks_button(), app.details_button(), app.highlights_button(),
          app.settings_button(), app.export_button()}) {
        EXPECT_TRUE(other->isEnabled());
    }
}

}  // namespace
}  // namespace ledaro
