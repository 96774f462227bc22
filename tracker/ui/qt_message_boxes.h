// Error message boxes on screen, for the tool launcher.
#pragma once

#include <QPointer>
#include <QWidget>

#include "tracker/app/tool_launcher.h"

namespace sentaro {

class QtMessageBoxes final : public MessageBoxes {
  public:
    explicit QtMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
    void show_error(const std::string& title, const std::string& text) override;

  private:
    QPointer<QWidget> parent_;
};

}  // namespace sentaro
