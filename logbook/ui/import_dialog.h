// The "Import Logbooks" dialog: the simulators' logbooks found on this
// machine and the files added by hand, one check box each, imported into
// the main window's store.
#pragma once

#include <QDialog>
#include <vector>

#include "logbook/entry_actions.h"
#include "logbook/ui/elided_text.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ledaro {

class LedaroApp;

class ImportDialog final : public QDialog {
    Q_OBJECT
  public:
    explicit ImportDialog(LedaroApp& app);

    void _build();
    // Lists the discovery rows and the hand-added ones again, each checked
    // when it can be imported.
    void rescan();
    void add_manual_file();
    void import_selected();

    const std::vector<ImportRow>& rows() const { return rows_; }
    ElidedCheckBox* check_box(std::size_t row) const { return lines_.at(row).check; }
    QLabel* status(std::size_t row) const { return lines_.at(row).status; }
    ElidedLabel* detail(std::size_t row) const { return lines_.at(row).detail; }
    QWidget* line(std::size_t row) const { return lines_.at(row).line; }
    QLabel* note() const { return note_; }
    QScrollArea* list_area() const { return scroll_; }

  private:
    struct Line {
        QWidget* line = nullptr;
        ElidedCheckBox* check = nullptr;
        QLabel* status = nullptr;
        ElidedLabel* detail = nullptr;
    };

    LedaroApp& app_;
    std::vector<ImportRow> manual_rows_;
    std::vector<ImportRow> rows_;
    std::vector<Line> lines_;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QLabel* note_ = nullptr;
    QVBoxLayout* list_layout_ = nullptr;
};

}  // namespace ledaro
