/*
 * Builds the frameless logbook window and keeps its table, filters, summary and screen placement
 * in step. The constructor picks the services, opens the store, builds the widgets, loads the
 * entries and places the window, in that order, since later steps use what earlier ones made.
 * Entries travel from store_ into flights_ through reload(), then through apply_filters() to the
 * table and the summary cards. selected_row_ indexes the visible rows and feeds the actions on an
 * entry. placement_ keeps the rectangle to restore, while maximized_ says whether the window fills
 * the work area at present.
 */
#include "logbook/ui/ledaro_app.h"

#include <fmt/format.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <string>

#include "common/console.h"
#include "logbook/track_import.h"
#include "logbook/ui/filter_combo.h"
#include "logbook/ui/flight_table_model.h"
#include "logbook/ui/ledaro_style.h"
#include "platform/folders.h"

namespace ledaro {

namespace {

// Shown whenever no row is visible, so also when the filters or the search text hide every flight
// of a filled logbook.
constexpr const char* kEmptyStateText = "import logbooks or track flights to see them here";

// A 1-pixel BORDER line, across (horizontal) or upright.
QFrame* border_line(QWidget* parent, bool horizontal) {
    auto* line = new QFrame(parent);
    line->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; }").arg(BORDER));
    if (horizontal) {
        line->setFixedHeight(1);
    } else {
        line->setFixedWidth(1);
    }
    return line;
}

// A PANEL strip with a 1-pixel BORDER outline.
QFrame* panel_strip(QWidget* parent, const char* name) {
    auto* strip = new QFrame(parent);
    strip->setObjectName(QString::fromLatin1(name));
    // The rule is tied to the object name so that the labels inside, which are QFrames too, don't
    // get the outline as well.
    strip->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; }")
                             .arg(QString::fromLatin1(name), PANEL, BORDER));
    return strip;
}

// One summary card: what stands beside the figure and below it. The figure itself comes later from
// update_summary().
struct CardSpec {
    const char* glyph;   // shown when the symbol image is missing
    const char* symbol;  // "symbol_<name>.png" of the assets
    const char* caption;
};
// The order is shared with update_summary(), which fills the labels by index from its own array.
// Moving or adding a card here means the same change there, and summary_labels_ needs a slot for
// each card.
constexpr CardSpec kCards[] = {
    {"\u2708", "flights", "FLIGHTS"},        {"\u25F7", "total_time", "TOTAL TIME"},
    {"\u25C9", "airports", "AIRPORTS"},      {"\U0001F6E9", "aircraft", "AIRCRAFT"},
    {"\u25B0", "distance", "DISTANCE (NM)"}, {"\u25A3", "period", "PERIOD"},
};

// Table rows, in pixels.
constexpr int kRowHeight = 38;

// Card symbols are as tall as the 18-point glyph they stand for.
constexpr int kCardSymbolPixels = 24;

}  // namespace

// layout_ and asset_dir_ read options_, not the parameter, which has been moved from by then.
// Members are initialised in the order of their declaration, so options_ has to be declared before
// both.
LedaroApp::LedaroApp(LedaroOptions options)
    : QWidget(nullptr),
      options_(std::move(options)),
      layout_(options_.layout.value_or(ombrix_paths::paths())),
      asset_dir_(options_.asset_dir.value_or(nimbulon::platform::program_dir() / "assets")) {
    setWindowTitle(qtext(APP_NAME) + QStringLiteral(" v") + qtext(APP_VERSION));
    _load_window_placement();

    setMinimumSize(kMinWindowWidth, kMinWindowHeight);
    QPalette window_palette = palette();
    window_palette.setColor(QPalette::Window, QColor(BG));
    setPalette(window_palette);
    setAutoFillBackground(true);
    _set_window_icons();
    setWindowFlag(Qt::FramelessWindowHint, true);

    // A window system given in the options is borrowed and must outlive this window; otherwise one
    // is made and owned here. Off X11 the null implementation steps in, so bring_to_front() can
    // use the pointer without a check.
    window_system_ = options_.window_system;
    if (!window_system_) {
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            own_window_system_ = nimbulon::platform::make_window_system();
        } else {
            own_window_system_ = std::make_unique<nimbulon::platform::NullWindowSystem>();
        }
        window_system_ = own_window_system_.get();
    }

    // The same scheme as for the window system: borrowed from the options if given, otherwise
    // owned. From here on dialogs_ is set.
    dialogs_ = options_.dialogs;
    if (!dialogs_) {
        own_dialogs_ = std::make_unique<QtDialogs>();
        dialogs_ = own_dialogs_.get();
    }

    // The store has to exist before reload(), which loads from it, and the widgets before reload()
    // too, because it fills the combos, the table and the cards.
    store_ = std::make_unique<LogStore>(layout_, options_.distances, options_.clock);
    setStyleSheet(_build_styles());
    _build_ui();
    reload();

    // Placed before the first show, so the window never appears elsewhere
    // first.
    _apply_initial_window_placement();
    if (store_->folder_problem()) {
        // Nothing is written while the folders cannot be used; the import
        // button says why when asked.
        return;
    }
    // Runs from the event loop, after the constructor has returned, so the window needn't wait for
    // the import to be built. With the window as context, the timer is dropped if the window is
    // destroyed first.
    QTimer::singleShot(250, this, [this] {
        run_guarded("start-up import", [this] { auto_import_tracked_flights_on_startup(); });
    });
}

