// Tolerant reading of SQLite rows by column name: the column set of a table,
// one cell with a default, the first filled cell of several columns.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "common/sqlite.h"
#include "map/aviation/values.h"

namespace vistaro {

// Column names of a table (case as stored); empty on any error.
std::set<std::string, std::less<>> sqlite_columns(nimbulon::SqliteDatabase& conn,
                                                  std::string_view table);

// The current row of a statement, read by exact column name. Text cells are
// repaired to valid UTF-8 as they are read; BLOBs are read as text. Each cell
// is taken once a row as SQLite's value and read through it, so the
// statement's connection must be one opened for one thread.
class SqliteRow {
  public:
    explicit SqliteRow(nimbulon::SqliteStatement& stmt);

    // Steps the statement to its next row; false when there is none. A
    // cell's type and text are then asked of SQLite once each, however
    // often the row is read.
    bool step();
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL,
    // as stored (before any conversion a read makes).
    int type(int index) const;

    // -1 when the row has no column of that exact name.
    int index_of(std::string_view name) const;
    StoredValue value(int index) const;
    // Whether the cell holds neither NULL nor the empty text; reads no text.
    bool filled(int index) const;
    // The first index whose cell is filled; -1 when none is.
    int first_filled(const std::vector<int>& indices) const;
    // The cell as a number, as as_float reads the value (nullopt for NULL).
    std::optional<double> number(int index) const;
    // The cell as the items keep it, as value() reads it.
    ItemValue item_value(int index) const;
    // The cell's text form, trimmed, as clean_text gives it for the value.
    std::string clean_text(int index) const;
    // The same as a view into the row, where it can be had without a copy
    // (a valid UTF-8 text with only ASCII white space at its ends); valid
    // until the next step.
    std::optional<std::string_view> clean_view(int index) const;

    // The indices of those `names` the row has, in the given order.
    std::vector<int> indices_of(std::initializer_list<std::string_view> names) const;

    // The bytes of a text or BLOB cell as stored (not repaired), valid
    // until the next step.
    std::string_view bytes(int index) const;

    // The stored number of an INTEGER or a FLOAT cell, exactly as SQLite
    // holds it (number() gives whole numbers as reals).
    std::int64_t whole(int index) const { return sqlite3_value_int64(cell_value(index)); }
    double real(int index) const { return sqlite3_value_double(cell_value(index)); }

  private:
    // The cell's value in SQLite, valid until the next step.
    sqlite3_value* cell_value(int index) const;

    nimbulon::SqliteStatement& stmt_;
    std::vector<std::string> names_;
    // What was asked of a cell, valid while its marks equal row_: a step
    // only moves row_ on.
    struct Cell {
        std::uint32_t type_row = 0, text_row = 0;
        int type = 0;
        sqlite3_value* value = nullptr;
        std::string_view text;
    };
    mutable std::vector<Cell> cells_;
    std::uint32_t row_ = 0;
};

// Asked for every cell the loaders read: kept inline.
inline sqlite3_value* SqliteRow::cell_value(int index) const {
    Cell& cell = cells_[static_cast<std::size_t>(index)];
    if (cell.type_row != row_) {
        cell.value = sqlite3_column_value(stmt_.handle(), index);
        cell.type = sqlite3_value_type(cell.value);
        cell.type_row = row_;
    }
    return cell.value;
}

inline int SqliteRow::type(int index) const {
    cell_value(index);
    return cells_[static_cast<std::size_t>(index)].type;
}

inline std::string_view SqliteRow::bytes(int index) const {
    Cell& cell = cells_[static_cast<std::size_t>(index)];
    if (cell.text_row != row_) {
        sqlite3_value* value = cell_value(index);
        const unsigned char* text = sqlite3_value_text(value);
        cell.text = text ? std::string_view(reinterpret_cast<const char*>(text),
                                            static_cast<std::size_t>(sqlite3_value_bytes(value)))
                         : std::string_view();
        cell.text_row = row_;
    }
    return cell.text;
}

// The cell when the column exists and is not NULL, else `fallback` (an
// empty text cell is returned as it is).
StoredValue safe_row(const SqliteRow& row, std::string_view column,
                     const StoredValue& fallback = StoredValue(std::string()));

// The first of the columns that exists and holds neither NULL nor the empty
// text (0 and blanks are values), else `fallback`.
StoredValue first(const SqliteRow& row, std::initializer_list<std::string_view> columns,
                  const StoredValue& fallback = StoredValue(std::string()));
// The same over indices resolved once per query.
StoredValue first_of(const SqliteRow& row, const std::vector<int>& indices,
                     const StoredValue& fallback = StoredValue(std::string()));
// as_finite_float(first_of(row, indices, NULL)), without the value between.
std::optional<double> first_finite_number(const SqliteRow& row, const std::vector<int>& indices);
// first_of as the items keep the value, without the value between.
ItemValue first_item_value(const SqliteRow& row, const std::vector<int>& indices,
                           const ItemValue& fallback = ItemValue::text(""));
// clean_text(first_of(row, indices)), without the value between; `fallback`
// (trimmed) when no cell is filled.
std::string first_clean_text(const SqliteRow& row, const std::vector<int>& indices,
                             std::string_view fallback = "");
// The same as an item text (long ones in `arena` when given), without a
// text between where the cell allows.
ItemText first_clean_item_text(const SqliteRow& row, const std::vector<int>& indices,
                               std::string_view fallback = "", TextArena* arena = nullptr);

}  // namespace vistaro
