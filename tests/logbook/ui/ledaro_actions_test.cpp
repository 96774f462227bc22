// The logbook window's popups, import dialog, export, delete and file
// actions, driven through fake dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "logbook/ui/flight_table_model.h"
#include "logbook/ui/import_dialog.h"
#include "logbook/ui/ledaro_app.h"
#include "logbook/ui/ledaro_style.h"
#include "logbook/ui/wrapped_text.h"
#include "platform/user_places.h"
#include "tests/logbook/ui/ledaro_ui_test_support.h"
#include "tests/support/fake_user_places.h"

namespace ledaro {
namespace {

using ledaro_test::logbook_entry;
using ledaro_test::read_text;
using ledaro_test::wait_until;
using ledaro_test::write_text;
using nimbulon::Json;

const fs::path kFixtures = fs::path(LEDARO_FIXTURES_DIR);

// Registered while the program's static objects are built, so before the tests run. GoogleTest
// takes ownership of the environment; the pointer exists only to make the call happen.
[[maybe_unused]] const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new ledaro_test::QtApplicationEnvironment);

// The defaulted comparison covers all three texts, so a test can check a whole box, or a whole
// list of boxes, in one line.
struct Box {
    std::string kind;
    std::string title;
    std::string text;
    bool operator==(const Box&) const = default;
};

// Lets a failed comparison print the box in words. It stands in the namespace of Box because
// GoogleTest finds it through the type.
std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << b.kind << " [" << b.title << "] " << b.text;
}

