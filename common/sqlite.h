// A small RAII layer over the SQLite C API. The shared aviation database is
// opened read-only from a plain file name (never a URI built from a path).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace nimbulon {

class SqliteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One stored value as SQLite holds it: null, integer, real, text (blobs
// are read as text).
using SqliteValue = std::variant<std::monostate, std::int64_t, double, std::string>;

class SqliteStatement {
  public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    SqliteStatement(const SqliteStatement&) = delete;
    ~SqliteStatement();

    // Parameters are numbered from 1.
    void bind(int index, std::int64_t value);
    void bind(int index, double value);
    void bind(int index, std::string_view value);
    void bind_null(int index);

    // Advances to the next row; false when there is none.
    bool step();
    void reset();

    int column_count() const;
    std::string column_name(int index) const;
    bool is_null(int index) const;
    SqliteValue value(int index) const;
    std::int64_t column_int64(int index) const;
    double column_double(int index) const;
    std::string column_text(int index) const;
    // The raw cell text, valid until the next step (empty for NULL).
    std::string_view column_view(int index) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int column_type(int index) const;
    int column_bytes(int index) const;

    // For readers that take a cell's value once and read it with the
    // sqlite3_value_* calls, which skip the checks of every column call:
    // only on a connection opened for one thread.
    sqlite3_stmt* handle() const { return stmt_; }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class SqliteDatabase {
  public:
    // Opens an existing database for reading only. Throws SqliteError.
    // `one_thread`: the connection is only ever used by one thread at a
    // time, so SQLite's own locking around every call can be left out.
    static SqliteDatabase open_readonly(const std::filesystem::path& path, bool one_thread = false);
    // Opens or creates a database for writing (fixture and data builders).
    static SqliteDatabase open_readwrite(const std::filesystem::path& path);

    SqliteDatabase(SqliteDatabase&&) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&&) noexcept;
    ~SqliteDatabase();

    SqliteStatement prepare(std::string_view sql);
    // Runs one or more statements without results.
    void exec(const std::string& sql);
    bool table_exists(std::string_view table);
    // Column names of a table, in table order (empty when it does not exist).
    std::vector<std::string> table_columns(std::string_view table);

    sqlite3* handle() const { return db_; }

  private:
    explicit SqliteDatabase(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

}  // namespace nimbulon
