#include "logbook/ui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include "common/files.h"
#include "platform/process.h"

namespace ledaro {

namespace {

std::optional<std::filesystem::path> chosen(const QString& name) {
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return nimbulon::path_from_text(name.toStdString());
}

}  // namespace

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

std::optional<std::filesystem::path> QtDialogs::open_file(QWidget* parent, const QString& title,
                                                          const QString& filters) {
    return chosen(QFileDialog::getOpenFileName(parent, title, QString(), filters));
}

std::optional<std::filesystem::path> QtDialogs::save_file(QWidget* parent, const QString& title,
                                                          const std::filesystem::path& folder,
                                                          const QString& default_suffix,
                                                          const QString& filters) {
    QFileDialog dialog(parent, title, QString::fromStdString(nimbulon::path_text(folder)), filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(default_suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return chosen(dialog.selectedFiles().front());
}

bool QtDialogs::open_with_default_app(const std::filesystem::path& file) {
    // The opener gets the path as its one argument, never through a shell.
    return nimbulon::platform::open_with_default_app(nimbulon::path_text(file));
}

}  // namespace ledaro