LedaroApp::~LedaroApp() = default;

// --- placement -------------------------------------------------------------

void LedaroApp::_load_window_placement() {
    // The qualifier is needed: inside the class the bare name finds this member function, which
    // hides the free function of the same name.
    placement_ = ledaro::_load_window_placement(_read_logbook_config(layout_));
    maximized_ = placement_.maximized;
}

void LedaroApp::_apply_initial_window_placement() {
    const ScreenRect r = initial_window_geometry(placement_, _screen_workarea());
    setGeometry(r.left, r.top, r.width, r.height);
    _update_max_button();
}

// Maximising is done by geometry alone, without Qt's maximised state, so isMaximized() doesn't
// tell; maximized_ does.
void LedaroApp::_set_maximized_geometry() {
    const ScreenRect r = _screen_workarea();
    setGeometry(r.left, r.top, r.width, r.height);
}

void LedaroApp::_update_max_button() {
    // There is no button until build_header() has run.
    if (max_button_) {
        max_button_->setText(maximized_ ? QStringLiteral("\u2750") : QStringLiteral("\u25A1"));
    }
}

void LedaroApp::take_current_geometry() {
    // Call this only while the window isn't maximised. The work area would otherwise overwrite the
    // rectangle that toggle_maximize() goes back to.
    const QRect g = geometry();
    placement_.x = g.x();
    placement_.y = g.y();
    placement_.width = g.width();
    placement_.height = g.height();
}

void LedaroApp::_save_window_placement() {
    if (store_->folder_problem()) {
        return;  // a session that cannot use its folders leaves every file alone
    }
    // A maximised window saves its earlier rectangle along with the flag. Maximised from 1200 x
    // 800 at (100, 50), it stores just those numbers and maximized = true, so the next session
    // still knows the size to go back to.
    if (!maximized_) {
        take_current_geometry();
    }
    WindowPlacement saved = placement_;
    saved.maximized = maximized_;
    // Only the placement keys: the file is read afresh under its lock.
    nimbulon::IniDocument cfg;
    store_window_placement(cfg, saved);
    try {
        _write_logbook_config(cfg, layout_);
    } catch (const std::exception&) {
        // The placement is lost; an unreadable config.ini stays as it is.
    }
}

void LedaroApp::toggle_maximize() {
    // The two branches mirror each other around placement_. On the way up the geometry is taken
    // before the window grows, as geometry() would return the work area afterwards; on the way
    // down it is read back. The result is saved at once and not just on closing.
    if (maximized_) {
        maximized_ = false;
        const ScreenRect r = restored_window_geometry(placement_);
        setGeometry(r.left, r.top, r.width, r.height);
    } else {
        take_current_geometry();
        maximized_ = true;
        _set_maximized_geometry();
    }
    _update_max_button();
    _save_window_placement();
}

