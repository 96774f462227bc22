/*
 * Lists the simulator logbooks found by the scan, plus files the user picked by hand, and imports
 * the ticked ones into the store. rescan() is the centre: it builds rows_ and, index for index,
 * the widgets in lines_, and import_selected() reads the ticks back through that pairing. Files
 * added by hand live in manual_rows_, because rows_ is replaced on each scan. The store and the
 * message boxes are reached through app_, which is also asked to reload after an import.
 */
#include "logbook/ui/import_dialog.h"

#include <fmt/format.h>

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/files.h"
#include "logbook/ui/elided_text.h"
#include "logbook/ui/ledaro_app.h"
#include "logbook/ui/ledaro_style.h"

namespace ledaro {

namespace {

// The colour given is for the text; the colours of the box are fixed. The disabled rule stands
// last, so it wins over the checked rule where both apply.
QString check_sheet(const char* colour) {
    return QStringLiteral(
               "QCheckBox { color: %1; background: transparent; spacing: 8px; }"
               "QCheckBox::indicator { width: 13px; height: 13px; border: 1px solid %2;"
               " background: %3; }"
               "QCheckBox::indicator:checked { background: %4; border-color: %4; }"
               "QCheckBox::indicator:disabled { background: %5; }")
        .arg(colour, BORDER, kButtonFace, BLUE, PANEL);
}

void set_status(QLabel* status, const char* text, const char* colour) {
    status->setText(QString::fromUtf8(text));
    status->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: transparent; border: none; }").arg(colour));
}

}  // namespace

ImportDialog::ImportDialog(LedaroApp& app) : QDialog(&app), app_(app) {
    setWindowTitle(QStringLiteral("Import Logbooks"));
    setModal(true);
    setMinimumSize(760, 760);
    resize(820, 820);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(BG));
    setPalette(p);
    setAutoFillBackground(true);
    _build();
    // The rows need the layout that _build() creates, so the scan comes second.
    rescan();
}

void ImportDialog::_build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("ledaroImportFrame"));
    // The rule names the frame, since a bare QFrame selector would also draw the border around the
    // labels inside, QLabel being a QFrame.
    frame->setStyleSheet(
        QStringLiteral("QFrame#ledaroImportFrame { background: %1; border: 1px solid %2; }")
            .arg(BG, BORDER));
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);

    auto* top = new QHBoxLayout();
    top->addWidget(coloured_label(frame, QStringLiteral("Import Existing Simulator Logbooks"), TEXT,
                                  ledaro_font(18, true)));
    top->addStretch(1);
    QPushButton* close_button =
        _header_button(frame, QStringLiteral("\u00D7"), [this] { reject(); });
    close_button->setFont(ledaro_font(14, true));
    top->addWidget(close_button);
    column->addLayout(top);
    column->addWidget(coloured_label(
        frame,
        QStringLiteral("Detected simulator logbooks can be selected for import. Grey entries "
                       "were not found on this computer."),
        MUTED, ledaro_font(10)));

    auto* scroll = new QScrollArea(frame);
    scroll_ = scroll;
    // The list takes the viewport's width, and that is what makes the long texts shorten.
    scroll->setWidgetResizable(true);
    // Rows fit the width: long paths are shortened, never scrolled to.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setObjectName(QStringLiteral("ledaroImportList"));
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea#ledaroImportList { background: %1; border: 1px solid %2; }")
            .arg(PANEL, BORDER) +
        scroll_bar_styles());
    list_ = new QWidget(scroll);
    list_->setObjectName(QStringLiteral("ledaroImportRows"));
    list_->setStyleSheet(QStringLiteral("QWidget#ledaroImportRows { background: %1; }").arg(PANEL));
    list_layout_ = new QVBoxLayout(list_);
    list_layout_->setContentsMargins(14, 12, 14, 12);
    list_layout_->setSpacing(4);
    // Set once the list has its layout, as QScrollArea requires; the area now owns the list.
    scroll->setWidget(list_);
    column->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout();
    QPushButton* rescan_button =
        _button(frame, QStringLiteral("\u27F3  RESCAN"), BLUE, [this] { rescan(); });
    QPushButton* add_button = _button(frame, QStringLiteral("\uFF0B  ADD MANUAL FILE"), TEXT,
                                      [this] { add_manual_file(); });
    QPushButton* import_button =
        _button(frame, QStringLiteral("IMPORT SELECTED"), GREEN, [this] { import_selected(); });
    for (QPushButton* b : {rescan_button, add_button, import_button}) {
        b->setFont(ledaro_font(9, true));
    }
    // Drawn symbols where the fonts may lack the characters.
    use_symbol(rescan_button, app_.asset_dir(), "reload", BLUE);
    use_symbol(add_button, app_.asset_dir(), "add", TEXT);
    buttons->addWidget(rescan_button);
    buttons->addWidget(add_button);
    buttons->addStretch(1);
    buttons->addWidget(import_button);
    column->addLayout(buttons);
}

