/*
 * Puts Ledaro's questions, messages and file choices on screen with Qt, and hands files to the
 * desktop's opener. The message calls differ only in the icon, and for the question in its
 * buttons, so one shared helper draws them. Both choosers prepare a dialog on the stack and leave
 * running it and reading the answer to chosen_in, which blocks until the user is done.
 */
#include "logbook/ui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include "common/files.h"
#include "logbook/ui/ledaro_style.h"
#include "platform/process.h"

namespace ledaro {

namespace {

// Runs the dialog; the file chosen, or nothing when it was cancelled.
std::optional<std::filesystem::path> chosen_in(QFileDialog& dialog) {
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Comes before the result is looked at, so it happens after a cancel as well as after a
    // choice.
    back_to_front(dialog.parentWidget());
    // An accepted dialog can still hold no name; that counts as cancelled, so callers do not get
    // an empty path.
    if (!accepted || dialog.selectedFiles().isEmpty() || dialog.selectedFiles().front().isEmpty()) {
        return std::nullopt;
    }
    return nimbulon::path_from_text(dialog.selectedFiles().front().toStdString());
}

}  // namespace

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    ledaro_message_box(parent, QMessageBox::Information, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    ledaro_message_box(parent, QMessageBox::Warning, title, text);
}

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
    ledaro_message_box(parent, QMessageBox::Critical, title, text);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    // Only Yes gives true; whatever else the box returns counts as a no.
    return ledaro_message_box(parent, QMessageBox::Question, title, text,
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::filesystem::path> QtDialogs::open_file(QWidget* parent, const QString& title,
                                                          const QString& filters) {
    QFileDialog dialog(parent, title, QString(), filters);
    use_ledaro_look(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return chosen_in(dialog);
}

std::optional<std::filesystem::path> QtDialogs::save_file(QWidget* parent, const QString& title,
                                                          const std::filesystem::path& folder,
                                                          const QString& default_suffix,
                                                          const QString& filters) {
    QFileDialog dialog(parent, title, QString::fromStdString(nimbulon::path_text(folder)), filters);
    use_ledaro_look(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added to a typed name that has no suffix: with "csv", "flights" comes back as "flights.csv".
    dialog.setDefaultSuffix(default_suffix);
    return chosen_in(dialog);
}

bool QtDialogs::open_with_default_app(const std::filesystem::path& file) {
    // The opener gets the path as its one argument, never through a shell.
    return nimbulon::platform::open_with_default_app(nimbulon::path_text(file));
}

}  // namespace ledaro