// Stands in for the real dialogs: each call is noted and returns at once, so no box waits for a
// user. A test sets the answers or the file first, triggers the action and then reads what was
// noted.
class FakeDialogs final : public Dialogs {
  public:
    void information(QWidget* parent, const QString& title, const QString& text) override {
        add(parent, "info", title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        add(parent, "warning", title, text);
    }
    void error(QWidget* parent, const QString& title, const QString& text) override {
        add(parent, "error", title, text);
    }
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override {
        add(parent, "question", title, text);
        // With no answer prepared the reply is "No", so a test that forgets one deletes nothing.
        // Each prepared answer serves once: {true} says yes to the first question and no to the
        // second.
        const bool yes = answers.empty() ? false : answers.front();
        if (!answers.empty()) {
            answers.pop_front();
        }
        return yes;
    }
    std::optional<fs::path> open_file(QWidget* parent, const QString& title,
                                      const QString& filters) override {
        add(parent, "open", title, filters);
        // The file is not used up: each later call returns it again until the test sets another
        // one. Empty means that the user cancelled.
        return next_file;
    }
    std::optional<fs::path> save_file(QWidget* parent, const QString& title, const fs::path& folder,
                                      const QString& suffix, const QString& filters) override {
        // Joins folder, suffix and filters with single blanks, so one comparison covers all that
        // was asked for.
        add(parent, "save", title,
            QString::fromStdString(nimbulon::path_text(folder)) + " " + suffix + " " + filters);
        return next_file;
    }
    // Notes the file and starts no program. It reports success, so the path an action takes after
    // a failed start is not reached through this fake.
    bool open_with_default_app(const fs::path& file) override {
        opened.push_back(file);
        return true;
    }

    std::vector<Box> boxes;
    // The window each box of `boxes` stood over.
    std::vector<const QWidget*> parents;
    std::deque<bool> answers;
    std::optional<fs::path> next_file;
    std::vector<fs::path> opened;

  private:
    // Adds to both lists together, so boxes[i] and parents[i] belong to the same call.
    void add(const QWidget* parent, const char* kind, const QString& title, const QString& text) {
        boxes.push_back({kind, title.toStdString(), text.toStdString()});
        parents.push_back(parent);
    }
};

// Keeps everything the window works with in the fixture: a temporary user folder, fake dialogs and
// a fake home. Tests put their entries in place first and then call start(), since the window
// reads the logs folder as it opens.
class LedaroActionsTest : public ledaro_test::TempLayout {
  protected:
    void SetUp() override {
        // Widgets cannot be made before the application object exists, so this comes first.
        ledaro_test::ensure_qapplication();
        TempLayout::SetUp();
        ombrix_paths::ensure_directories(layout_);
        distances_ = std::make_unique<AirportDistances>(layout_.database_path);
        // The search for simulator logbooks starts from these places. Pointing them into the
        // temporary folder keeps the real home directory out of the results.
        places_.home_dir = root_ / "home";
        places_.roots = {places_.home_dir};
        fs::create_directories(places_.home_dir);
    }
    void TearDown() override {
        // The window goes before its folders are taken away, so nothing it does while closing can
        // meet a missing path.
        app_.reset();
        TempLayout::TearDown();
    }
    LedaroApp& start() {
        // Ends an earlier window before the new one is made, so a second call acts like a restart
        // on the same files and two windows never share them.
        app_.reset();
        LedaroOptions o;
        o.layout = layout_;
        o.asset_dir = root_ / "no_assets";
        o.distances = distances_.get();
        o.window_system = &windows_;
        o.dialogs = &dialogs_;
        o.discovery_probe = &probe_;
        // Information shown this way lands in the same list as the other boxes, with no window
        // noted for it. The captured fixture outlives the window.
        o.show_info = [this](const QString& title, const QString& text) {
            dialogs_.information(nullptr, title, text);
        };
        app_ = std::make_unique<LedaroApp>(o);
        return *app_;
    }
    // Writes an entry file as if an earlier session had left it. The window does not hear of it,
    // so this belongs before start().
    fs::path store(Json entry, const std::string& name) {
        const fs::path file = layout_.logs_path / (name + ".ombrixlog.json");
        write_text(file, nimbulon::dump_json_indented(entry));
        return file;
    }
    // By date, newest first, the table shows c in row 0, a in row 1 and b in row 2. Entry a is the
    // one with a registration and a linked track; c has no distance.
    void store_three() {
        Json a =
            logbook_entry("a", "2026-06-26", "XP12", "EDDF", "LOWI", "Cessna 172SP", 154.37, 72);
        a["registration"] = "D-EABC";
        a["tracked"] = true;
        a["linked_track"] = "../flights/flight_a.ombrixflight.jsonl";
        store(a, "a");
        store(logbook_entry("b", "2025-02-01", "FS2020", "KJFK", "KBOS", "Boeing 737-800", 1484.4,
                            45),
              "b");
        store(logbook_entry("c", "2026-07-01", "P3Dv6", "EHAM", "EDDH", "Dash 8 Q400", nullptr, 60),
              "c");
    }
    // Texts stand in two kinds of widget, plain labels and the wrapping value fields, so both are
    // gathered at all depths below w.
    std::vector<std::string> label_texts(const QWidget* w) const {
        std::vector<std::string> out;
        for (const QLabel* l : w->findChildren<QLabel*>()) {
            out.push_back(l->text().toStdString());
        }
        for (const WrappedText* t : w->findChildren<WrappedText*>()) {
            out.push_back(t->toPlainText().toStdString());
        }
        return out;
    }
    bool has_label(const QWidget* w, const std::string& text) const {
        const auto all = label_texts(w);
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // Gives null when no button bears exactly this text. The tests click the result directly, so
    // the caption must match to the letter.
    QPushButton* button(const QWidget* w, const QString& text) const {
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
    // Replaces the earlier selection and marks the whole row, as a plain click would.
    void select_row(int row) {
        app_->table()->selectionModel()->setCurrentIndex(
            app_->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The key goes straight to the table, so the window needs no focus. sendEvent returns after
    // the event is handled, so the boxes and deletions can be checked right away.
    void press_delete() {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(app_->table(), &press);
    }
    std::size_t entry_files() const {
        std::size_t n = 0;
        for (const auto& item : fs::directory_iterator(layout_.logs_path)) {
            n += item.path().string().ends_with(".ombrixlog.json") ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<AirportDistances> distances_;
    nimbulon::platform::NullWindowSystem windows_;
    FakeDialogs dialogs_;
    nimbulon::platform::FakeUserPlaces places_;
    // Built from places_, which therefore has to be declared before it.
    DiscoveryProbe probe_{places_};
    // Declared last and so destroyed first, while the distances, dialogs and probe that the window
    // points to still exist.
    std::unique_ptr<LedaroApp> app_;
};

TEST_F(LedaroActionsTest, DetailsShowTheSelectedFlightAndActOnTheSelection) {
    store_three();
    LedaroApp& app = start();
    app.show_details();  // the newest flight is selected at start
    ASSERT_NE(app.details_popup(), nullptr);
    EXPECT_TRUE(has_label(app.details_popup(), "EHAM  \u2192  EDDH"));

    select_row(1);  // 2026-06-26 EDDF-LOWI
    // Emitting the signal takes the place of a mouse double-click, which would need a position on
    // the visible table.
    emit app.table()->doubleClicked(app.model()->index(1, 0));
    QWidget* popup = app.details_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->windowTitle(), "Flight Details");
    EXPECT_EQ(popup->size(), QSize(700, 660));
    // Shows how stored values are written out: 72 minutes as 1:12, 154.37 as 154 NM, the date with
    // the day first, and the registration after the aircraft name.
    for (const char* text : {"EDDF  \u2192  LOWI", "26.06.2026   |   XP12   |   1:12", "AIRCRAFT",
                             "Cessna 172SP D-EABC", "154 NM", "LINKED TRACK",
                             "../flights/flight_a.ombrixflight.jsonl", "Yes", "0 / 5"}) {
        EXPECT_TRUE(has_label(popup, text)) << text;
    }

    // The recording: missing, then there.
    button(popup, "OPEN RECORDING")->click();
    // The link "../flights/..." is taken from the logs folder, which leads to this path; the
    // warning names it in full.
    const fs::path track = layout_.flights_path / "flight_a.ombrixflight.jsonl";
    ASSERT_EQ(dialogs_.boxes.size(), 1U);
    EXPECT_EQ(dialogs_.boxes[0], (Box{"warning", "Open Recording",
                                      "Datei nicht gefunden:\n" + nimbulon::path_text(track)}));
    // Only the presence of the file matters: once it is there, the same button opens it and shows
    // no box.
    write_text(track, "{}");
    button(popup, "OPEN RECORDING")->click();
    EXPECT_EQ(dialogs_.opened, std::vector<fs::path>{track});
    button(popup, "EDIT ENTRY")->click();
    EXPECT_EQ(dialogs_.opened.back(), layout_.logs_path / "a.ombrixlog.json");

    // An untracked flight has no recording.
    select_row(2);
    // The popup was opened for row 1, but its buttons act on the row selected now.
    button(popup, "OPEN RECORDING")->click();
    EXPECT_EQ(dialogs_.boxes.back(),
              (Box{"info", "Open Recording", "Dieser Eintrag hat kein verknuepftes Recording."}));

    // DELETE ENTRY takes every selected row of the table, not the popup's.
    app.select_all_entries();
    // No answer is prepared, so the question is answered "No" and all three files must still be
    // there.
    button(popup, "DELETE ENTRY")->click();
    EXPECT_EQ(dialogs_.boxes.back(),
              (Box{"question", "Delete Entry", "Diese 3 Logbook-Eintraege wirklich loeschen?"}));
    EXPECT_EQ(entry_files(), 3U);
    button(popup, "CLOSE")->click();
    // The popup is not gone at once after the click, so the test waits until the window no longer
    // knows it.
    EXPECT_TRUE(wait_until([&app] { return app.details_popup() == nullptr; }));
}

// Values wrap at 390 pixels, at word boundaries where they can: a name with
// its registration stays on one line, a path breaks after its separators,
// a long name without spaces anywhere. Nothing of an entry is read as markup.
TEST_F(LedaroActionsTest, DetailValuesWrapAtTheirWidthOnWordsFirst) {
    // Has separators to break after, while its longest parts hold underscores and dots that must
    // not be taken for better places.
    const std::string track =
        "../flights/2026/sommer/alpenrundflug_mit_zwischenlandung/"
        "flight_20260628_093000.ombrixflight.jsonl";
    // Without a blank or a slash there is no good place to break, so the line has to be split
    // inside the word to stay within the width.
    const std::string long_name =
        "Asobo_Cessna_172SP_Classic_Steam_Gauges_G1000_Livery_Extended_Edition_2024";
    Json robin = logbook_entry("a", "2026-06-26", "XP12", "EDDF", "LOWI", "Robin_DR400", 154.37);
    robin["registration"] = "D-EFGH";
    robin["linked_track"] = track;
    robin["notes"] = "<b>not bold</b>";
    store(robin, "a");
    // Dated one day before the other entry, which puts it in row 1.
    store(logbook_entry("b", "2026-06-25", "XP12", "EDDF", "LOWI", long_name, 154.37), "b");
    LedaroApp& app = start();

    struct Case {
        int row;
        std::string value;
        // The lines expected, or empty: more than one, broken as said.
        std::vector<std::string> lines;
        bool at_separators;
    };
    const Case cases[] = {
        {0, "Robin_DR400 D-EFGH", {"Robin_DR400 D-EFGH"}, false},
        {0, track, {}, true},
        {0, "<b>not bold</b>", {"<b>not bold</b>"}, false},
        {1, long_name, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        select_row(c.row);
        app.show_details();
        // show_details() replaces the open popup, so the pointer is fetched anew for each case.
        QWidget* popup = app.details_popup();
        ASSERT_NE(popup, nullptr);
        for (const QLabel* label : popup->findChildren<QLabel*>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
        // The fields are searched by their full text. Finding "<b>not bold</b>" here already shows
        // that the tags were kept as characters.
        const WrappedText* shown = nullptr;
        for (const WrappedText* t : popup->findChildren<WrappedText*>()) {
            if (t->toPlainText().toStdString() == c.value) {
                shown = t;
            }
        }
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->width(), 390);
        const QStringList lines = shown->lines();
        for (const QString& line : lines) {
            // A blank at the break belongs to the line but is not seen, so it is left out of the
            // measure.
            EXPECT_LE(shown->fontMetrics().horizontalAdvance(line.trimmed()), 390)
                << line.toStdString();
        }
        // Where the lines are given they must match exactly. The other cases depend on the font in
        // use, so they are checked by their properties below.
        if (!c.lines.empty()) {
            std::vector<std::string> got;
            for (const QString& line : lines) {
                got.push_back(line.toStdString());
            }
            EXPECT_EQ(got, c.lines);
            continue;
        }
        ASSERT_GT(lines.size(), 1);
        // The last line is left out because it ends with the file name, not with a separator. For
        // a value that need not break at separators the loop does not run at all.
        for (qsizetype i = 0; c.at_separators && i + 1 < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].endsWith(QLatin1Char('/'))) << lines[i].toStdString();
        }
    }
}

// The popups are windows of the main window, which the window system keeps
// above it; the boxes of their actions stand over them, the Delete key's
// over the main window; opening a popup again replaces the open one.
TEST_F(LedaroActionsTest, PopupsBelongToTheMainWindowAndTheirBoxesToThem) {
    store_three();
    LedaroApp& app = start();
    // A window has its platform handle only once it is shown, and the parent check below compares
    // these handles.
    app.show();
    app.show_details();
    QWidget* details = app.details_popup();
    app.show_pilot_highlights();
    QWidget* highlights = app.highlights_popup();
    for (QWidget* popup : {details, highlights}) {
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->windowType(), Qt::Dialog) << popup->windowTitle().toStdString();
        ASSERT_NE(popup->windowHandle(), nullptr);
        // This relation is what tells the window system to keep the popup above the main window; a
        // parent widget alone would not prove it.
        EXPECT_EQ(popup->windowHandle()->transientParent(), app.windowHandle());
    }

    select_row(2);  // no recording
    button(details, "OPEN RECORDING")->click();
    button(details, "DELETE ENTRY")->click();  // answered "No"
    press_delete();
    // Three boxes in the order of the clicks: the missing recording, the question from the popup
    // and the question from the Delete key. The indexes below rely on it.
    ASSERT_EQ(dialogs_.parents.size(), 3U);
    EXPECT_EQ(dialogs_.boxes[1].kind, "question");
    EXPECT_EQ(dialogs_.parents[0], details);
    EXPECT_EQ(dialogs_.parents[1], details);
    EXPECT_EQ(dialogs_.parents[2], &app);
    EXPECT_EQ(entry_files(), 3U);

    // Becomes null when the popup is destroyed, so it can be asked safely after the old window is
    // gone. The deletion comes later, through the event loop, hence the wait.
    const QPointer<QWidget> first(details);
    app.show_details();
    EXPECT_TRUE(wait_until([&first] { return first.isNull(); }));
    // Counts the visible windows by title, so a popup that was replaced but left on the screen
    // would be noticed.
    int open = 0;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        open += w->isVisible() && w->windowTitle() == "Flight Details" ? 1 : 0;
    }
    EXPECT_EQ(open, 1);
}

// Qt's boxes and file dialogs as the program shows them: in the dark look,
// a box's text as text, a file dialog Qt's own; when one closes, the popup
// it stood over is the active window again.
TEST_F(LedaroActionsTest, RealBoxesAndFileDialogsAreDarkPlainAndGiveThePopupBack) {
    store_three();
    LedaroApp& app = start();
    app.show();
    app.show_details();
    QWidget* popup = app.details_popup();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(wait_until([popup] { return popup->isActiveWindow(); }));

    // Looks at the modal window once it is up, then closes it.
    std::vector<std::string> seen;
    // A real dialog blocks its caller until it closes, so the check has to be started before the
    // dialog is opened. The timer then runs inside the dialog's own event loop and asks every 20
    // ms whether a modal window is up.
    auto when_up = [&seen](std::function<void(QWidget*)> look) {
        auto* timer = new QTimer;
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, look, &seen] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) {
                return;
            }
            // Stopped before look() runs, so the check happens once even if closing the dialog
            // lets more events through. The timer is deleted later because its own signal is being
            // handled here.
            timer->stop();
            timer->deleteLater();
            seen.push_back(modal->metaObject()->className());
            look(modal);
        });
        timer->start();
    };

    QtDialogs real;
    // A failed ASSERT leaves just this function, not the test, and the box would then stay open.
    // done() is what lets the warning() call below return.
    when_up([popup](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        // The tags are still in the text, which together with the plain format means they are
        // shown as characters.
        EXPECT_EQ(box->text(), "Datei nicht gefunden:\n<b>x</b>.jsonl");
        EXPECT_EQ(box->parentWidget(), popup);
        box->done(QMessageBox::Ok);
    });
    real.warning(popup, QStringLiteral("Open Recording"),
                 QStringLiteral("Datei nicht gefunden:\n<b>x</b>.jsonl"));
    EXPECT_TRUE(wait_until([popup] { return popup->isActiveWindow(); }));

    when_up([](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // A dialog of the desktop would not follow the program's colours, so the palette checks
        // below make sense only for Qt's own.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(BG));
        EXPECT_EQ(dialog->palette().color(QPalette::WindowText), QColor(TEXT));
        dialog->reject();
    });
    EXPECT_EQ(real.open_file(popup, QStringLiteral("Select Simulator Logbook"),
                             QStringLiteral("Logbook files (*.txt *.bin *.BIN);;All files (*.*)")),
              std::nullopt);
    EXPECT_TRUE(wait_until([popup] { return popup->isActiveWindow(); }));
    // Proves that both checks really ran, once each and on the kind of window meant; a timer that
    // never found its dialog would leave a gap here.
    EXPECT_EQ(seen, (std::vector<std::string>{"QMessageBox", "QFileDialog"}));
}

