// The message boxes, file choosers and the desktop's opener that Ledaro's
// actions use, behind one interface so tests answer them without a screen.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>

class QWidget;

namespace ledaro {

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // True for "Yes".
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // The chosen file, or nothing when cancelled. `filters` as Qt writes
    // them ("CSV (*.csv);;JSON (*.json)").
    virtual std::optional<std::filesystem::path> open_file(QWidget* parent, const QString& title,
                                                           const QString& filters) = 0;
    virtual std::optional<std::filesystem::path> save_file(QWidget* parent, const QString& title,
                                                           const std::filesystem::path& folder,
                                                           const QString& default_suffix,
                                                           const QString& filters) = 0;
    // Opens an existing file with the desktop's default application.
    virtual bool open_with_default_app(const std::filesystem::path& file) = 0;
};

// Qt's message boxes and file dialogs, and xdg-open.
class QtDialogs final : public Dialogs {
  public:
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<std::filesystem::path> open_file(QWidget* parent, const QString& title,
                                                   const QString& filters) override;
    std::optional<std::filesystem::path> save_file(QWidget* parent, const QString& title,
                                                   const std::filesystem::path& folder,
                                                   const QString& default_suffix,
                                                   const QString& filters) override;
    bool open_with_default_app(const std::filesystem::path& file) override;
};

}  // namespace ledaro
