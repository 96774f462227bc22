// The logbook window's popups (flight details, pilot highlights) and its
// actions on entries and files (import dialog, export, open, edit, delete,
// settings).
#include <fmt/format.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/files.h"
#include "logbook/entry.h"
#include "logbook/entry_actions.h"
#include "logbook/highlights.h"
#include "logbook/ui/import_dialog.h"
#include "logbook/ui/ledaro_app.h"
#include "logbook/ui/ledaro_style.h"
#include "logbook/ui/wrapped_text.h"

namespace ledaro {

namespace {

// Detail values wrap at this width, in pixels.
constexpr int kDetailValueWidth = 390;

// The style rule names this one frame through its object name. A bare QFrame rule would also match
// the labels inside, since QLabel derives from QFrame, and would draw a border round each of them.
QFrame* outlined(QWidget* parent, const char* name, const char* face) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; }")
                             .arg(QString::fromLatin1(name), face, BORDER));
    return frame;
}

// Estimates a width from the font's "0", so a label column follows the font's real size. With a
// digit 7 pixels wide, 16 characters come to 112 pixels.
int char_width(const QFont& font, int chars) {
    return QFontMetrics(font).horizontalAdvance(QLatin1Char('0')) * chars;
}

// A borderless popup of the main window with its framed content, a header
// that drags it and a "×" that closes it. Returns the content's column.
QVBoxLayout* popup_frame(QWidget* popup, QWidget* main_window, const QString& title) {
    // Closing the popup also destroys it. The QPointer slots that hold the popups then go back to
    // null by themselves, and details_or_window() relies on that.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setWindowTitle(title);
    auto* outer = new QVBoxLayout(popup);
    // No margin here, so the frame's outline is the visible edge of the borderless popup; the
    // inner column keeps the content away from it.
    outer->setContentsMargins(0, 0, 0, 0);
    QFrame* frame = outlined(popup, "ledaroPopupFrame", BG);
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(18, 12, 18, 16);
    column->setSpacing(10);

    auto* header = new QWidget(frame);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(coloured_label(header, title, TEXT, ledaro_font(18, true)));
    row->addStretch(1);
    // The lambda keeps a bare pointer to the popup. The button is a descendant of that popup and
    // dies with it, so a click can't reach a popup that is gone.
    QPushButton* close =
        _header_button(header, QStringLiteral("\u00D7"), [popup] { popup->close(); });
    close->setFont(ledaro_font(14, true));
    row->addWidget(close);
    column->addWidget(header);
    _make_popup_borderless(popup, main_window, header);
    return column;
}

// Closes the open popup of that kind and opens a new one in its place, at
// its size; returns the new popup's content column.
QVBoxLayout* replace_popup(QPointer<QWidget>& slot, QWidget* main_window, const QString& title,
                           int width, int height) {
    // The slot is pointed at the new popup straight after this close. The old widget may be
    // destroyed later, from the event loop, without the slot being cleared by it.
    if (slot) {
        slot->close();
    }
    auto* popup = new QWidget;
    slot = popup;
    QVBoxLayout* column = popup_frame(popup, main_window, title);
    // Sizes and places the popup while it is still empty. The callers fill the returned column
    // afterwards and call _raise_popup() last, once the content is in.
    _center_window(popup, width, height);
    return column;
}

}  // namespace

// A probe handed in through the options takes precedence over the system's own. The result is a
// reference, so whatever the options point to has to live as long as the discovery uses it.
const DiscoveryProbe& LedaroApp::discovery_probe() const {
    return options_.discovery_probe ? *options_.discovery_probe : system_discovery_probe();
}

// Null before the first import and again after the dialog has been closed, because the dialog
// deletes itself and the QPointer notices.
ImportDialog* LedaroApp::import_dialog() const {
    return import_dialog_.data();
}

