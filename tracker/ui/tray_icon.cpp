/*
 * Owns a tray menu and the icon that shows it, kept apart so the menu works without an icon.
 * start() builds the menu if there is none, then creates the icon or polls with a timer until a
 * tray is reported. Menu items and icon clicks go through post() to the caller's actions, and the
 * check marks are read back from the caller. stop() ends the polling and removes the icon, and
 * start() may follow it.
 */
#include "tracker/ui/tray_icon.h"

#include <QIcon>
#include <QPixmap>

#include "tracker/base/constants.h"

namespace sentaro {

namespace {

QString qstr(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

TrayIcon::TrayIcon(QImage picture, TrayActions actions, QObject* parent,
                   std::function<bool()> tray_available, int poll_ms)
    : QObject(parent),
      picture_(std::move(picture)),
      actions_(std::move(actions)),
      tray_available_(tray_available ? std::move(tray_available)
                                     : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      poll_ms_(poll_ms) {}

TrayIcon::~TrayIcon() {
    stop();
}

// The timer's context is this object, so work still pending when it is destroyed never runs. An
// empty action is ignored, which lets callers leave entries of TrayActions unset.
void TrayIcon::post(const std::function<void()>& work) {
    if (!work)
        return;
    QTimer::singleShot(0, this, work);
}

void TrayIcon::start() {
    stopped_ = false;
    if (!menu_) {
        update_tray_menu();
    }
    if (show_icon_if_tray()) {
        return;
    }
    if (!tray_poll_) {
        tray_poll_ = new QTimer(this);
        tray_poll_->setInterval(poll_ms_);
        connect(tray_poll_, &QTimer::timeout, this, [this] {
            if (show_icon_if_tray()) {
                tray_poll_->stop();
            }
        });
    }
    tray_poll_->start();
}

bool TrayIcon::waiting_for_tray() const {
    return tray_poll_ && tray_poll_->isActive();
}

bool TrayIcon::show_icon_if_tray() {
    if (icon_) {
        return true;
    }
    // After stop() no icon is created until start() clears the flag.
    if (stopped_ || !tray_available_()) {
        return false;
    }
    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setIcon(QIcon(QPixmap::fromImage(picture_)));
    icon_->setToolTip(qstr(APP_NAME));
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A click on the icon runs the menu's default item.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    // Posted because the action may lead to stop(), which deletes the icon that is
                    // still sending this signal.
                    post(actions_.show);
                }
            });
    icon_->show();
    return true;
}

void TrayIcon::update_tray_menu() {
    auto menu = std::make_unique<QMenu>();
    menu->setTitle(qstr(APP_NAME));
    show_ = menu->addAction("Show Flight Tracker");
    menu->setDefaultAction(show_);
    menu->addSeparator();
    autostart_ = menu->addAction("Autostart at login");
    autostart_->setCheckable(true);
    minimize_ = menu->addAction("Minimize into tray on close");
    minimize_->setCheckable(true);
    menu->addSeparator();
    quit_ = menu->addAction("Quit");

    connect(show_, &QAction::triggered, this, [this] { post(actions_.show); });
    connect(autostart_, &QAction::triggered, this, [this] { post(actions_.toggle_autostart); });
    connect(minimize_, &QAction::triggered, this,
            [this] { post(actions_.toggle_minimize_to_tray); });
    connect(quit_, &QAction::triggered, this, [this] { post(actions_.quit); });
    // A click flips a checkable action by itself, whether or not the setting changed; reading the
    // state at each opening puts the mark right.
    connect(menu.get(), &QMenu::aboutToShow, this, [this] { refresh_checks(); });

    if (icon_)
        icon_->setContextMenu(menu.get());
    // The old menu may be the sender of the action that rebuilds it.
    if (menu_)
        menu_.release()->deleteLater();
    menu_ = std::move(menu);
    refresh_checks();
}

void TrayIcon::refresh_checks() {
    // setChecked() emits toggled and not triggered, so setting the mark doesn't run the toggle
    // action.
    if (autostart_ && actions_.autostart_on)
        autostart_->setChecked(actions_.autostart_on());
    if (minimize_ && actions_.minimize_to_tray_on)
        minimize_->setChecked(actions_.minimize_to_tray_on());
}

void TrayIcon::stop() {
    stopped_ = true;
    if (tray_poll_) {
        tray_poll_->stop();
    }
    if (icon_) {
        icon_->hide();
        // The icon doesn't own the menu: menu_ stays, and a later start() uses it again.
        icon_->setContextMenu(nullptr);
        icon_.reset();
    }
}

}  // namespace sentaro
