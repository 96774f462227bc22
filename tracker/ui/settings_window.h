// The settings dialog: three switches, the flights folder, and the update
// check. Borderless with a rounded backdrop like the main window's drawing,
// dragged by its top band, not modal. The update check runs on a worker
// thread; its outcome is handed back to the GUI thread and dropped when the
// dialog has closed in the meantime.
#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "tracker/app/settings.h"
#include "tracker/app/update_check.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace sentaro {

class SettingsWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 520;
    static constexpr int kDragBandHeight = 56;

    // True when the new settings were saved; the dialog stays open otherwise.
    using SaveCallback = std::function<bool(const TrackerSettings&)>;
    // Blocks on the network; runs on the worker thread and must touch nothing
    // of the dialog. Throws when the check has no answer.
    using UpdateChecker = std::function<UpdateCheckResult()>;

    // `settings` is the application's live record (kept up to date in place
    // while the dialog is open) and must outlive the dialog. Without a
    // checker the document at update_json_url() is fetched.
    SettingsWindow(QWidget* owner, const TrackerSettings& settings, SaveCallback on_saved,
                   UrlOpener& opener, UpdateChecker checker = {},
                   std::function<void()> on_closed = {});
    ~SettingsWindow() override;

    // OK: the switches and the folder over the opened-with record, handed to
    // the callback; closes when it saved.
    void save();
    // "×", Escape, and after OK: destroys the dialog.
    void close_window();
    void check_for_updates();
    void open_update_page();

    QCheckBox* autostart_box() const { return autostart_; }
    QCheckBox* minimize_to_tray_box() const { return minimize_; }
    QCheckBox* startup_tips_box() const { return tips_; }
    QLineEdit* flights_folder_field() const { return folder_; }
    QLabel* status_label() const { return status_; }
    QLabel* installed_label() const { return installed_; }
    QPushButton* check_button() const { return check_; }
    QPushButton* product_page_button() const { return page_; }
    QPushButton* ok_button() const { return ok_; }
    // Where the "×" glyph takes clicks, in dialog coordinates.
    QRect close_glyph_area() const;
    bool dragging() const { return drag_offset_.has_value(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Mailbox;
    void on_update_outcome(const std::optional<UpdateCheckResult>& outcome);

    const TrackerSettings& settings_;
    SaveCallback on_saved_;
    UrlOpener& opener_;
    UpdateChecker checker_;
    std::function<void()> on_closed_;
    std::shared_ptr<Mailbox> mailbox_;
    bool closed_ = false;
    std::optional<QPoint> drag_offset_;
    QCheckBox* autostart_ = nullptr;
    QCheckBox* minimize_ = nullptr;
    QCheckBox* tips_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QLabel* installed_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* page_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace sentaro