// Collects the rows that pass the filters, in table order. The pointers lead into flights_ and
// hold no copies, so use them before the list is next replaced, as reload() does.
std::vector<const Json*> LedaroApp::visible_entries() const {
    std::vector<const Json*> out;
    out.reserve(flights_.visible_count());
    for (std::size_t i = 0; i < flights_.visible_count(); ++i) {
        out.push_back(&flights_.visible_entry(i));
    }
    return out;
}

// --- popups ----------------------------------------------------------------

void LedaroApp::show_details() {
    // Checked before replace_popup(), so with nothing selected a details popup that is already
    // open stays as it is.
    const Json* entry = selected();
    if (!entry) {
        dialogs_->information(this, QStringLiteral("Details"),
                              QStringLiteral("No flight selected."));
        return;
    }
    QVBoxLayout* column =
        replace_popup(details_popup_, this, QStringLiteral("Flight Details"), 700, 660);
    // Read from the slot after replace_popup() has put the new popup there; before that call it
    // would be the old one or null.
    QWidget* popup = details_popup_;

    QFrame* route = outlined(popup, "ledaroDetailsRoute", PANEL);
    auto* route_column = new QVBoxLayout(route);
    route_column->setContentsMargins(16, 12, 16, 12);
    route_column->addWidget(
        coloured_label(route, qtext(details_route(*entry)), BLUE, ledaro_font(22, true)));
    route_column->addWidget(
        coloured_label(route, qtext(details_subtitle(*entry)), MUTED, ledaro_font(10, true)));
    column->addWidget(route);

    QFrame* info = outlined(popup, "ledaroDetailsInfo", PANEL);
    auto* info_column = new QVBoxLayout(info);
    info_column->setContentsMargins(16, 12, 16, 12);
    info_column->setSpacing(6);
    for (const PopupRow& row : details_rows(*entry)) {
        auto* line = new QHBoxLayout();
        QLabel* label =
            coloured_label(info, qtext(row.label).toUpper(), MUTED, ledaro_font(8, true));
        // Every label gets the same width, 16 digits of its own font, so the values of all rows
        // start at the same x position.
        label->setFixedWidth(char_width(label->font(), 16));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* value =
            new WrappedText(qtext(row.value), kDetailValueWidth, ledaro_font(10), TEXT, info);
        line->setAlignment(Qt::AlignTop);
        line->addWidget(label);
        line->addWidget(value);
        line->addStretch(1);
        info_column->addLayout(line);
    }
    // The stretch factor gives this panel the popup's spare height, which keeps the button row at
    // the bottom even for an entry with few rows.
    column->addWidget(info, 1);

    auto* actions = new QHBoxLayout();
    actions->addWidget(
        _button(popup, QStringLiteral("OPEN RECORDING"), BLUE, [this] { open_recording(); }));
    actions->addWidget(
        _button(popup, QStringLiteral("EDIT ENTRY"), BLUE, [this] { edit_entry(); }));
    actions->addWidget(
        _button(popup, QStringLiteral("DELETE ENTRY"), RED, [this] { delete_entry(); }));
    actions->addStretch(1);
    actions->addWidget(_button(popup, QStringLiteral("CLOSE"), TEXT, [popup] { popup->close(); }));
    column->addLayout(actions);
    _raise_popup(popup);
}