TEST_F(LedaroActionsTest, NothingToShowGivesTheBoxes) {
    LedaroApp& app = start();
    app.show_details();
    app.show_pilot_highlights();
    app.export_logbook();
    app.edit_entry();
    app.open_recording();
    app.delete_selected_entries();  // nothing selected: not even a question
    // The whole list is compared, so the order counts, and a box from the delete action, which is
    // to stay silent, would make it one too long.
    EXPECT_EQ(dialogs_.boxes,
              (std::vector<Box>{
                  {"info", "Details", "No flight selected."},
                  {"info", "Pilot Highlights", "No flights available."},
                  {"warning", "Export", "Keine Logbook-Eintraege vorhanden."},
                  {"info", "Edit Entry", "Dieser Eintrag hat keine gespeicherte Log-Datei."},
                  {"info", "Open Recording", "Dieser Eintrag hat kein verknuepftes Recording."},
              }));
    app.show_settings();
    EXPECT_EQ(dialogs_.boxes.back().text,
              "User folder:\n" + nimbulon::path_text(layout_.user_root) + "\n\nLog folder:\n" +
                  nimbulon::path_text(layout_.logs_path) + "\n\nFlight folder:\n" +
                  nimbulon::path_text(layout_.flights_path) + "\n\nDatabase:\n" +
                  nimbulon::path_text(layout_.database_path));
}