void LedaroApp::minimize_window() {
    // A second click before the check below has run would start another timer and another change
    // of frame, so it is ignored.
    if (minimize_pending_) {
        return;
    }
    minimize_pending_ = true;
    // Set before the window is minimised, so that changeEvent() is ready to put the frameless look
    // back when the window returns.
    watching_restore_ = true;
    // Minimised with its system frame, so the taskbar shows it as usual.
    set_frameless(false);
    showMinimized();
    // A window system may refuse (a bare X server has no one to minimise
    // to): the window is then still on screen, and is hidden for a moment
    // instead.
    QTimer::singleShot(kMinimizeCheckMs, this, [this] {
        run_guarded("minimise", [this] {
            minimize_pending_ = false;
            // Two cases need no fallback: the window has already come back, where changeEvent()
            // cleared the flag, or it really is minimised and no longer exposed.
            if (!watching_restore_ || !minimize_refused()) {
                return;
            }
            // Cleared before the state changes below; otherwise changeEvent() would take that
            // change for a normal restore and schedule a second one.
            watching_restore_ = false;
            setWindowState(windowState() & ~Qt::WindowMinimized);
            set_frameless(true);
            hide();
            QTimer::singleShot(kHiddenInsteadMs, this, [this] {
                run_guarded("show again", [this] {
                    show();
                    _apply_initial_window_placement();
                });
            });
        });
    });
}

bool LedaroApp::minimize_refused() const {
    // Visible alone isn't enough, as Qt counts a minimised window as visible too; being exposed
    // means it is still on screen. The handle is null until the native window exists.
    const QWindow* native = windowHandle();
    return isVisible() && native != nullptr && native->isExposed();
}

void LedaroApp::set_frameless(bool frameless) {
    // Setting the flag hides the window even if its value stays the same, so an unchanged value
    // returns early and spares a flicker.
    if (windowFlags().testFlag(Qt::FramelessWindowHint) == frameless) {
        return;
    }
    // Both are read before the flag changes, because the window is hidden afterwards and
    // isVisible() would be false. A window that was hidden before stays hidden.
    const bool shown = isVisible();
    const Qt::WindowStates state = windowState();
    setWindowFlag(Qt::FramelessWindowHint, frameless);  // hides a shown window
    if (shown) {
        setWindowState(state);
        show();
    }
}

void LedaroApp::changeEvent(QEvent* event) {
    // Catches the way back from minimised: the event holds the old state, the widget the new one.
    // watching_restore_ limits this to a minimise begun by minimize_window(), which is where the
    // system frame was put on and has to come off again.
    if (event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool was_minimized = change->oldState() & Qt::WindowMinimized;
        if (was_minimized && !isMinimized() && watching_restore_) {
            watching_restore_ = false;
            // Not while Qt is still delivering the change.
            QTimer::singleShot(0, this, [this] {
                run_guarded("restore", [this] {
                    set_frameless(true);
                    _apply_initial_window_placement();
                });
            });
        }
    }
    QWidget::changeEvent(event);
}

void LedaroApp::bring_to_front() {
    // Remembered before the state is cleared, as the window system is told below how the window
    // was found, not how it is now.
    const bool minimized = isMinimized();
    if (minimized) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
    // Qt asks with the time of its last input event, which the desktop may
    // refuse in favour of a window focused later; the window system asks as
    // a pager does, which it honours.
    nimbulon::platform::TopLevelWindow self;
    // winId() creates the native window if there is none yet, so the identifier is valid for the
    // call that follows.
    self.id = static_cast<std::uint64_t>(winId());
    self.title = windowTitle().toStdString();
    self.visible = true;
    self.minimized = minimized;
    window_system_->bring_to_front(self);
}

void LedaroApp::close_app() {
    // Goes through Qt's close, so the header's button takes the same path as a close from the
    // desktop and closeEvent() saves the placement.
    close();
}

void LedaroApp::closeEvent(QCloseEvent* event) {
    // Close events can arrive more than once; the placement is saved on the first. The event is
    // accepted each time, so nothing here holds the window open.
    if (!closed_) {
        closed_ = true;
        run_guarded("save window placement", [this] { _save_window_placement(); });
    }
    event->accept();
}

void LedaroApp::_start_drag(QPoint pointer_in_window) {
    // A maximised window can't be dragged. Without a start point _drag() ignores the moves that
    // follow.
    if (maximized_) {
        return;
    }
    drag_start_ = pointer_in_window;
}

void LedaroApp::_drag(QPoint pointer_global) {
    if (maximized_ || !drag_start_) {
        return;
    }
    // The start point is the pointer's offset from the window's corner. Pressed at (540, 220) with
    // the window at (500, 200), the offset is (40, 20); with the pointer at (600, 300) the window
    // moves to (560, 280). placement_ follows, so a later restore uses the new position.
    const QPoint to = pointer_global - *drag_start_;
    move(to);
    placement_.x = to.x();
    placement_.y = to.y();
}