void LedaroApp::show_pilot_highlights() {
    // The statistics take two lists: the flights the filters let through and the whole logbook.
    // Without a result there is a message and no popup, and an open highlights popup isn't closed.
    std::vector<const Json*> all;
    for (const Json& e : flights_.entries()) {
        all.push_back(&e);
    }
    const std::optional<HighlightStats> stats = _highlight_stats(visible_entries(), all);
    if (!stats) {
        dialogs_->information(this, QStringLiteral("Pilot Highlights"),
                              QStringLiteral("No flights available."));
        return;
    }
    QVBoxLayout* column =
        replace_popup(highlights_popup_, this, QStringLiteral("Pilot Highlights"), 700, 760);
    QWidget* popup = highlights_popup_;
    column->addWidget(
        coloured_label(popup, qtext(highlights_subtitle(*stats)), MUTED, ledaro_font(10)));

    for (const HighlightPanel& panel : highlight_panels(*stats)) {
        QFrame* frame = outlined(popup, "ledaroHighlightPanel", PANEL);
        auto* panel_column = new QVBoxLayout(frame);
        panel_column->setContentsMargins(16, 10, 16, 10);
        panel_column->setSpacing(6);
        panel_column->addWidget(
            coloured_label(frame, qtext(panel.title), BLUE, ledaro_font(10, true)));
        for (const PopupRow& row : panel.rows) {
            auto* line = new QHBoxLayout();
            QLabel* label =
                coloured_label(frame, qtext(row.label).toUpper(), MUTED, ledaro_font(8, true));
            label->setFixedWidth(char_width(label->font(), 24));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            auto* values = new QVBoxLayout();
            values->setSpacing(0);
            values->addWidget(coloured_label(frame, qtext(row.value), TEXT, ledaro_font(10, true)));
            // The second line is optional. A row without one gets no empty label, which would
            // otherwise add blank height below the value.
            if (!row.second.empty()) {
                values->addWidget(coloured_label(frame, qtext(row.second), MUTED, ledaro_font(9)));
            }
            line->setAlignment(Qt::AlignTop);
            line->addWidget(label);
            line->addLayout(values, 1);
            panel_column->addLayout(line);
        }
        column->addWidget(frame);
    }
    // The spare height goes below the last panel, so the panels stay together at the top and the
    // CLOSE button sits at the bottom.
    column->addStretch(1);
    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    actions->addWidget(_button(popup, QStringLiteral("CLOSE"), TEXT, [popup] { popup->close(); }));
    column->addLayout(actions);
    _raise_popup(popup);
}

// --- actions ---------------------------------------------------------------

void LedaroApp::import_logbooks() {
    // An open dialog is closed and a new one built, so the button starts from a fresh dialog and
    // not from earlier check marks. The dialog is shown with show() and doesn't block the main
    // window.
    if (import_dialog_) {
        import_dialog_->close();
    }
    import_dialog_ = new ImportDialog(*this);
    import_dialog_->setAttribute(Qt::WA_DeleteOnClose);
    import_dialog_->show();
    import_dialog_->raise();
    import_dialog_->activateWindow();
}

void LedaroApp::export_logbook() {
    const QString title = QStringLiteral("Export");
    // The export covers the visible rows, not the whole logbook: with 200 flights stored and a
    // filter that leaves 12, the file gets 12.
    const std::vector<const Json*> entries = visible_entries();
    if (entries.empty()) {
        dialogs_->warning(this, title, QStringLiteral("Keine Logbook-Eintraege vorhanden."));
        return;
    }
    std::error_code ec;
    // A failure is kept in ec and not raised. The file dialog still opens, and the user can choose
    // another folder.
    std::filesystem::create_directories(layout_.exports_path, ec);
    const std::optional<std::filesystem::path> file =
        dialogs_->save_file(this, QStringLiteral("Export Logbook"), layout_.exports_path,
                            QStringLiteral("csv"), QStringLiteral("CSV (*.csv);;JSON (*.json)"));
    // No path means that the user cancelled, which ends the export without a message.
    if (!file) {
        return;
    }
    // The success message further down is reached only when write_export() returned without
    // throwing. A failure shows the exception's text and ends the action.
    try {
        write_export(*file, entries);
    } catch (const std::exception& error) {
        dialogs_->error(this, title, QString::fromUtf8(error.what()));
        return;
    }
    dialogs_->information(this, title, QStringLiteral("Logbook exportiert."));
}

// The window that messages should belong to: the details popup while there is one, so that they
// open over it, otherwise the main window.
QWidget* LedaroApp::details_or_window() {
    return details_popup_ ? details_popup_.data() : this;
}

