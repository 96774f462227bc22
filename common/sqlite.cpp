/*
 * Wraps SQLite connections and prepared statements in move-only owners that close or finalize
 * their handle once, and turns failed opens, prepares, binds, steps and execs into SqliteError. A
 * database hands out statements through prepare(); a statement is then bound, stepped row by row
 * and read by column, and reset before it is bound again. Statements keep only a borrowed
 * connection pointer for error messages, so they must be destroyed before their database:
 * sqlite3_close refuses to close while any are left.
 */
#include "common/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace nimbulon {

namespace {

// sqlite3_errmsg describes the latest call on the connection, so call this straight after the
// failure, with no other SQLite call between.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
    throw SqliteError(fmt::format("{}: {}", what, db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_) {
    // The emptied source skips finalize in its destructor; db_ can stay, as a statement does not
    // own it.
    other.stmt_ = nullptr;
}

SqliteStatement::~SqliteStatement() {
    if (stmt_)
        sqlite3_finalize(stmt_);
}

void SqliteStatement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
        fail(db_, "bind");
}
void SqliteStatement::bind(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK)
        fail(db_, "bind");
}
void SqliteStatement::bind(int index, std::string_view value) {
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_, "bind");
}
void SqliteStatement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK)
        fail(db_, "bind");
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Whatever is neither a row nor the end throws, including a busy or locked database. fail()
    // does not return, so no value is needed after it.
    fail(db_, "query");
}

void SqliteStatement::reset() {
    // The result only repeats the error of the last step, which step() has already thrown.
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the bound values; without this, a parameter not bound again would
    // silently reuse its old one.
    sqlite3_clear_bindings(stmt_);
}

int SqliteStatement::column_count() const {
    return sqlite3_column_count(stmt_);
}

std::string SqliteStatement::column_name(int index) const {
    const char* n = sqlite3_column_name(stmt_, index);
    return n ? n : "";
}

bool SqliteStatement::is_null(int index) const {
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

// Picks the variant by the type of this cell, not of the column, since SQLite rows may hold
// different types in one column. The type is read before any getter, as a conversion can make it
// meaningless.
SqliteValue SqliteStatement::value(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_NULL:
            return std::monostate{};
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
        case SQLITE_FLOAT:
            return sqlite3_column_double(stmt_, index);
        default:
            return column_text(index);
    }
}

// SQLite converts where the types differ: NULL reads as 0. Use is_null() first where that matters.
std::int64_t SqliteStatement::column_int64(int index) const {
    return sqlite3_column_int64(stmt_, index);
}
double SqliteStatement::column_double(int index) const {
    return sqlite3_column_double(stmt_, index);
}
std::string SqliteStatement::column_text(int index) const {
    const auto* p = sqlite3_column_text(stmt_, index);
    // The length is asked for after the text, because fetching the text may convert the cell and
    // change its byte count. Using it also keeps text with embedded NUL bytes whole.
    const int n = sqlite3_column_bytes(stmt_, index);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string();
}

// Points into SQLite's own buffer without a copy. Besides a step, a reset, finalizing the
// statement or a converting read of the same cell can end its validity.
std::string_view SqliteStatement::column_view(int index) const {
    const auto* p = sqlite3_column_text(stmt_, index);
    const int n = sqlite3_column_bytes(stmt_, index);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string_view();
}
int SqliteStatement::column_type(int index) const {
    return sqlite3_column_type(stmt_, index);
}
int SqliteStatement::column_bytes(int index) const {
    return sqlite3_column_bytes(stmt_, index);
}

SqliteDatabase SqliteDatabase::open_readonly(const std::filesystem::path& path, bool one_thread) {
    sqlite3* db = nullptr;
    // Without the create flag, a missing file is an error instead of a new empty database.
    const int flags = SQLITE_OPEN_READONLY | (one_thread ? SQLITE_OPEN_NOMUTEX : 0);
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. The message belongs to that
        // handle, so it is copied before the close.
        const std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw SqliteError(fmt::format("cannot open {}: {}", path.string(), msg));
    }
    return SqliteDatabase(db);
}

SqliteDatabase SqliteDatabase::open_readwrite(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw SqliteError(fmt::format("cannot open {}: {}", path.string(), msg));
    }
    return SqliteDatabase(db);
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept : db_(other.db_) {
    other.db_ = nullptr;
}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept {
    if (this != &other) {
        // The connection held so far is closed first, so its statements must already be gone.
        if (db_)
            sqlite3_close(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

SqliteDatabase::~SqliteDatabase() {
    if (db_)
        sqlite3_close(db_);
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The tail pointer is null, so only the first statement in sql is compiled; use exec() for
    // several.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK)
        fail(db_, "prepare");
    return SqliteStatement(db_, stmt);
}

void SqliteDatabase::exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        // Copied before sqlite3_free releases SQLite's buffer. Statements that ran before the
        // failing one keep their effect unless the SQL opened a transaction.
        const std::string msg = err ? err : "error";
        sqlite3_free(err);
        throw SqliteError(msg);
    }
}

// Views count as well. The name comparison is case-sensitive, although SQLite resolves table names
// in queries regardless of case.
bool SqliteDatabase::table_exists(std::string_view table) {
    auto stmt = prepare("SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name = ?");
    stmt.bind(1, table);
    return stmt.step();
}

std::vector<std::string> SqliteDatabase::table_columns(std::string_view table) {
    std::vector<std::string> out;
    auto stmt = prepare("SELECT name FROM pragma_table_info(?)");
    stmt.bind(1, table);
    while (stmt.step())
        out.push_back(stmt.column_text(0));
    return out;
}

}  // namespace nimbulon