bool LedaroApp::eventFilter(QObject* watched, QEvent* event) {
    // Set inside the guarded lambda, which can't return a value for the filter. It stays false for
    // the header's mouse events, so they are still delivered to the header itself.
    bool handled = false;
    run_guarded("window event", [&] {
        if (watched == header_) {
            if (event->type() == QEvent::MouseButtonPress) {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() == Qt::LeftButton) {
                    // Measured from the frame's corner, because move() positions a top-level
                    // window by its frame.
                    _start_drag(mouse->globalPosition().toPoint() - frameGeometry().topLeft());
                }
            } else if (event->type() == QEvent::MouseMove) {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                // Uses buttons(), the set held down, because button() is NoButton for a move
                // event.
                if (mouse->buttons() & Qt::LeftButton) {
                    _drag(mouse->globalPosition().toPoint());
                }
            } else if (event->type() == QEvent::MouseButtonRelease) {
                drag_start_.reset();
            }
        } else if (watched == table_ && event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
                select_all_entries();
                handled = true;  // not the view's own select-all
            } else if (key->key() == Qt::Key_Delete) {
                delete_selected_entries();
                handled = true;
            }
        } else if (table_ && watched == table_->viewport() && event->type() == QEvent::Resize) {
            // The empty-state label lies over the viewport and belongs to no layout, so nothing
            // else resizes it.
            place_empty_state();
        }
    });
    return handled || QWidget::eventFilter(watched, event);
}

// --- imports ---------------------------------------------------------------

void LedaroApp::auto_import_tracked_flights_on_startup() {
    // The quiet counterpart of import_tracked_flights(): a failure goes to the console, and no
    // dialog interrupts the start. The table is reloaded only for a count above 0, because a
    // reload moves the selection back to the first row.
    try {
        startup_imported_ = auto_import_new_tracked_flights(*store_).first;
    } catch (const std::exception& error) {
        startup_imported_ = 0;
        nimbulon::console_error_line(std::string("Ledaro: start-up import: ") + error.what());
    }
    if (startup_imported_ > 0) {
        reload();
    }
}

void LedaroApp::import_tracked_flights() {
    const QString title = QStringLiteral("Import Tracked Flights");
    std::size_t written = 0;
    try {
        written = import_tracked_flights_to_store(*store_);
    } catch (const std::exception& error) {
        // Ends the action; what was written before the failure stays.
        nimbulon::console_error_line(std::string("Ledaro: import: ") + error.what());
        // Reloaded before the error is shown, so the table already lists the flights that were
        // stored before the failure.
        reload();
        dialogs_->error(
            this, title,
            qtext(fmt::format("The import of tracked flights failed:\n\n{}", error.what())));
        return;
    }
    reload();
    const QString text = written == 0 ? QStringLiteral("No new tracked flights to import.")
                                      : qtext(fmt::format("Imported {} tracked flights.", written));
    // A show_info callback from the options takes over the closing message only; the failure above
    // goes through dialogs_ in either case.
    if (options_.show_info) {
        options_.show_info(title, text);
    } else {
        dialogs_->information(this, title, text);
    }
}

// --- the flight list -------------------------------------------------------

void LedaroApp::reload() {
    // The table reads flights_ through the model, so changes to the list are made inside
    // model_->change() here, in apply_filters() and in sort_by(). The order matters: new entries
    // first, then the choices drawn from them, then the filters that decide which rows are
    // visible.
    model_->change([this] { flights_.set_entries(store_->load()); });
    // The index belonged to the old list and could now point at a different flight or past the
    // end.
    selected_row_.reset();
    refresh_filter_values();
    apply_filters();
}

void LedaroApp::refresh_filter_values() {
    // The positions 0 to 3 mean simulator, aircraft, departure and destination, as laid out in
    // build_filters() and read back in apply_filters().
    const FilterChoices choices = flights_.filter_choices();
    filter_combos_[0]->set_choices(choices.sims);
    filter_combos_[1]->set_choices(choices.aircraft);
    filter_combos_[2]->set_choices(choices.from);
    filter_combos_[3]->set_choices(choices.to);
}

void LedaroApp::apply_filters() {
    // The widgets hold the current choice and filters_ is rewritten from them on each run, which
    // includes every change of the search text. A value put into filters_ from elsewhere would be
    // lost here unless the combo had it too.
    filters_.sim = filter_combos_[0]->value();
    filters_.aircraft = filter_combos_[1]->value();
    filters_.from = filter_combos_[2]->value();
    filters_.to = filter_combos_[3]->value();
    filters_.search = search_->text().toStdString();
    model_->change([this] { flights_.apply_filters(filters_); });
    populate_table();
    update_summary();
}