// The "from" widget matters only for the warning, as its parent; a file that can be opened goes
// straight to the default application.
void LedaroApp::open_file_of(QWidget* from, const QString& title,
                             const std::filesystem::path& file) {
    // Only an existing regular file goes to the opener, as one argument.
    if (openable_file(file)) {
        dialogs_->open_with_default_app(file);
        return;
    }
    dialogs_->warning(from, title,
                      QStringLiteral("Datei nicht gefunden:\n") + qtext(nimbulon::path_text(file)));
}

void LedaroApp::open_recording() {
    QWidget* from = details_or_window();
    // No selected entry and an entry without a linked track both end as nullopt here and share one
    // message. Whether the track file still exists is left to open_file_of().
    const Json* entry = selected();
    const std::optional<std::filesystem::path> track =
        entry ? linked_track_path(*entry, layout_.logs_path) : std::nullopt;
    if (!track) {
        dialogs_->information(from, QStringLiteral("Open Recording"),
                              QStringLiteral("Dieser Eintrag hat kein verknuepftes Recording."));
        return;
    }
    open_file_of(from, QStringLiteral("Open Recording"), *track);
}

void LedaroApp::edit_entry() {
    QWidget* from = details_or_window();
    const Json* entry = selected();
    // An empty path covers both no selection and an entry whose "_path" gives no text. The entry
    // itself isn't edited here: its log file is opened in the default application, and a later
    // reload() brings changes into the table.
    const std::string path = entry ? value_text(_val(*entry, {"_path"})) : std::string();
    if (path.empty()) {
        dialogs_->information(from, QStringLiteral("Edit Entry"),
                              QStringLiteral("Dieser Eintrag hat keine gespeicherte Log-Datei."));
        return;
    }
    open_file_of(from, QStringLiteral("Edit Entry"), nimbulon::path_from_text(path));
}

void LedaroApp::delete_selected_entries() {
    delete_entries_from(this);
}

// Works on copies of the entries, since reload() replaces the list they came from. The rows
// selected in the table come first; the single remembered entry is used when the table gives none.
// With rows 2 and 5 selected, the question speaks of 2 entries and both are deleted.
void LedaroApp::delete_entries_from(QWidget* from) {
    std::vector<Json> entries = _selected_entries();
    if (entries.empty()) {
        if (const Json* entry = selected()) {
            entries.push_back(*entry);
        }
    }
    if (entries.empty()) {
        return;
    }
    const QString title = QStringLiteral("Delete Entry");
    const QString question =
        entries.size() == 1
            ? QStringLiteral("Diesen Logbook-Eintrag wirklich loeschen?")
            : qtext(fmt::format("Diese {} Logbook-Eintraege wirklich loeschen?", entries.size()));
    // Nothing has been touched up to here, so a "no" leaves the store and the table as they were.
    if (!dialogs_->ask_yes_no(from, title, question)) {
        return;
    }
    const std::vector<std::string> failures = delete_entries(*store_, entries);
    // Runs whether or not all deletions worked and before any error is shown, so the table behind
    // the message already lists what is left.
    reload();
    if (!failures.empty()) {
        std::string text = "Nicht alle Eintraege konnten geloescht werden:\n";
        for (const std::string& failure : failures) {
            text += "\n" + failure;
        }
        dialogs_->error(from, title, qtext(text));
    }
}

void LedaroApp::delete_entry() {
    delete_entries_from(details_or_window());
}

void LedaroApp::show_settings() {
    // Shows where the data lies and changes nothing; the paths come from the layout the window was
    // started with.
    const std::string text = fmt::format(
        "User folder:\n{}\n\nLog folder:\n{}\n\nFlight folder:\n{}\n\nDatabase:\n{}",
        nimbulon::path_text(layout_.user_root), nimbulon::path_text(layout_.logs_path),
        nimbulon::path_text(layout_.flights_path), nimbulon::path_text(layout_.database_path));
    dialogs_->information(this, QStringLiteral("Settings"), qtext(text));
}

}  // namespace ledaro