TEST_F(LedaroActionsTest, HighlightsUseTheVisibleListOrElseAll) {
    store_three();
    LedaroApp& app = start();
    app.show_pilot_highlights();
    QWidget* popup = app.highlights_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->size(), QSize(700, 760));
    // The dot in 1.484 parts the thousands. The total is 154.37 + 1484.4 = 1638.77, as the flight
    // without a distance adds nothing; divided by 21639 that is 0.076, shown as 0.08. Each
    // aircraft has one flight, and the one expected as favourite belongs to the newest.
    for (const char* text : {"Based on 3 visible flights", "FAVOURITES", "FAVOURITE AIRCRAFT",
                             "Dash 8 Q400", "1 flights", "LONGEST DISTANCE", "1.484 NM",
                             "KJFK \u2192 KBOS", "0.08\u00d7", "Total distance / 21.639 NM"}) {
        EXPECT_TRUE(has_label(popup, text)) << text;
    }
    app.search_field()->setText(QStringLiteral("lowi"));
    // The popup takes its figures from the list when it is opened, so it is opened again after
    // each change of the filter. "lowi" in small letters matches the stored LOWI.
    app.show_pilot_highlights();
    EXPECT_TRUE(has_label(app.highlights_popup(), "Based on 1 visible flights"));
    app.search_field()->setText(QStringLiteral("nothing matches"));
    app.show_pilot_highlights();
    // A filter that leaves nothing falls back to all flights, and the text still calls them
    // visible.
    EXPECT_TRUE(has_label(app.highlights_popup(), "Based on 3 visible flights"));
}

