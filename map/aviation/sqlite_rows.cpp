#include "map/aviation/sqlite_rows.h"

#include "common/text.h"

namespace vistaro {

std::set<std::string, std::less<>> sqlite_columns(nimbulon::SqliteDatabase& conn,
                                                  std::string_view table) {
    std::set<std::string, std::less<>> out;
    try {
        for (auto& name : conn.table_columns(table))
            out.insert(nimbulon::repair_utf8(name));
    } catch (...) {
        out.clear();
    }
    return out;
}

SqliteRow::SqliteRow(nimbulon::SqliteStatement& stmt) : stmt_(stmt) {
    const int n = stmt.column_count();
    names_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        names_.push_back(stmt.column_name(i));
}

int SqliteRow::index_of(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

StoredValue SqliteRow::value(int index) const {
    StoredValue v = stmt_.value(index);
    if (auto* text = std::get_if<std::string>(&v)) {
        if (!nimbulon::is_valid_utf8(*text))
            *text = nimbulon::repair_utf8(*text);
    }
    return v;
}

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

StoredValue first_of(const SqliteRow& row, const std::vector<int>& indices,
                     const StoredValue& fallback) {
    for (int i : indices) {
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

StoredValue first(const SqliteRow& row, std::initializer_list<std::string_view> columns,
                  const StoredValue& fallback) {
    return first_of(row, row.indices_of(columns), fallback);
}

}  // namespace vistaro