// Clears the list and builds it again from a new scan. Ticks are not carried over: each detected
// row comes back ticked, including one the user had unticked.
void ImportDialog::rescan() {
    // takeAt() hands over the item but not its widget, so the two are freed separately. Spacings
    // and the stretch are items without a widget. The old widgets, the note below the rows among
    // them, live on until the event loop runs again.
    while (QLayoutItem* item = list_layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->deleteLater();
        }
        delete item;
    }
    lines_.clear();
    rows_ = scan_sim_logbooks(app_.discovery_probe());
    rows_.insert(rows_.end(), manual_rows_.begin(), manual_rows_.end());

    for (const ImportRow& row : rows_) {
        auto* line = new QWidget(list_);
        auto* grid = new QVBoxLayout(line);
        grid->setContentsMargins(0, 4, 0, 4);
        grid->setSpacing(2);
        auto* top = new QHBoxLayout();
        auto* check = new ElidedCheckBox(qtext(row.name), line);
        check->setFont(ledaro_font(11, true));
        // A row that was not detected can be seen but not ticked, so it cannot reach the import.
        check->setChecked(row.detected);
        check->setEnabled(row.detected);
        check->setStyleSheet(check_sheet(row.detected ? TEXT : MUTED));
        auto* status = coloured_label(line, {}, MUTED, ledaro_font(10, true));
        if (row.detected) {
            set_status(status, "Import", GREEN);
        } else {
            set_status(status, "Not found", MUTED);
        }
        // Connected after the first setChecked(), so the texts above stand until the box is
        // toggled. With the label as context, the connection ends when the label is deleted.
        connect(check, &QCheckBox::toggled, status, [status](bool on) {
            if (on) {
                set_status(status, "Import", GREEN);
            } else {
                set_status(status, "Import possible", YELLOW);
            }
        });
        top->addWidget(check);
        top->addStretch(1);
        top->addSpacing(12);
        top->addWidget(status);
        grid->addLayout(top);

        std::string detail_text = "No known logbook location found";
        if (!row.files.empty()) {
            // Three files show as the first path followed by "(+2 more)"; the row still carries
            // all three.
            detail_text = nimbulon::path_text(row.files.front());
            if (row.files.size() > 1) {
                detail_text += fmt::format("  (+{} more)", row.files.size() - 1);
            }
        }
        auto* detail = new ElidedLabel(qtext(detail_text), line);
        colour_label(detail, MUTED, ledaro_font(8));
        if (row.files.empty() && !row.searched.empty()) {
            // Where the search looked, so a pilot sees why nothing was found.
            std::string places = "Searched:";
            for (const fs::path& place : row.searched) {
                places += '\n';
                places += nimbulon::path_text(place);
            }
            // Replaces the tooltip set by the constructor, which would only repeat the text shown.
            detail->setToolTip(plain_tooltip(qtext(places)));
        }
        detail->setContentsMargins(28, 0, 0, 0);
        grid->addWidget(detail);
        // The whole path, wherever the row is pointed at.
        line->setToolTip(detail->toolTip());
        list_layout_->addWidget(line);
        // One line per row, in the same order; import_selected() depends on it.
        lines_.push_back({line, check, status, detail});
    }
    // Part of the list, so the next rescan deletes it and it is made anew here.
    note_ = coloured_label(list_,
                           QStringLiteral("Note: X-Plane and Prepar3D import is active. MSFS "
                                          "2020/2024 is shown but disabled because the local "
                                          "logbook is not reliably readable."),
                           YELLOW, ledaro_font(9));
    note_->setWordWrap(true);
    list_layout_->addSpacing(8);
    list_layout_->addWidget(note_);
    // Takes up the spare height, so that a few rows stay together at the top.
    list_layout_->addStretch(1);
}

void ImportDialog::add_manual_file() {
    const std::optional<fs::path> file = app_.dialogs().open_file(
        this, QStringLiteral("Select Simulator Logbook"),
        QStringLiteral("Logbook files (*.txt *.bin *.BIN);;All files (*.*)"));
    if (!file) {
        return;
    }
    const ManualSource source = manual_source_for(*file);
    ImportRow row;
    // rows_ holds scanned and manual rows together: with five listed, the key is manual_5.
    row.key = fmt::format("manual_{}", rows_.size());
    row.name = "Manual: " + nimbulon::path_text(file->filename());
    row.short_label = source.label;
    row.parser = source.parser;
    row.files = {*file};
    // Makes the rescan below show the row enabled and ticked.
    row.detected = true;
    manual_rows_.push_back(std::move(row));
    rescan();
}

void ImportDialog::import_selected() {
    const QString title = QStringLiteral("Import Logbooks");
    std::vector<ImportRow> selected;
    for (std::size_t i = 0; i < rows_.size() && i < lines_.size(); ++i) {
        if (lines_[i].check->isChecked()) {
            selected.push_back(rows_[i]);
        }
    }
    if (selected.empty()) {
        app_.dialogs().warning(this, title, QStringLiteral("No import source selected."));
        return;
    }
    const ImportResult result = import_rows(app_.store(), selected);
    // Done before the error is looked at, because a stopped import may have written entries that
    // the logbook should show.
    run_guarded("reload after import", [this] { app_.reload(); });
    if (result.error) {
        // What was written before the failure stays; the user learns both.
        app_.dialogs().error(this, title,
                             qtext(fmt::format("The import stopped after {} logbook entries:\n\n{}",
                                               result.written, *result.error)));
        return;
    }
    const QString text = qtext(import_message(result));
    if (result.written > 0) {
        // Closes first, so the message belongs to the main window instead of a hidden dialog. With
        // nothing written the dialog stays open for another choice.
        accept();
        app_.dialogs().information(&app_, title, text);
    } else {
        app_.dialogs().information(this, title, text);
    }
}

}  // namespace ledaro
