/*
 * Shows each error in a modal Qt box and returns only once the user dismisses it.
 */
#include "tracker/ui/qt_message_boxes.h"

#include <QMessageBox>

namespace sentaro {

void QtMessageBoxes::show_error(const std::string& title, const std::string& text) {
    QMessageBox::critical(parent_.data(), QString::fromStdString(title),
                          QString::fromStdString(text));
}

}  // namespace sentaro
