/*
 * Turns the cells of SQLite result rows into the program's values, with a fallback where a cell
 * can't be used. A SqliteRow copies the column names once, and step() moves a row counter on,
 * which makes the cached cells stale without touching them. The readers first ask for a cell's
 * stored type, then fetch what that type needs. The free functions choose among candidate columns
 * by index and turn exceptions from reading a value into a missing one.
 */
#include "map/aviation/sqlite_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include "common/text.h"

namespace vistaro {

std::set<std::string, std::less<>> sqlite_columns(nimbulon::SqliteDatabase& conn,
                                                  std::string_view table) {
    std::set<std::string, std::less<>> out;
    try {
        for (auto& name : conn.table_columns(table))
            out.insert(nimbulon::repair_utf8(name));
    } catch (...) {
        // A failure partway leaves some names behind; dropping them means callers see all the
        // columns or none.
        out.clear();
    }
    return out;
}

// Keeps a reference to the statement, which must outlive the row.
SqliteRow::SqliteRow(nimbulon::SqliteStatement& stmt) : stmt_(stmt) {
    const int n = stmt.column_count();
    names_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        names_.push_back(stmt.column_name(i));
    cells_.resize(static_cast<std::size_t>(n));
}

// Must be called before any cell is read: until then row_ and the marks are all 0, so an untouched
// cell would pass as already read, with type 0 and no value.
bool SqliteRow::step() {
    if (++row_ == 0) {
        // After four billion rows the marks would repeat: start them afresh.
        std::fill(cells_.begin(), cells_.end(), Cell{});
        // Not 0, which is the mark of the cells just cleared and would make them look already
        // read.
        row_ = 1;
    }
    return stmt_.step();
}

// Compares case-sensitively in column order, so of two columns with the same name the first wins.
// Test for -1 before reading: the cell readers index their cache unchecked.
int SqliteRow::index_of(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

StoredValue SqliteRow::value(int index) const {
    switch (type(index)) {
        case SQLITE_NULL:
            return std::monostate{};
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(whole(index));
        case SQLITE_FLOAT:
            return real(index);
        default: {
            const std::string_view text = bytes(index);
            if (!nimbulon::is_valid_utf8(text))
                return nimbulon::repair_utf8(text);
            return std::string(text);
        }
    }
}

bool SqliteRow::filled(int index) const {
    switch (type(index)) {
        case SQLITE_NULL:
            return false;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return true;
        default:
            return !bytes(index).empty();
    }
}

int SqliteRow::first_filled(const std::vector<int>& indices) const {
    for (int i : indices) {
        if (filled(i))
            return i;
    }
    return -1;
}

std::optional<double> SqliteRow::number(int index) const {
    switch (type(index)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_INTEGER:
            // Whole numbers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
            return static_cast<double>(whole(index));
        case SQLITE_FLOAT:
            return real(index);
        default:
            return as_float(value(index));
    }
}

ItemValue SqliteRow::item_value(int index) const {
    const int kind = type(index);
    if (kind == SQLITE_TEXT || kind == SQLITE_BLOB) {
        const std::string_view text = bytes(index);
        if (nimbulon::is_valid_utf8(text))
            return ItemValue::text(text);
        return ItemValue::text(nimbulon::repair_utf8(text));
    }
    if (kind == SQLITE_INTEGER)
        return ItemValue(static_cast<std::int64_t>(whole(index)));
    return ItemValue(value(index));
}

std::string SqliteRow::clean_text(int index) const {
    const int kind = type(index);
    if (kind == SQLITE_TEXT || kind == SQLITE_BLOB) {
        const std::string_view text = bytes(index);
        if (nimbulon::is_valid_utf8(text))
            return trim_text(text);
        return trim_text(nimbulon::repair_utf8(text));
    }
    // NULL and numbers get here. The qualifier is needed because the member function hides the
    // free one of the same name.
    return vistaro::clean_text(value(index));
}

// No view means that clean_text must be asked instead, not that the cell is empty: a cell of
// blanks gives an empty view.
std::optional<std::string_view> SqliteRow::clean_view(int index) const {
    const int kind = type(index);
    if (kind != SQLITE_TEXT && kind != SQLITE_BLOB)
        return std::nullopt;
    const std::string_view text = bytes(index);
    if (!nimbulon::is_valid_utf8(text))
        return std::nullopt;
    return ascii_trimmed(text);
}

// Absent names are skipped, so positions in the result need not match those in the names.
std::vector<int> SqliteRow::indices_of(std::initializer_list<std::string_view> names) const {
    std::vector<int> out;
    for (auto name : names) {
        const int i = index_of(name);
        if (i >= 0)
            out.push_back(i);
    }
    return out;
}

StoredValue safe_row(const SqliteRow& row, std::string_view column, const StoredValue& fallback) {
    try {
        const int i = row.index_of(column);
        if (i < 0)
            return fallback;
        StoredValue v = row.value(i);
        return is_null(v) ? fallback : v;
    } catch (...) {
        return fallback;
    }
}

// Unlike the functions below, which settle on the first filled cell, this moves on to the next
// column when a cell can't be read.
StoredValue first_of(const SqliteRow& row, const std::vector<int>& indices,
                     const StoredValue& fallback) {
    for (int i : indices) {
        if (!row.filled(i))
            continue;
        try {
            StoredValue v = row.value(i);
            if (!is_null_or_empty(v))
                return v;
        } catch (...) {
            // an unreadable cell counts as missing
        }
    }
    return fallback;
}

// Only the first filled cell is tried: with "inf" in it and 12 in the next column the result is
// nullopt, not 12.
std::optional<double> first_finite_number(const SqliteRow& row, const std::vector<int>& indices) {
    const int i = row.first_filled(indices);
    if (i < 0)
        return std::nullopt;
    try {
        const auto v = row.number(i);
        if (v && std::isfinite(*v))
            return v;
    } catch (...) {
        // an unreadable cell counts as missing
    }
    return std::nullopt;
}

ItemValue first_item_value(const SqliteRow& row, const std::vector<int>& indices,
                           const ItemValue& fallback) {
    const int i = row.first_filled(indices);
    if (i >= 0) {
        try {
            return row.item_value(i);
        } catch (...) {
            // an unreadable cell counts as missing
        }
    }
    return fallback;
}

// A cell of blanks counts as filled, so it gives the empty text and not the fallback.
std::string first_clean_text(const SqliteRow& row, const std::vector<int>& indices,
                             std::string_view fallback) {
    const int i = row.first_filled(indices);
    if (i >= 0) {
        try {
            return row.clean_text(i);
        } catch (...) {
            // an unreadable cell counts as missing
        }
    }
    return trim_text(fallback);
}

ItemText first_clean_item_text(const SqliteRow& row, const std::vector<int>& indices,
                               std::string_view fallback, TextArena* arena) {
    auto make = [arena](std::string_view text) {
        return arena ? ItemText(text, *arena) : ItemText(text);
    };
    const int i = row.first_filled(indices);
    if (i >= 0) {
        try {
            // The view points into SQLite's memory for this row; the item takes its own copy, so
            // it outlasts the next step.
            if (const auto view = row.clean_view(i))
                return make(*view);
            return make(row.clean_text(i));
        } catch (...) {
            // an unreadable cell counts as missing
        }
    }
    return make(trim_text(fallback));
}

StoredValue first(const SqliteRow& row, std::initializer_list<std::string_view> columns,
                  const StoredValue& fallback) {
    return first_of(row, row.indices_of(columns), fallback);
}

}  // namespace vistaro
