// Sentaro's notification-area icon and its menu. Where the desktop has no
// tray the menu and its actions still exist (and can be triggered), only
// no icon is shown.
#pragma once

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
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
    TrayIcon(QImage picture, TrayActions actions, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Builds the menu and shows the icon where a tray exists.
    void start();
    // Rebuilds the whole menu with fresh check marks.
    void update_tray_menu();
    // Removes the icon from the tray; the menu goes with it.
    void stop();

    bool icon_shown() const { return icon_ && icon_->isVisible(); }
    QMenu* menu() const { return menu_.get(); }
    QAction* show_action() const { return show_; }
    QAction* autostart_action() const { return autostart_; }
    QAction* minimize_to_tray_action() const { return minimize_; }
    QAction* quit_action() const { return quit_; }

  private:
    void refresh_checks();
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
};

}  // namespace sentaro
