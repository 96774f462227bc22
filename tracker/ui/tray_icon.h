// Sentaro's notification-area icon and its menu. Where the desktop has no
// tray the menu and its actions still exist (and can be triggered), only
// no icon is shown until a tray appears: started at login, Sentaro often
// runs before the desktop's panel does.
#pragma once

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>

namespace sentaro {

struct TrayActions {
    std::function<void()> show;
    std::function<void()> toggle_autostart;
    std::function<void()> toggle_minimize_to_tray;
    std::function<void()> quit;
    // Read each time the menu opens, for the check marks.
    std::function<bool()> autostart_on;
    std::function<bool()> minimize_to_tray_on;
};

class TrayIcon : public QObject {
    Q_OBJECT
  public:
    // `tray_available` tells whether the desktop has a tray now; by default
    // the system's answer. It is asked every `poll_ms` until a tray is there.
    TrayIcon(QImage picture, TrayActions actions, QObject* parent = nullptr,
             std::function<bool()> tray_available = {}, int poll_ms = 2000);
    ~TrayIcon() override;

    // Builds the menu and shows the icon once a tray exists.
    void start();
    // Rebuilds the whole menu with fresh check marks.
    void update_tray_menu();
    // Removes the icon from the tray; the menu goes with it.
    void stop();

    bool icon_shown() const { return icon_ && icon_->isVisible(); }
    bool icon_created() const { return icon_ != nullptr; }
    // True while the icon waits for a tray to appear.
    bool waiting_for_tray() const;
    QMenu* menu() const { return menu_.get(); }
    QAction* show_action() const { return show_; }
    QAction* autostart_action() const { return autostart_; }
    QAction* minimize_to_tray_action() const { return minimize_; }
    QAction* quit_action() const { return quit_; }

  private:
    void refresh_checks();
    // Creates and shows the icon when a tray is there; true when it exists.
    bool show_icon_if_tray();
    // Menu actions run later on the GUI thread's event loop, never inside
    // the menu's own signal.
    void post(const std::function<void()>& work);

    QImage picture_;
    TrayActions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QAction* show_ = nullptr;
    QAction* autostart_ = nullptr;
    QAction* minimize_ = nullptr;
    QAction* quit_ = nullptr;
    std::function<bool()> tray_available_;
    int poll_ms_;
    QTimer* tray_poll_ = nullptr;
    bool stopped_ = false;
};

}  // namespace sentaro