void LedaroApp::populate_table() {
    // Runs after every reload, filter change and sort, and puts the selection on the first row. An
    // earlier selection isn't carried over, since the same row number may now show another flight.
    if (flights_.visible_count() > 0) {
        empty_state_->hide();
        table_->selectionModel()->setCurrentIndex(
            model_->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table_->scrollToTop();
        // Set directly as well, so it doesn't depend on selectionChanged arriving, which Qt leaves
        // out when the selection stays the same.
        selected_row_ = 0;
    } else {
        selected_row_.reset();
        // The label gets the viewport's present size before it appears.
        place_empty_state();
        empty_state_->show();
    }
}

void LedaroApp::update_summary() {
    const SummaryCards cards = flights_.summary();
    // The order has to match kCards, because values and labels are paired by index.
    const std::string* values[] = {&cards.flights,  &cards.total_time, &cards.airports,
                                   &cards.aircraft, &cards.distance,   &cards.period};
    for (std::size_t i = 0; i < summary_labels_.size(); ++i) {
        summary_labels_[i]->setText(qtext(*values[i]));
    }
}

void LedaroApp::on_select() {
    const QItemSelectionModel* selection = table_->selectionModel();
    const QModelIndexList rows = selection->selectedRows();
    if (rows.isEmpty()) {
        selected_row_.reset();
        return;
    }
    // Several rows can be selected, but the single-entry actions need one. The current row wins if
    // it is part of the selection, otherwise the topmost selected row: with rows 4 and 2 selected
    // and the current row 7 just deselected, the result is 2.
    const int current = selection->currentIndex().row();
    int row = current;
    if (current < 0 || !selection->isRowSelected(current, QModelIndex())) {
        row = std::min_element(
                  rows.begin(), rows.end(),
                  [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); })
                  ->row();
    }
    // A row outside the visible list leaves selected_row_ unchanged; selected() checks the range
    // again when it is used.
    if (row >= 0 && static_cast<std::size_t>(row) < flights_.visible_count()) {
        selected_row_ = static_cast<std::size_t>(row);
    }
}

void LedaroApp::select_all_entries() {
    table_->selectAll();
    if (flights_.visible_count() > 0) {
        // Moves the current row to the top without touching the selection just made, so
        // on_select() settles on row 0 for the single-entry actions.
        table_->selectionModel()->setCurrentIndex(model_->index(0, 0),
                                                  QItemSelectionModel::NoUpdate);
    }
    // Called directly because no selectionChanged comes when all rows were selected already.
    on_select();
}

std::vector<Json> LedaroApp::_selected_entries() const {
    std::vector<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        if (index.row() >= 0 && static_cast<std::size_t>(index.row()) < flights_.visible_count()) {
            rows.push_back(index.row());
        }
    }
    // The selection model lists rows in the order of its ranges, not from top to bottom. Rows
    // picked as 5, 2, 3 come out as 2, 3, 5.
    std::sort(rows.begin(), rows.end());
    std::vector<Json> out;
    out.reserve(rows.size());
    for (int row : rows) {
        // Copies the entry, so the result stays usable after a reload() has replaced the list.
        out.push_back(flights_.visible_entry(static_cast<std::size_t>(row)));
    }
    return out;
}

void LedaroApp::sort_by(std::string_view column) {
    // Only the order changes and the filters stay in force. populate_table() then selects the
    // first row of the new order.
    model_->change([this, column] { flights_.sort_by(column); });
    populate_table();
}

const Json* LedaroApp::selected() const {
    // Null when nothing is selected or the index no longer fits the visible rows. A pointer that
    // is returned leads into flights_, so don't keep it across a reload.
    if (!selected_row_ || *selected_row_ >= flights_.visible_count()) {
        return nullptr;
    }
    return &flights_.visible_entry(*selected_row_);
}

std::vector<QString> LedaroApp::summary_values() const {
    std::vector<QString> out;
    for (const QLabel* label : summary_labels_) {
        out.push_back(label->text());
    }
    return out;
}

// --- building --------------------------------------------------------------

