// The table's view of the flight list: one row per visible entry, the cell
// texts the list prepared, and headings that sort when clicked.
#pragma once

#include <QAbstractTableModel>
#include <functional>

#include "logbook/flight_list.h"

namespace ledaro {

class FlightTableModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit FlightTableModel(FlightList& list, QObject* parent = nullptr);

    // Runs a change of the list between the model's reset signals, so the
    // view never reads rows that are going away.
    void change(const std::function<void()>& work);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    FlightList& list_;
};

}  // namespace ledaro