TEST_F(LedaroActionsTest, ExportWritesTheVisibleListAsChosen) {
    store_three();
    LedaroApp& app = start();
    app.search_field()->setText(QStringLiteral("e"));  // all three
    const fs::path csv = layout_.exports_path / "flights.csv";
    dialogs_.next_file = csv;
    app.export_logbook();
    // A finished export gives two boxes, the choice of the file and then the message.
    ASSERT_EQ(dialogs_.boxes.size(), 2U);
    EXPECT_EQ(dialogs_.boxes[0].kind, "save");
    EXPECT_EQ(dialogs_.boxes[0].title, "Export Logbook");
    EXPECT_EQ(dialogs_.boxes[0].text,
              nimbulon::path_text(layout_.exports_path) + " csv CSV (*.csv);;JSON (*.json)");
    EXPECT_EQ(dialogs_.boxes[1], (Box{"info", "Export", "Logbook exportiert."}));
    const std::string text = read_text(csv);
    // The rows follow the table, newest first, and end with CR LF. The unknown distance of the
    // first flight is an empty field, hence the two semicolons after 1:00.
    EXPECT_NE(text.find("01.07.2026;P3Dv6;EHAM;EDDH;Dash 8 Q400;1:00;;1;Ombrix Flight Track\r\n"
                        "26.06.2026;XP12;EDDF;LOWI;Cessna 172SP;1:12;154.37;1;"),
              std::string::npos)
        << text;

    // The ending decides the format, whatever its case: "Json" must give JSON although the dialog
    // proposed csv.
    const fs::path json = layout_.exports_path / "flights.Json";
    dialogs_.next_file = json;
    app.search_field()->setText(QStringLiteral("lowi"));
    app.export_logbook();
    const std::optional<Json> back = nimbulon::parse_json(read_text(json));
    ASSERT_TRUE(back.has_value() && back->is_array());
    ASSERT_EQ(back->size(), 1U);
    // The export also carries the path of the entry's own file, which shows here that the filtered
    // flight was written.
    EXPECT_EQ((*back)[0]["_path"], nimbulon::path_text(layout_.logs_path / "a.ombrixlog.json"));

    dialogs_.boxes.clear();
    dialogs_.next_file.reset();  // cancelled
    app.export_logbook();
    // After a cancel there is only the file dialog, neither a message nor an error.
    ASSERT_EQ(dialogs_.boxes.size(), 1U);
    dialogs_.next_file = root_ / "missing" / "folder" / "x.csv";
    app.export_logbook();
    // Counted on from the cancelled export: its file dialog, then the second file dialog and the
    // error for a folder that does not exist.
    ASSERT_EQ(dialogs_.boxes.size(), 3U);
    EXPECT_EQ(dialogs_.boxes[2].kind, "error");
    EXPECT_EQ(dialogs_.boxes[2].title, "Export");
    // The wording comes from the system and may differ, so the test asks only that a reason is
    // given.
    EXPECT_FALSE(dialogs_.boxes[2].text.empty());
}

