/*
 * Reads every input into a TextTable of plain strings and copies those tables into a new SQLite
 * file, so the import step need not know whether a table came from CSV, JSON or SQLite. Columns
 * are looked up by name once per table. A missing optional column gives index -1, which cell()
 * turns into an empty cell and the bind helpers into NULL. build_database runs the whole path:
 * read the inputs, add the ICAO places, create the schema, import in one transaction, then rename
 * the result over the output. Errors travel up as exceptions, with the transaction rolled back and
 * the temporary file removed on the way.
 */
#include "tools/aviation-db-build/ourairports_import.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "common/files.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/sqlite.h"
#include "common/text.h"
#include "map/aviation/csv_reader.h"

namespace vistaro::aviation_import {

namespace {

using nimbulon::SqliteStatement;

// Both the CSV and the JSON reader get their text here, so bytes that are not UTF-8 stop the build
// before they can reach a text column.
std::string read_text(const fs::path& file) {
    auto text = nimbulon::read_file(file);
    if (!text)
        throw std::runtime_error("cannot read " + file.string());
    if (!nimbulon::is_valid_utf8(*text))
        throw std::runtime_error(file.string() + " is not valid UTF-8");
    return std::move(*text);
}

// Cell `index` of `row`, empty when out of range.
std::string_view cell(const std::vector<std::string>& row, int index) {
    // Covers two ordinary cases: an optional column that the file lacks (-1), and a row with fewer
    // cells than the header. The view returned points into the row and lasts only as long as it.
    if (index < 0 || static_cast<std::size_t>(index) >= row.size())
        return {};
    return row[static_cast<std::size_t>(index)];
}

// Binds a cell as the kind of value it holds: NULL when empty, a whole
// number, a real number, or text.
void bind_typed(SqliteStatement& stmt, int param, std::string_view text) {
    const std::string t = nimbulon::trim(text);
    if (t.empty()) {
        // The order of the tests decides the stored kind: "433" becomes an integer, "433.5" a real
        // and "abc" stays text. Columns such as elevation_ft have no declared type in the schema,
        // so SQLite keeps the kind chosen here. Text with an underscore, such as "1_000", is kept
        // out of the integer branch.
        stmt.bind_null(param);
    } else if (auto whole = nimbulon::parse_int(t); whole && t.find('_') == std::string::npos) {
        stmt.bind(param, *whole);
    } else if (auto real = nimbulon::parse_double(t)) {
        stmt.bind(param, *real);
    } else {
        stmt.bind(param, std::string_view(t));
    }
}

// Never turns digits into a number, so a runway end "09" keeps its leading zero.
void bind_text(SqliteStatement& stmt, int param, std::string_view text) {
    const std::string t = nimbulon::trim(text);
    if (t.empty()) {
        stmt.bind_null(param);
    } else {
        stmt.bind(param, std::string_view(t));
    }
}

// Text that is no number becomes NULL instead of being stored as text, so a row with a bad
// latitude is still imported, without its latitude.
void bind_real(SqliteStatement& stmt, int param, std::string_view text) {
    if (auto v = nimbulon::parse_double(text)) {
        stmt.bind(param, *v);
    } else {
        stmt.bind_null(param);
    }
}

// The reset makes the statement ready for the next row. The loops bind every parameter each time,
// so no row depends on values bound for the one before.
void run(SqliteStatement& stmt) {
    stmt.step();
    stmt.reset();
}

// For columns an import cannot do without; the others go through column() directly and may be -1.
int required(const TextTable& table, std::string_view name, std::string_view what) {
    const int i = table.column(name);
    if (i < 0)
        throw std::runtime_error(fmt::format("{} has no column \"{}\"", what, name));
    return i;
}

}  // namespace

// Searches from the back, so the last of several equal names wins: "ident" in {ident, name, ident}
// gives 2. The match is exact, including case. The test before the decrement lets the unsigned
// index stop after 0 without wrapping.
int TextTable::column(std::string_view name) const {
    for (std::size_t i = columns.size(); i-- > 0;) {
        if (columns[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

TextTable read_csv_table(const fs::path& file) {
    const std::string text = read_text(file);
    TextTable table;
    std::string_view body = text;
    // A byte order mark would otherwise become part of the first column's name, and looking that
    // column up would fail.
    if (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    CsvReader reader(body);
    try {
        // An empty file is no error here: the table comes back without columns, and required()
        // rejects it during the import.
        if (!reader.next_record(table.columns))
            return table;
        std::vector<std::string> row;
        while (reader.next_record(row)) {
            if (!row.empty())
                table.rows.push_back(std::move(row));
        }
    } catch (const CsvError& e) {
        throw std::runtime_error(fmt::format("{}: {}", file.string(), e.what()));
    }
    return table;
}

TextTable read_json_table(const fs::path& file) {
    const auto parsed = nimbulon::parse_json(read_text(file));
    if (!parsed || !parsed->is_array())
        throw std::runtime_error(file.string() + " is not a JSON list");
    TextTable table;
    for (const auto& object : *parsed) {
        if (!object.is_object())
            throw std::runtime_error(file.string() + " holds an entry that is not an object");
        // Starts as wide as the columns known so far, so keys this object lacks stay empty.
        std::vector<std::string> row(table.columns.size());
        for (auto it = object.begin(); it != object.end(); ++it) {
            int index = table.column(it.key());
            if (index < 0) {
                table.columns.push_back(it.key());
                // Rows already stored grow with each new key, which keeps every row as wide as
                // columns. After {"ident":"A"}, an object with "ident" and "name" turns the first
                // row into {"A", ""}. The current row is not in the table yet and is widened
                // separately.
                for (auto& earlier : table.rows)
                    earlier.emplace_back();
                row.emplace_back();
                index = static_cast<int>(table.columns.size()) - 1;
            }
            const auto& v = it.value();
            // Strings go in without their quotes and null becomes an empty cell. Other values are
            // kept as their JSON text, so the number 433 becomes "433" and bind_typed can make it
            // a number again.
            row[static_cast<std::size_t>(index)] = v.is_string() ? v.get<std::string>()
                                                   : v.is_null() ? std::string()
                                                                 : nimbulon::dump_json(v);
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

// The extension is compared in lower case, so ".JSON" counts too; any other extension, or none, is
// read as CSV.
TextTable read_table(const fs::path& file) {
    return nimbulon::ascii_lower(file.extension().string()) == ".json" ? read_json_table(file)
                                                                       : read_csv_table(file);
}

TextTable read_airport_db_table(const fs::path& file) {
    // Its columns under the names of the OurAirports list they stand for.
    static constexpr std::pair<const char*, const char*> kColumns[] = {
        {"icao", "ident"},
        {"type", "type"},
        {"name", "name"},
        {"latitude", "latitude_deg"},
        {"longitude", "longitude_deg"},
        {"elevation_ft", "elevation_ft"},
        {"country_code", "iso_country"},
        {"city", "municipality"},
        {"iata", "iata_code"},
    };
    std::error_code ec;
    // With an error code this returns false instead of throwing, so a missing file or a folder
    // gets the plain message below.
    if (!fs::is_regular_file(file, ec))
        throw std::runtime_error("cannot read " + file.string());
    TextTable table;
    try {
        auto db = nimbulon::SqliteDatabase::open_readonly(file);
        std::string sql = "SELECT ";
        // One loop builds both the SELECT list and the column names, so result column i always
        // belongs to columns[i]. The empty test marks the first column, which takes no comma.
        for (const auto& [from, to] : kColumns) {
            if (!table.columns.empty())
                sql += ", ";
            sql += from;
            table.columns.emplace_back(to);
        }
        sql += " FROM airports";
        auto stmt = db.prepare(sql);
        while (stmt.step()) {
            std::vector<std::string> row;
            row.reserve(table.columns.size());
            // NULL becomes an empty cell, which the bind helpers turn back into NULL on import.
            for (int i = 0; i < static_cast<int>(table.columns.size()); ++i)
                row.push_back(stmt.is_null(i) ? std::string() : stmt.column_text(i));
            table.rows.push_back(std::move(row));
        }
    } catch (const nimbulon::SqliteError& e) {
        throw std::runtime_error(fmt::format("{}: {}", file.string(), e.what()));
    }
    return table;
}

std::size_t add_missing_icao_places(TextTable& airports, const TextTable& more) {
    const int ident = required(more, "ident", "the ICAO list");
    const int type = more.column("type");
    std::unordered_set<std::string> known;
    // A code counts as known under either column. If airports has no gps_code column, its index is
    // -1, the cells read as empty and nothing is added for it.
    for (const char* name : {"ident", "gps_code"}) {
        const int column = airports.column(name);
        for (const auto& row : airports.rows) {
            const std::string code = nimbulon::ascii_upper(nimbulon::trim(cell(row, column)));
            if (!code.empty())
                known.insert(code);
        }
    }
    // Where each of the list's columns goes, by name.
    std::vector<int> from(airports.columns.size(), -1);
    // A column that `more` lacks keeps -1 and stays empty in the new rows; gps_code is one when
    // `more` comes from read_airport_db_table.
    for (std::size_t i = 0; i < airports.columns.size(); ++i)
        from[i] = more.column(airports.columns[i]);
    std::size_t added = 0;
    for (const auto& row : more.rows) {
        const std::string code = nimbulon::ascii_upper(nimbulon::trim(cell(row, ident)));
        // The code is already in upper case, so "eddf" passes, while "K1G4" fails for its digits.
        const bool icao = code.size() == 4 && std::all_of(code.begin(), code.end(), [](char c) {
                              return c >= 'A' && c <= 'Z';
                          });
        // The insert has to come last: a closed place is skipped before it can claim its code, so
        // an open place with the same code further down is still added. Since the insert also
        // records new codes, a code repeated within `more` is added once.
        if (!icao || nimbulon::trim(cell(row, type)) == "closed" || !known.insert(code).second)
            continue;
        std::vector<std::string> out(airports.columns.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = std::string(cell(row, from[i]));
        airports.rows.push_back(std::move(out));
        ++added;
    }
    return added;
}

// The inserts in import_tables go by position, so a change to the column order here must be made
// there too. Plain CREATE TABLE fails on a table that exists, so the database has to be new.
// Columns without a type keep whatever kind bind_typed stored. import_tables leaves
// reporting_points empty.
void create_schema(nimbulon::SqliteDatabase& db) {
    db.exec(R"sql(
        CREATE TABLE airports(icao TEXT, iata TEXT, name TEXT, lat REAL, lon REAL, type TEXT,
                              elevation_ft, city TEXT, country TEXT, gps_code TEXT, local_code TEXT);
        CREATE TABLE runways(airport_ident TEXT, length_ft, width_ft, surface TEXT, closed INTEGER,
                             le_ident TEXT, le_heading REAL, he_ident TEXT, he_heading REAL);
        CREATE TABLE airport_frequencies(airport_ident TEXT, type TEXT, frequency_mhz TEXT, name TEXT);
        CREATE TABLE navaids(ident TEXT, name TEXT, type TEXT, frequency, lat REAL, lon REAL,
                             elevation_ft, country TEXT, properties_json TEXT, source TEXT);
        CREATE TABLE reporting_points(ident TEXT, name TEXT, type TEXT, lat REAL, lon REAL,
                                      country TEXT, airport_icao TEXT);
        CREATE TABLE metadata(key TEXT PRIMARY KEY, value TEXT);
    )sql");
}

// A null table pointer skips that table, which then stays empty with a count of 0. icao_places is
// not set here, as this step cannot tell added airports from the others.
ImportCounts import_tables(nimbulon::SqliteDatabase& db, const TextTable& airports,
                           const TextTable* runways, const TextTable* frequencies,
                           const TextTable* navaids) {
    ImportCounts counts;
    // Without an open transaction SQLite would commit each insert by itself, which is far slower
    // and would leave a partial import after a failure.
    db.exec("BEGIN");
    try {
        {
            const int ident = required(airports, "ident", "airports");
            const int lat = required(airports, "latitude_deg", "airports");
            const int lon = required(airports, "longitude_deg", "airports");
            const int iata = airports.column("iata_code"), name = airports.column("name");
            const int type = airports.column("type"), elevation = airports.column("elevation_ft");
            const int city = airports.column("municipality"),
                      country = airports.column("iso_country");
            const int gps = airports.column("gps_code"), local = airports.column("local_code");
            auto stmt = db.prepare("INSERT INTO airports VALUES (?,?,?,?,?,?,?,?,?,?,?)");
            for (const auto& row : airports.rows) {
                // No row is dropped for a missing value: an empty ident is stored as NULL and the
                // row still counts.
                bind_text(stmt, 1, cell(row, ident));
                bind_text(stmt, 2, cell(row, iata));
                bind_text(stmt, 3, cell(row, name));
                bind_real(stmt, 4, cell(row, lat));
                bind_real(stmt, 5, cell(row, lon));
                bind_text(stmt, 6, cell(row, type));
                bind_typed(stmt, 7, cell(row, elevation));
                bind_text(stmt, 8, cell(row, city));
                bind_text(stmt, 9, cell(row, country));
                bind_text(stmt, 10, cell(row, gps));
                bind_text(stmt, 11, cell(row, local));
                run(stmt);
                ++counts.airports;
            }
        }
        if (runways) {
            const TextTable& t = *runways;
            const int ident = required(t, "airport_ident", "runways");
            const int length = t.column("length_ft"), width = t.column("width_ft");
            const int surface = t.column("surface"), closed = t.column("closed");
            const int le = t.column("le_ident"), le_heading = t.column("le_heading_degT");
            const int he = t.column("he_ident"), he_heading = t.column("he_heading_degT");
            auto stmt = db.prepare("INSERT INTO runways VALUES (?,?,?,?,?,?,?,?,?)");
            for (const auto& row : t.rows) {
                bind_text(stmt, 1, cell(row, ident));
                bind_typed(stmt, 2, cell(row, length));
                bind_typed(stmt, 3, cell(row, width));
                bind_text(stmt, 4, cell(row, surface));
                bind_typed(stmt, 5, cell(row, closed));
                bind_text(stmt, 6, cell(row, le));
                bind_real(stmt, 7, cell(row, le_heading));
                bind_text(stmt, 8, cell(row, he));
                bind_real(stmt, 9, cell(row, he_heading));
                run(stmt);
                ++counts.runways;
            }
        }
        if (frequencies) {
            const TextTable& t = *frequencies;
            const int ident = required(t, "airport_ident", "airport frequencies");
            const int type = t.column("type"), mhz = t.column("frequency_mhz");
            const int description = t.column("description");
            auto stmt = db.prepare("INSERT INTO airport_frequencies VALUES (?,?,?,?)");
            for (const auto& row : t.rows) {
                bind_text(stmt, 1, cell(row, ident));
                bind_text(stmt, 2, cell(row, type));
                // Bound as text into a text column, so "121.500" keeps its zeros.
                bind_text(stmt, 3, cell(row, mhz));
                bind_text(stmt, 4, cell(row, description));
                run(stmt);
                ++counts.frequencies;
            }
        }
        if (navaids) {
            const TextTable& t = *navaids;
            const int ident = required(t, "ident", "navaids");
            const int name = t.column("name"), type = t.column("type"),
                      khz = t.column("frequency_khz");
            const int lat = t.column("latitude_deg"), lon = t.column("longitude_deg");
            const int elevation = t.column("elevation_ft"), country = t.column("iso_country");
            // Pairs the key written to properties_json with the index of its source column; the
            // file's "usageType" is stored as "usage_type".
            const std::pair<const char*, int> extras[] = {
                {"dme_frequency_khz", t.column("dme_frequency_khz")},
                {"dme_channel", t.column("dme_channel")},
                {"usage_type", t.column("usageType")},
                {"power", t.column("power")},
                {"associated_airport", t.column("associated_airport")},
            };
            auto stmt = db.prepare("INSERT INTO navaids VALUES (?,?,?,?,?,?,?,?,?,?)");
            for (const auto& row : t.rows) {
                bind_text(stmt, 1, cell(row, ident));
                bind_text(stmt, 2, cell(row, name));
                bind_text(stmt, 3, cell(row, type));
                bind_typed(stmt, 4, cell(row, khz));
                bind_real(stmt, 5, cell(row, lat));
                bind_real(stmt, 6, cell(row, lon));
                bind_typed(stmt, 7, cell(row, elevation));
                bind_text(stmt, 8, cell(row, country));
                nimbulon::Json properties = nimbulon::Json::object();
                for (const auto& [key, index] : extras) {
                    const std::string v = nimbulon::trim(cell(row, index));
                    // Only filled cells get a key, so a navaid with just a channel gives
                    // {"dme_channel":"057X"}, and one with none of the extras gets NULL instead of
                    // "{}". The values stay strings, even when they look like numbers.
                    if (!v.empty())
                        properties[key] = v;
                }
                if (properties.empty()) {
                    stmt.bind_null(9);
                } else {
                    const std::string text = nimbulon::dump_json(properties);
                    stmt.bind(9, std::string_view(text));
                }
                stmt.bind(10, std::string_view("OurAirports"));
                run(stmt);
                ++counts.navaids;
            }
        }
        auto meta = db.prepare("INSERT INTO metadata VALUES (?, ?)");
        meta.bind(1, std::string_view("source"));
        meta.bind(2, std::string_view("OurAirports"));
        run(meta);
        db.exec("COMMIT");
    } catch (...) {
        // The rollback can fail too, for instance when SQLite has already ended the transaction.
        // Swallowing that error lets the throw below pass on the one that caused it.
        try {
            db.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
    return counts;
}

// Every input is read before the temporary file is made, so an unreadable one stops the build with
// the old output untouched. The ICAO places are appended before the import, so they are stored and
// counted like other airports.
ImportCounts build_database(const ImportInputs& inputs, const fs::path& output) {
    TextTable airports = read_table(inputs.airports);
    std::size_t icao_places = 0;
    if (inputs.icao_places)
        icao_places = add_missing_icao_places(airports, read_airport_db_table(*inputs.icao_places));
    std::optional<TextTable> runways, frequencies, navaids;
    if (inputs.runways)
        runways = read_csv_table(*inputs.runways);
    if (inputs.frequencies)
        frequencies = read_csv_table(*inputs.frequencies);
    if (inputs.navaids)
        navaids = read_csv_table(*inputs.navaids);

    const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
    // Lies in the output's own folder because a rename cannot cross file systems. The process id
    // keeps two builds running at once apart: "out/Ombrix.db" in process 42 is built as
    // "out/.Ombrix.db.42.building".
    const fs::path temp =
        dir / fmt::format(".{}.{}.building", output.filename().string(), ::getpid());
    std::error_code ec;
    // Clears a leftover from an earlier process with the same id, whose tables would make
    // create_schema fail. Usually there is none, so the result is ignored.
    fs::remove(temp, ec);
    ImportCounts counts;
    try {
        {
            // The inner block destroys db before the rename below, so the file is not moved while
            // this object still uses it.
            auto db = nimbulon::SqliteDatabase::open_readwrite(temp);
            create_schema(db);
            counts =
                import_tables(db, airports, runways ? &*runways : nullptr,
                              frequencies ? &*frequencies : nullptr, navaids ? &*navaids : nullptr);
        }
        fs::rename(temp, output);
    } catch (...) {
        // This form of remove reports through ec and does not throw for a file it cannot delete,
        // so the original error is the one passed on.
        fs::remove(temp, ec);
        throw;
    }
    // Set only now, because the result of import_tables replaces the whole struct.
    counts.icao_places = icao_places;
    return counts;
}

}  // namespace vistaro::aviation_import
