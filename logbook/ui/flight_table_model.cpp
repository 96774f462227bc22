/*
 * Feeds a Qt table view from the flight list without keeping a copy: row counts and cell texts are
 * asked of list_ at each call. Because of that, the visible rows must change only inside change(),
 * whose reset signals make the view drop its old indexes and ask for everything again. The list is
 * held by reference and has to outlive the model.
 */
#include "logbook/ui/flight_table_model.h"

namespace ledaro {

FlightTableModel::FlightTableModel(FlightList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list) {}

void FlightTableModel::change(const std::function<void()>& work) {
    beginResetModel();
    try {
        work();
    } catch (...) {
        // A failing change must still close the reset, or the view would be left waiting for its
        // end; the exception then goes on to the caller.
        endResetModel();
        throw;
    }
    endResetModel();
}

int FlightTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no rows below them.
    return parent.isValid() ? 0 : static_cast<int>(list_.visible_count());
}

int FlightTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kFlightColumnCount);
}

QVariant FlightTableModel::data(const QModelIndex& index, int role) const {
    // Negative numbers are refused before the cast, which would turn -1 into a huge unsigned
    // value.
    if (!index.isValid() || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= list_.visible_count() || index.column() < 0 ||
        static_cast<std::size_t>(index.column()) >= kFlightColumnCount) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromStdString(list_.cell(static_cast<std::size_t>(index.row()),
                                                 static_cast<FlightColumn>(index.column())));
    }
    if (role == Qt::TextAlignmentRole) {
        // Every cell from the top of its text room, which the view sets so
        // that the aircraft cell's two lines (name over registration) sit
        // in the middle of the row: the name shares the other cells' line.
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignTop));
    }
    return {};
}

QVariant FlightTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        static_cast<std::size_t>(section) >= kFlightColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    if (role == Qt::DisplayRole) {
        return QString::fromUtf8(
                   kFlightColumns[static_cast<std::size_t>(section)].heading.data(),
                   static_cast<qsizetype>(
                       kFlightColumns[static_cast<std::size_t>(section)].heading.size())) +
               QStringLiteral("  \u2195");
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

}  // namespace ledaro