TEST_F(LedaroActionsTest, DeletedFlightsStayDeletedAndFailuresAreListed) {
    for (const char* name :
         {"flight_20260626_115802.ombrixflight.jsonl", "flight_20260628_093000.ombrixflight.jsonl",
          "flight_20260629_140000.ombrixflight.jsonl"}) {
        fs::copy_file(kFixtures / "tracks" / name, layout_.flights_path / name);
    }
    LedaroApp& app = start();
    // The flights come in through an import and not as ready entries, because deleting must
    // remember their track files.
    app.import_tracked_flights();
    ASSERT_EQ(app.model()->rowCount(), 3);

    // "No" changes nothing.
    select_row(0);
    press_delete();
    EXPECT_EQ(dialogs_.boxes.back(),
              (Box{"question", "Delete Entry", "Diesen Logbook-Eintrag wirklich loeschen?"}));
    EXPECT_EQ(entry_files(), 3U);

    // Two rows, "Yes".
    app.table()->selectionModel()->select(app.model()->index(1, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Row 0 is still selected, so together with row 1 this one answer deletes two entries.
    dialogs_.answers = {true};
    press_delete();
    EXPECT_EQ(dialogs_.boxes.back().text, "Diese 2 Logbook-Eintraege wirklich loeschen?");
    EXPECT_EQ(entry_files(), 1U);
    EXPECT_EQ(app.model()->rowCount(), 1);
    // The list holds one line for each deleted flight, so counting line ends gives the number. The
    // text is kept to compare with at the end.
    const std::string listed = read_text(app.store().deleted_flights_file());
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2);

    // A restart does not bring them back.
    app_.reset();
    // A new window reads the list from disk. The track files are still in the flights folder, so
    // without the list both flights would return.
    LedaroApp& again = start();
    again.import_tracked_flights();
    EXPECT_EQ(dialogs_.boxes.back(),
              (Box{"info", "Import Tracked Flights", "No new tracked flights to import."}));
    EXPECT_EQ(again.model()->rowCount(), 1);

    // An entry file that cannot go (a folder with content in its place).
    const fs::path file = nimbulon::path_from_text((*again.selected())["_path"].get<std::string>());
    // A folder that is not empty cannot be removed like a file, which makes the deletion fail for
    // any user, even one whom file permissions would not stop.
    fs::remove(file);
    write_text(file / "inside", "x");
    dialogs_.answers = {true};
    press_delete();
    ASSERT_EQ(dialogs_.boxes.back().kind, "error");
    EXPECT_EQ(dialogs_.boxes.back().title, "Delete Entry");
    // Only the start is compared, as the reason after the file name is the system's own text.
    EXPECT_TRUE(dialogs_.boxes.back().text.starts_with(
        "Nicht alle Eintraege konnten geloescht werden:\n\n" +
        nimbulon::path_text(file.filename()) + ": "))
        << dialogs_.boxes.back().text;
    // A flight whose entry could not be deleted must not be listed, or it would be kept out
    // although the user still has it.
    EXPECT_EQ(read_text(app_->store().deleted_flights_file()), listed);
}

// A cache folder that is a file: the logbook is shown, nothing is written
// by itself, and each action that would write says why it cannot.
TEST_F(LedaroActionsTest, FoldersThatCannotBeUsedAreShownAndActionsSayWhy) {
    store_three();
    fs::copy_file(kFixtures / "tracks" / "flight_20260626_115802.ombrixflight.jsonl",
                  layout_.flights_path / "flight_20260626_115802.ombrixflight.jsonl");
    fs::remove_all(layout_.cache_path);
    write_text(layout_.cache_path, "not a folder");
    // Takes a picture of the user folder as sorted lines of path, size and time, so even a file
    // rewritten with the same content shows. Sorting is needed because a folder may be listed in
    // any order.
    auto tree = [this] {
        std::vector<std::string> lines;
        for (const auto& item : fs::recursive_directory_iterator(layout_.user_root)) {
            std::error_code ec;
            // A folder has no size to ask for, so it counts as 0; its time still shows when
            // something was added to it or removed.
            lines.push_back(
                item.path().string() + " " +
                std::to_string(item.is_regular_file() ? item.file_size() : 0) + " " +
                std::to_string(fs::last_write_time(item.path(), ec).time_since_epoch().count()));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const std::vector<std::string> before = tree();
    const std::string why =
        "cannot use the user folders: " + nimbulon::path_text(layout_.cache_path) +
        ": not a folder";

    LedaroApp& app = start();
    app.show();
    EXPECT_EQ(app.model()->rowCount(), 3);
    ledaro_test::wait_ms(400);  // past the moment of the start-up import
    // The fixture copied above is a flight the import could take, so 0 means that it was held back
    // and not that nothing was there.
    EXPECT_EQ(app.startup_imported(), 0u);
    EXPECT_EQ(app.model()->rowCount(), 3);

    app.import_tracked_flights();
    EXPECT_EQ(dialogs_.boxes.back(), (Box{"error", "Import Tracked Flights",
                                          "The import of tracked flights failed:\n\n" + why}));
    select_row(0);
    // The answer is "yes", so it is the unusable folder that stops the deletion and not the user.
    dialogs_.answers = {true};
    press_delete();
    EXPECT_EQ(
        dialogs_.boxes.back(),
        (Box{"error", "Delete Entry", "Nicht alle Eintraege konnten geloescht werden:\n\n" + why}));
    EXPECT_EQ(app.model()->rowCount(), 3);
    // Moving the window gives it a new position that closing would normally save, which the last
    // check must not find on disk.
    app.move(300, 200);
    app.close_app();
    EXPECT_EQ(tree(), before);  // no placement saved, no entry gone, no cache written
}

TEST_F(LedaroActionsTest, TheImportDialogListsChecksAndImports) {
    // The only logbook below the fake home, in the place where X-Plane 12 keeps it, so exactly one
    // source is found.
    const fs::path xp = places_.home_dir / "Documents" / "X-Plane 12" / "Output" / "logbooks";
    fs::create_directories(xp);
    fs::copy_file(kFixtures / "simlogs" / "X-Plane Pilot.txt", xp / "X-Plane Pilot.txt");
    LedaroApp& app = start();
    app.import_logbooks();
    ImportDialog* dialog = app.import_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Import Logbooks");
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->size(), QSize(820, 820));
    ASSERT_EQ(dialog->rows().size(), 7U);
    // Rows 0 to 5 are the sources without a logbook. They cannot be ticked, so an import never
    // meets a row without a file.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_FALSE(dialog->check_box(i)->isEnabled());
        EXPECT_FALSE(dialog->check_box(i)->isChecked());
        EXPECT_EQ(dialog->status(i)->text(), "Not found");
        EXPECT_EQ(dialog->detail(i)->text(), "No known logbook location found");
    }
    // A row that found nothing says where it looked.
    const QString looked = dialog->detail(5)->toolTip();
    EXPECT_TRUE(looked.contains("Searched:\n")) << looked.toStdString();
    EXPECT_TRUE(looked.contains(QString::fromStdString(nimbulon::path_text(
        places_.home_dir / "Documents" / "X-Plane 11" / "Output" / "logbooks"))))
        << looked.toStdString();
    // A source that was found is ticked from the start, so importing needs no further click.
    EXPECT_TRUE(dialog->check_box(6)->isChecked());
    EXPECT_EQ(dialog->check_box(6)->text(), "X-Plane 12");
    EXPECT_EQ(dialog->status(6)->text(), "Import");
    EXPECT_EQ(dialog->detail(6)->text().toStdString(),
              nimbulon::path_text(xp / "X-Plane Pilot.txt"));

    dialog->check_box(6)->setChecked(false);
    // The status follows the tick: "Import" says what will happen, "Import possible" what could.
    EXPECT_EQ(dialog->status(6)->text(), "Import possible");
    dialog->import_selected();
    EXPECT_EQ(dialogs_.boxes.back(),
              (Box{"warning", "Import Logbooks", "No import source selected."}));
    // Searching again builds the rows anew and sets the tick that was taken away above.
    dialog->rescan();
    EXPECT_TRUE(dialog->check_box(6)->isChecked());

    // A Logbook.bin and a CSV file added by hand.
    dialogs_.next_file = root_ / "LOGBOOK.BIN";
    // This file is really written, since it will be read by the import; the CSV file below never
    // is.
    write_text(*dialogs_.next_file, std::string(50, '\0'));
    dialog->add_manual_file();
    EXPECT_EQ(dialogs_.boxes.back(), (Box{"open", "Select Simulator Logbook",
                                          "Logbook files (*.txt *.bin *.BIN);;All files (*.*)"}));
    dialogs_.next_file = root_ / "flights.csv";
    // The row is made from the path alone: no flights.csv exists, and yet it is listed and ticked.
    dialog->add_manual_file();
    ASSERT_EQ(dialog->rows().size(), 9U);
    // The number in the key is the row's index, 7 after the seven fixed rows. The parser follows
    // the ending, and ".BIN" in capitals is recognised too.
    EXPECT_EQ(dialog->rows()[7].key, "manual_7");
    EXPECT_EQ(dialog->rows()[7].name, "Manual: LOGBOOK.BIN");
    EXPECT_EQ(dialog->rows()[7].parser, "p3d_bin");
    EXPECT_EQ(dialog->rows()[7].short_label, "Prepar3D");
    EXPECT_EQ(dialog->rows()[8].key, "manual_8");
    // "pending" marks a kind of file that is listed but cannot be read yet. The import skips it
    // and names it in the closing message.
    EXPECT_EQ(dialog->rows()[8].parser, "pending");
    EXPECT_TRUE(dialog->check_box(8)->isChecked());

    dialog->import_selected();
    EXPECT_EQ(dialogs_.boxes.back(),
              (Box{"info", "Import Logbooks",
                   "Imported 3 logbook entries.\n\nSkipped for now:\nManual: flights.csv\n\n"
                   "These logbooks were detected, but reliable import is not supported yet."}));
    // The table already shows the new flights without a restart, and the dialog closes by itself
    // after an import that brought something.
    EXPECT_EQ(app.model()->rowCount(), 3);
    EXPECT_TRUE(wait_until([&app] { return app.import_dialog() == nullptr; }));

    app.import_logbooks();
    app.import_dialog()->import_selected();
    // The same logbook again brings flights that are all stored by now. Nothing was done, so the
    // dialog remains for another choice.
    EXPECT_EQ(dialogs_.boxes.back(), (Box{"info", "Import Logbooks", "No new flights to import."}));
    EXPECT_TRUE(app.import_dialog()->isVisible());  // stays open

    // A write that fails ends the import with an error box.
    fs::remove_all(layout_.logs_path);
    // A file where the logs folder should be makes each write of an entry fail, so the import ends
    // before the first one, hence the 0 in the message.
    write_text(layout_.logs_path, "in the way");
    fs::copy_file(kFixtures / "simlogs" / "X-Plane Pilot.txt", xp / "Other.txt");
    app.import_dialog()->import_selected();
    EXPECT_EQ(dialogs_.boxes.back().kind, "error");
    EXPECT_TRUE(
        dialogs_.boxes.back().text.starts_with("The import stopped after 0 logbook entries:\n\n"))
        << dialogs_.boxes.back().text;
    fs::remove(layout_.logs_path);
}

// A usual Proton path of 150 characters and a long file name: every status
// and the whole note are seen at the dialog's size without scrolling, the
// texts are shortened in the middle, and the whole of each is its tooltip.
TEST_F(LedaroActionsTest, TheImportDialogShowsLongPathsWithoutScrolling) {
    std::string proton =
        "/home/pilot/.local/share/Steam/steamapps/compatdata/2014780/pfx/drive_c/users/"
        "steamuser/Documents/X-Plane 12/Output/logbooks/";
    const std::string file_name = "X-Plane Pilot.txt";
    // Fills the path up to 150 characters with one folder name: the beginning has 125, the file
    // name 17 and the slash 1, which leaves 7 letters. The sizes are unsigned, so a longer
    // beginning would make this wrap around instead of going negative.
    proton += std::string(150 - proton.size() - file_name.size() - 1, 'p') + "/" + file_name;
    ASSERT_EQ(proton.size(), 150U);
    const std::string long_name = std::string(110, 'n') + ".txt";

    LedaroApp& app = start();
    app.import_logbooks();
    ImportDialog* dialog = app.import_dialog();
    ASSERT_NE(dialog, nullptr);
    // Neither file exists. The two rows take indexes 7, for the long path, and 8, for the long
    // name.
    dialogs_.next_file = nimbulon::path_from_text(proton);
    dialog->add_manual_file();
    dialogs_.next_file = root_ / long_name;
    dialog->add_manual_file();
    ASSERT_EQ(dialog->rows().size(), 9U);
    // Lets the event loop run so that the new rows are laid out; before that, positions and scroll
    // bars say nothing.
    ledaro_test::wait_ms(50);

    const QScrollArea* area = dialog->list_area();
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
    const QRect seen = area->viewport()->rect();
    // Moves the widget's rectangle into the coordinates of the visible area and asks that all of
    // it lies inside, so a widget cut off at an edge fails.
    auto in_sight = [&](const QWidget* w) {
        return seen.contains(QRect(w->mapTo(area->viewport(), QPoint(0, 0)), w->size()));
    };
    for (std::size_t i = 0; i < dialog->rows().size(); ++i) {
        SCOPED_TRACE(dialog->rows()[i].name);
        EXPECT_TRUE(in_sight(dialog->status(i)));
        // A label that is too narrow would still be in sight but would cut its text, so the width
        // is compared with what the text needs.
        EXPECT_GE(dialog->status(i)->width(), dialog->status(i)->sizeHint().width());
        EXPECT_TRUE(in_sight(dialog->check_box(i)));
        EXPECT_TRUE(in_sight(dialog->detail(i)));
    }
    EXPECT_TRUE(in_sight(dialog->note()));
    EXPECT_EQ(dialog->status(7)->text(), "Import");

    // The tooltip is set as rich text, so it is turned back into plain text to compare it with
    // what the user reads.
    const auto tooltip_text = [](const QWidget* w) {
        return QTextDocumentFragment::fromHtml(w->toolTip()).toPlainText().toStdString();
    };
    const ElidedLabel* path = dialog->detail(7);
    EXPECT_EQ(path->full_text().toStdString(), proton);
    // The character is the ellipsis. Together with the two checks below it shows that the cut is
    // in the middle: the start of the path and the file name, which tell files apart, both stay.
    EXPECT_TRUE(path->text().contains(QChar(0x2026))) << path->text().toStdString();
    EXPECT_TRUE(path->text().startsWith(QStringLiteral("/home/pilot/")));
    EXPECT_TRUE(path->text().endsWith(QStringLiteral("/X-Plane Pilot.txt")));
    EXPECT_EQ(tooltip_text(dialog->line(7)), proton);

    const ElidedCheckBox* name = dialog->check_box(8);
    EXPECT_EQ(name->full_text().toStdString(), "Manual: " + long_name);
    // The shortened caption is for display only; full_text() still gives the whole name.
    EXPECT_TRUE(name->text().contains(QChar(0x2026))) << name->text().toStdString();
    EXPECT_EQ(tooltip_text(name), "Manual: " + long_name);
    // The path shows as it is, never as markup.
    dialogs_.next_file = root_ / "<b>bold</b>.txt";
    dialog->add_manual_file();
    // If the tags were put into the tooltip as markup, turning it back to plain text would lose
    // them and the paths would differ. The slash in "</b>" also parts the path, so the whole path
    // is compared and not just a name.
    EXPECT_EQ(tooltip_text(dialog->line(9)), nimbulon::path_text(root_ / "<b>bold</b>.txt"));
    EXPECT_EQ(dialog->detail(9)->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace ledaro
