// A read-only drop-down that holds a chosen value of its own: the value
// stays shown (and filters) even when a reload no longer offers it among
// the choices.
#pragma once

#include <QComboBox>
#include <string>
#include <vector>

namespace ledaro {

class FilterCombo final : public QComboBox {
    Q_OBJECT
  public:
    // `chars`: the width in average characters.
    FilterCombo(QWidget* parent, std::string value, int chars);

    const std::string& value() const { return value_; }
    void set_value(std::string value);
    // New choices; the held value is kept whether or not it is among them.
    void set_choices(const std::vector<std::string>& choices);

  signals:
    void value_chosen();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void sync_index();

    std::string value_;
    bool hovered_ = false;
};

}  // namespace ledaro
