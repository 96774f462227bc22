// The start-up tips dialog: one tip at a time with BACK and NEXT, the
// counter, and the switch that turns the dialog off for later starts. It is
// modal to the application but opened with show(), never exec(), so the
// program's event loop (the tick, instance control) runs on while it is open.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "tracker/app/settings.h"
#include "tracker/app/startup_tips.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace sentaro {

inline constexpr const char* STARTUP_TIPS_TITLE = "Ombrix Nimbulon - Startup Tips";

class StartupTipsWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 680;
    static constexpr int kHeight = 410;

    // `settings` must outlive the dialog; `save_settings` writes them and
    // reports its own failures; `on_closed` runs once the dialog has closed.
    StartupTipsWindow(QWidget* owner, std::vector<StartupTip> tips, TrackerSettings& settings,
                      std::function<void()> save_settings, std::function<void()> on_closed);

    void show_tip();
    void previous_tip();
    void next_tip();
    // Stores the check box into show_startup_tips and saves.
    void save_preference();
    // Saves, stores the tip to begin with next time, and destroys the dialog.
    void close_window();

    const StartupTipsCursor& cursor() const { return cursor_; }
    QLabel* title_label() const { return title_; }
    QLabel* text_label() const { return text_; }
    QLabel* counter_label() const { return counter_; }
    QCheckBox* show_check_box() const { return show_box_; }
    QPushButton* back_button() const { return back_; }
    QPushButton* next_button() const { return next_; }
    QPushButton* close_button() const { return close_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void save();

    StartupTipsCursor cursor_;
    TrackerSettings& settings_;
    std::function<void()> save_settings_;
    std::function<void()> on_closed_;
    bool closed_ = false;
    QLabel* title_ = nullptr;
    QLabel* text_ = nullptr;
    QLabel* counter_ = nullptr;
    QCheckBox* show_box_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace sentaro