void LedaroApp::_set_window_icons() {
    const std::filesystem::path png = asset_dir_ / "logbook_icon.png";
    // With the error code a missing or unreachable file simply counts as no icon; without it the
    // check could throw during construction.
    std::error_code ec;
    if (std::filesystem::is_regular_file(png, ec)) {
        const QIcon icon(QString::fromStdString(png.string()));
        if (!icon.isNull()) {
            // Set on the application, so windows without an icon of their own, such as the popups,
            // use it too.
            QApplication::setWindowIcon(icon);
        }
    }
}

void LedaroApp::_build_ui() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(0);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("ledaroMainFrame"));
    frame->setStyleSheet(QStringLiteral("QFrame#ledaroMainFrame { background: %1;"
                                        " border: 1px solid %2; }")
                             .arg(BG, BORDER));
    outer->addWidget(frame);

    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    column->addWidget(build_header(frame));
    column->addWidget(border_line(frame, true));

    auto* body = new QWidget(frame);
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(14, 10, 14, 4);
    body_layout->setSpacing(6);
    body_layout->addWidget(_section_label(body, QStringLiteral("SUMMARY")));
    body_layout->addWidget(build_summary(body));
    body_layout->addSpacing(6);
    body_layout->addWidget(_section_label(body, QStringLiteral("FILTERS")));
    body_layout->addWidget(build_filters(body));
    body_layout->addSpacing(4);
    // Creates table_, which the next line adds. The table alone has a stretch factor in the body,
    // so it takes the height that the summary and the filters leave.
    build_table(body);
    body_layout->addWidget(table_, 1);
    column->addWidget(body, 1);

    column->addWidget(build_footer(frame));
}

