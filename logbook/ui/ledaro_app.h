// Ledaro's one main window: the borderless shell with its header and footer,
// its placement in [logbook_window], and the body with the summary cards,
// the filters and the flight table.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "logbook/airport_distances.h"
#include "logbook/flight_list.h"
#include "logbook/log_store.h"
#include "logbook/sim_discovery.h"
#include "logbook/ui/dialogs.h"
#include "logbook/window_placement.h"
#include "platform/window_system.h"
#include "suite/ombrix_paths.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace ledaro {

inline constexpr std::string_view APP_NAME = "Ombrix Nimbulon - Flight Logbook";
inline constexpr std::string_view APP_VERSION = "1.0.1.18";

class FilterCombo;
class FlightTableModel;
class ImportDialog;

struct LedaroOptions {
    // Stand-ins for tests; unset means the real ones of this process.
    std::optional<ombrix_paths::Paths> layout;
    std::optional<std::filesystem::path> asset_dir;  // default: "assets" beside the program
    AirportDistances* distances = nullptr;
    const nimbulon::Clock* clock = nullptr;
    // Brings the window forward for a second start; default: the desktop's
    // own window system where Qt runs on X11, none elsewhere.
    nimbulon::platform::WindowSystem* window_system = nullptr;
    // Shows an information box (title, text); default: a message box.
    std::function<void(const QString&, const QString&)> show_info;
    // Message boxes, file choosers and the opener of the actions; default:
    // Qt's and xdg-open.
    Dialogs* dialogs = nullptr;
    // What the import dialog searches; default: this machine.
    const DiscoveryProbe* discovery_probe = nullptr;
};

class LedaroApp final : public QWidget {
    Q_OBJECT
  public:
    explicit LedaroApp(LedaroOptions options = {});
    ~LedaroApp() override;

    // The shell.
    void toggle_maximize();
    void minimize_window();
    void close_app();
    // What a second start asks for: restored when minimised, raised and
    // given the focus.
    void bring_to_front();
    void auto_import_tracked_flights_on_startup();
    void import_tracked_flights();

    // The flight list.
    void reload();
    void refresh_filter_values();
    void apply_filters();
    void populate_table();
    void update_summary();
    void on_select();
    void select_all_entries();
    std::vector<Json> _selected_entries() const;
    void sort_by(std::string_view column);

    // Details, highlights and the actions on entries and files.
    void show_details();
    void show_pilot_highlights();
    void import_logbooks();
    void export_logbook();
    void open_recording();
    void edit_entry();
    void delete_selected_entries();
    void delete_entry();
    void show_settings();

    // The open popups and dialog, or null.
    QWidget* details_popup() const { return details_popup_; }
    QWidget* highlights_popup() const { return highlights_popup_; }
    ImportDialog* import_dialog() const;
    Dialogs& dialogs() const { return *dialogs_; }
    const std::filesystem::path& asset_dir() const { return asset_dir_; }
    const DiscoveryProbe& discovery_probe() const;

    // The entry of the current row, or null.
    const Json* selected() const;
    bool maximized() const { return maximized_; }
    const WindowPlacement& normal_placement() const { return placement_; }
    std::size_t startup_imported() const { return startup_imported_; }
    LogStore& store() { return *store_; }
    const FlightList& flights() const { return flights_; }

    // Widgets, for the actions of the window and for tests.
    QTableView* table() const { return table_; }
    FlightTableModel* model() const { return model_; }
    FilterCombo* sim_filter() const { return filter_combos_[0]; }
    FilterCombo* aircraft_filter() const { return filter_combos_[1]; }
    FilterCombo* from_filter() const { return filter_combos_[2]; }
    FilterCombo* to_filter() const { return filter_combos_[3]; }
    QLineEdit* search_field() const { return search_; }
    QLabel* empty_state() const { return empty_state_; }
    QPushButton* max_button() const { return max_button_; }
    QWidget* header() const { return header_; }
    // The six card values, left to right.
    std::vector<QString> summary_values() const;
    // Footer buttons of the import dialog, details, highlights, settings
    // and export.
    QPushButton* import_logbooks_button() const { return import_logbooks_button_; }
    QPushButton* details_button() const { return details_button_; }
    QPushButton* highlights_button() const { return highlights_button_; }
    QPushButton* settings_button() const { return settings_button_; }
    QPushButton* export_button() const { return export_button_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // How long the window system gets to minimise the window, and how long
    // the window stays hidden when it refused.
    static constexpr int kMinimizeCheckMs = 300;
    static constexpr int kHiddenInsteadMs = 200;
    // Still on screen after a minimise was asked for.
    bool minimize_refused() const;
    // Takes away (or gives back) the system frame and title bar.
    void set_frameless(bool frameless);

    void _load_window_placement();
    void _apply_initial_window_placement();
    void _save_window_placement();
    void _set_maximized_geometry();
    void _update_max_button();
    void _start_drag(QPoint pointer_in_window);
    void _drag(QPoint pointer_global);
    void _set_window_icons();
    void _build_ui();
    QWidget* build_header(QWidget* parent);
    QWidget* build_footer(QWidget* parent);
    QWidget* build_summary(QWidget* parent);
    QWidget* build_filters(QWidget* parent);
    void build_table(QWidget* parent);
    FilterCombo* _filter_combo(QWidget* parent, const QString& caption, std::string value,
                               int chars);
    void take_current_geometry();
    void place_empty_state();
    // The details popup while it is open (its actions answer over it), else
    // the main window.
    QWidget* details_or_window();
    void open_file_of(QWidget* from, const QString& title, const std::filesystem::path& file);
    // Deletes the selected entries, asking and answering over `from`.
    void delete_entries_from(QWidget* from);
    std::vector<const Json*> visible_entries() const;

    LedaroOptions options_;
    ombrix_paths::Paths layout_;
    std::filesystem::path asset_dir_;
    std::unique_ptr<nimbulon::platform::WindowSystem> own_window_system_;
    nimbulon::platform::WindowSystem* window_system_ = nullptr;
    std::unique_ptr<LogStore> store_;
    FlightList flights_;
    FlightFilters filters_;
    std::optional<std::size_t> selected_row_;
    WindowPlacement placement_;
    bool maximized_ = false;
    bool closed_ = false;
    bool watching_restore_ = false;
    bool minimize_pending_ = false;
    std::optional<QPoint> drag_start_;
    std::size_t startup_imported_ = 0;
    std::unique_ptr<Dialogs> own_dialogs_;
    Dialogs* dialogs_ = nullptr;
    QPointer<QWidget> details_popup_;
    QPointer<QWidget> highlights_popup_;
    QPointer<ImportDialog> import_dialog_;

    QWidget* header_ = nullptr;
    QPushButton* max_button_ = nullptr;
    QTableView* table_ = nullptr;
    FlightTableModel* model_ = nullptr;
    QLabel* empty_state_ = nullptr;
    std::array<FilterCombo*, 4> filter_combos_{};
    QLineEdit* search_ = nullptr;
    std::array<QLabel*, 6> summary_labels_{};
    QPushButton* import_logbooks_button_ = nullptr;
    QPushButton* details_button_ = nullptr;
    QPushButton* highlights_button_ = nullptr;
    QPushButton* settings_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
};

}  // namespace ledaro