QWidget* LedaroApp::build_header(QWidget* parent) {
    header_ = new QWidget(parent);
    header_->setFixedHeight(74);
    // The header stands in for the missing title bar: eventFilter() turns its mouse events into
    // window moves.
    header_->installEventFilter(this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(14, 3, 14, 3);
    row->setSpacing(10);

    // Stays null if the file is missing or can't be read as an image, and the header then shows
    // the name as text.
    QPixmap logo;
    const std::filesystem::path logo_path = asset_dir_ / "ombrix_logo.png";
    std::error_code ec;
    if (std::filesystem::is_regular_file(logo_path, ec)) {
        logo.load(QString::fromStdString(logo_path.string()));
    }
    if (!logo.isNull()) {
        auto* box = new QLabel(header_);
        box->setFixedSize(178, 68);
        box->setAlignment(Qt::AlignCenter);
        box->setStyleSheet(QStringLiteral("background: transparent;"));
        // Fits the logo into the box without distorting it: an image of 356 x 100 pixels becomes
        // 178 x 50 and is centred in the 68 pixels of height.
        box->setPixmap(logo.scaled(178, 68, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        row->addWidget(box);
    } else {
        row->addWidget(
            coloured_label(header_, QStringLiteral("OMBRIX"), BLUE, ledaro_font(25, true)));
    }
    row->addWidget(coloured_label(header_, QStringLiteral("Logbook"), TEXT, ledaro_font(21, true)));
    row->addWidget(coloured_label(header_, QStringLiteral("  |  FLIGHT HISTORY"), YELLOW,
                                  ledaro_font(13, true)));
    row->addStretch(1);
    row->setSpacing(6);
    row->addWidget(
        _header_button(header_, QStringLiteral("\u2013"), [this] { minimize_window(); }));
    // Starts with the sign for a window that isn't maximised; the constructor's first placement
    // calls _update_max_button(), which corrects it if needed.
    max_button_ = _header_button(header_, QStringLiteral("\u25A1"), [this] { toggle_maximize(); });
    row->addWidget(max_button_);
    row->addWidget(_header_button(header_, QStringLiteral("\u00D7"), [this] { close_app(); }));
    return header_;
}

QWidget* LedaroApp::build_footer(QWidget* parent) {
    auto* footer = new QWidget(parent);
    footer->setFixedHeight(48);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    // Adds a button to the row and returns it, so a caller can keep the pointer in the same
    // statement. A null symbol leaves the button with its text alone, as for DETAILS.
    auto add = [&](QPushButton* button, const char* symbol, const char* colour) {
        if (symbol != nullptr) {
            use_symbol(button, asset_dir_, symbol, colour);
        }
        row->addWidget(button);
        return button;
    };
    import_logbooks_button_ = add(_button(footer, QStringLiteral("\u21E7  IMPORT LOGBOOKS"), TEXT,
                                          [this] { import_logbooks(); }),
                                  "import", TEXT);
    add(_button(footer, QStringLiteral("\u21E7  IMPORT TRACKED FLIGHTS"), MUTED,
                [this] { import_tracked_flights(); }),
        "import", MUTED);
    add(_button(footer, QStringLiteral("\u27F3  RELOAD"), BLUE, [this] { reload(); }), "reload",
        BLUE);
    details_button_ =
        add(_button(footer, QStringLiteral("DETAILS"), BLUE, [this] { show_details(); }), nullptr,
            BLUE);
    highlights_button_ = add(_button(footer, QStringLiteral("\u2605  PILOT HIGHLIGHTS"), GREEN,
                                     [this] { show_pilot_highlights(); }),
                             "highlights", GREEN);
    settings_button_ =
        add(_button(footer, QStringLiteral("\u2699  SETTINGS"), MUTED, [this] { show_settings(); }),
            "settings", MUTED);
    row->addStretch(1);
    export_button_ = add(_button(footer, QStringLiteral("\u21E9  EXPORT LOGBOOK"), TEXT,
                                 [this] { export_logbook(); }),
                         "export", TEXT);
    return footer;
}

QWidget* LedaroApp::build_summary(QWidget* parent) {
    QFrame* strip = panel_strip(parent, "ledaroSummary");
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);
    for (std::size_t i = 0; i < std::size(kCards); ++i) {
        // The line goes before every card but the first, so six cards get five separators and none
        // at the outer edges.
        if (i > 0) {
            row->addWidget(border_line(strip, false));
        }
        auto* card = new QWidget(strip);
        auto* card_row = new QHBoxLayout(card);
        card_row->setContentsMargins(16, 8, 10, 8);
        card_row->setSpacing(12);
        QLabel* glyph =
            coloured_label(card, QString::fromUtf8(kCards[i].glyph), MUTED, ledaro_font(18));
        const QPixmap symbol =
            ledaro_symbol(asset_dir_, kCards[i].symbol, MUTED, kCardSymbolPixels);
        // The glyph set above stays when the image can't be loaded. Setting the pixmap replaces
        // the text on the same label, so the layout is the same in both cases.
        if (!symbol.isNull()) {
            glyph->setPixmap(symbol);
        }
        glyph->setObjectName(QStringLiteral("ledaroCardSymbol"));
        card_row->addWidget(glyph);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        summary_labels_[i] =
            coloured_label(card, QStringLiteral("--"), BLUE, ledaro_font(15, true));
        texts->addWidget(summary_labels_[i]);
        texts->addWidget(
            coloured_label(card, QString::fromLatin1(kCards[i].caption), MUTED, ledaro_font(8)));
        card_row->addLayout(texts, 1);
        row->addWidget(card, 1);
    }
    return strip;
}

FilterCombo* LedaroApp::_filter_combo(QWidget* parent, const QString& caption, std::string value,
                                      int chars) {
    auto* combo = new FilterCombo(parent, std::move(value), chars);
    // The cast isn't checked: the parent must already have a QHBoxLayout as its layout.
    // build_filters() sets one on the strip before its first call.
    auto* row = static_cast<QHBoxLayout*>(parent->layout());
    row->addWidget(coloured_label(parent, caption, TEXT, ledaro_font(9)));
    row->addWidget(combo);
    row->addSpacing(10);
    connect(combo, &FilterCombo::value_chosen, this,
            [this] { run_guarded("filter", [this] { apply_filters(); }); });
    return combo;
}

QWidget* LedaroApp::build_filters(QWidget* parent) {
    QFrame* strip = panel_strip(parent, "ledaroFilters");
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    // The combos start with the values already in filters_, so the first apply_filters(), which
    // reads them back, keeps those defaults.
    filter_combos_[0] = _filter_combo(strip, QStringLiteral("Simulator"), filters_.sim, 13);
    filter_combos_[1] = _filter_combo(strip, QStringLiteral("Aircraft"), filters_.aircraft, 13);
    filter_combos_[2] = _filter_combo(strip, QStringLiteral("From"), filters_.from, 10);
    filter_combos_[3] = _filter_combo(strip, QStringLiteral("To"), filters_.to, 10);
    row->addWidget(coloured_label(strip, QStringLiteral("Search"), TEXT, ledaro_font(9)));
    search_ = new QLineEdit(strip);
    search_->setObjectName(QStringLiteral("ledaroSearch"));
    search_->setFont(ledaro_font(10));
    // Room for 20 digits plus 12 pixels to spare: at 7 pixels a digit that gives 152.
    search_->setFixedWidth(QFontMetrics(search_->font()).horizontalAdvance(QLatin1Char('0')) * 20 +
                           12);
    // Takes its height from the first combo, so the combos have to be built before the search
    // field.
    search_->setFixedHeight(filter_combos_[0]->height());
    // textChanged fires on each keystroke and also when the text is set by code, so the table
    // follows while the user types.
    connect(search_, &QLineEdit::textChanged, this,
            [this] { run_guarded("search", [this] { apply_filters(); }); });
    row->addWidget(search_);
    row->addStretch(1);
    return strip;
}

void LedaroApp::build_table(QWidget* parent) {
    table_ = new QTableView(parent);
    model_ = new FlightTableModel(flights_, this);
    table_->setModel(model_);
    table_->setFont(ledaro_font(9));
    table_->setFrameShape(QFrame::NoFrame);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setCornerButtonEnabled(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Ctrl and Shift select several rows, which _selected_entries() collects for deletion.
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setTextElideMode(Qt::ElideRight);
    // The cells' text starts where two lines of it stand in the middle of
    // the row (see the model's alignment).
    const int two_lines = 2 * QFontMetrics(table_->font()).lineSpacing();
    // The padding centres a block of two text lines in the row: with a line spacing of 14 pixels
    // it is (38 - 28) / 2 = 5. With a spacing of 20 the block is taller than the row, and max()
    // turns the negative result into 0.
    table_->setStyleSheet(scroll_bar_styles() +
                          QStringLiteral("QTableView::item { padding-top: %1px; }")
                              .arg(std::max(0, (kRowHeight - two_lines) / 2)));

    QHeaderView* rows = table_->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(kRowHeight);
    rows->setDefaultSectionSize(kRowHeight);

    QHeaderView* headings = table_->horizontalHeader();
    headings->setFont(ledaro_font(8, true));
    headings->setSectionsClickable(true);
    headings->setHighlightSections(false);
    headings->setSortIndicatorShown(false);
    headings->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    headings->setStretchLastSection(false);
    // Each column at its own width; room to spare stays right of the last.
    // A heading never loses its sort marker: a column whose heading needs
    // more room in the font at hand gets just that.
    const QFontMetrics heading_metrics(headings->font());
    for (std::size_t i = 0; i < kFlightColumnCount; ++i) {
        const int section = static_cast<int>(i);
        headings->setSectionResizeMode(section, QHeaderView::Interactive);
        const QString heading =
            model_->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        // The heading's text, its padding on both sides and 2 pixels to spare. If the column's own
        // width is 70 and its heading needs 95, the column becomes 95; if it needs 60, it stays at
        // 70.
        const int needed = heading_metrics.horizontalAdvance(heading) + 2 * kHeadingPadding + 2;
        table_->setColumnWidth(section, std::max(kFlightColumns[i].width, needed));
    }
    connect(headings, &QHeaderView::sectionClicked, this, [this](int section) {
        run_guarded("sort", [this, section] {
            // The click brings a position, while sort_by() takes a name. The range check guards
            // the array access that turns one into the other.
            if (section >= 0 && static_cast<std::size_t>(section) < kFlightColumnCount) {
                sort_by(kFlightColumns[static_cast<std::size_t>(section)].name);
            }
        });
    });
    // Has to come after setModel(), which gives the view a new selection model; a connection made
    // earlier would stay with the old one.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { run_guarded("selection", [this] { on_select(); }); });
    connect(table_, &QTableView::doubleClicked, this,
            [this] { run_guarded("details", [this] { show_details(); }); });
    // Both are watched because the events differ: key presses arrive at the table, while the
    // resize that matters for the empty-state label arrives at its viewport.
    table_->installEventFilter(this);
    table_->viewport()->installEventFilter(this);

    empty_state_ = coloured_label(table_->viewport(), QString::fromLatin1(kEmptyStateText), MUTED,
                                  ledaro_font(15, true));
    empty_state_->setAlignment(Qt::AlignCenter);
    // The label covers the whole viewport, so without this it would take the clicks and wheel
    // events meant for the table.
    empty_state_->setAttribute(Qt::WA_TransparentForMouseEvents);
    empty_state_->hide();
}

void LedaroApp::place_empty_state() {
    // The viewport's event filter is installed before the label is created, so a resize may come
    // while there is nothing to place.
    if (empty_state_ && table_) {
        empty_state_->setGeometry(table_->viewport()->rect());
    }
}

}  // namespace ledaro
