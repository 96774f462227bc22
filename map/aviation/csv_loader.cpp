// The CSV fallback: airports and their frequencies from the two CSV files
// of the database folder, built into the same items as the SQLite loader.
#include <fmt/format.h>

#include <system_error>

#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "map/aviation/aviation_database.h"
#include "map/aviation/csv_reader.h"

namespace vistaro {

namespace {

// Offset of the first byte that is not part of valid UTF-8, or npos.
std::size_t first_invalid_utf8(std::string_view text) {
    // Text that is valid throughout is settled by this one check, and the search below runs only
    // when there is a fault to find.
    if (nimbulon::is_valid_utf8(text))
        return std::string_view::npos;
    // Narrow down by halves: valid prefixes stay valid up to the fault
    // (a cut inside a sequence only moves the fault earlier by < 4 bytes).
    std::size_t good = 0, bad = text.size();
    while (bad - good > 4) {
        const std::size_t mid = good + (bad - good) / 2;
        if (nimbulon::is_valid_utf8(text.substr(0, mid))) {
            good = mid;
        } else {
            bad = mid;
        }
    }
    for (std::size_t end = good; end <= bad; ++end) {
        if (!nimbulon::is_valid_utf8(text.substr(0, end)))
            return end - 1;
    }
    return good;
}

// `offset` must lie inside the text, as the byte there is read for the message: a byte 0xff at 12
// gives "invalid UTF-8 byte 0xff at offset 12".
std::string utf8_error(std::string_view text, std::size_t offset) {
    return fmt::format("invalid UTF-8 byte 0x{:02x} at offset {}",
                       static_cast<unsigned char>(text[offset]), offset);
}

// The first cell of the columns that exists and is not the empty text
// (blanks are a value).
std::optional<std::string_view> first_non_empty(const std::vector<std::string>& row,
                                                std::initializer_list<int> columns) {
    // The order of the columns is the order of preference, so callers put the preferred heading
    // first and its alternatives after it.
    for (int c : columns) {
        auto cell = CsvTable::cell(row, c);
        if (cell && !cell->empty())
            return cell;
    }
    return std::nullopt;
}

// A missing cell and a blank one both come out as empty text, so callers need a single test.
std::string trimmed(std::optional<std::string_view> cell) {
    return cell ? trim_text(*cell) : std::string();
}

}  // namespace

// Gathers the frequencies by upper-cased airport code. Errors are caught here and noted in
// table_errors_, so a bad frequency file still lets the airports load, with whatever was gathered
// before the fault.
CodeSummary AviationDatabase::load_csv_frequency_summary() {
    CodeSummary summary;
    const std::string path = frequencies_csv_path();
    std::error_code ec;
    // The file is optional: without it the summary is empty and no error is noted. The overload
    // with an error code reports a failing check as false and does not throw.
    if (!fs::exists(nimbulon::path_from_text(path), ec))
        return summary;
    try {
        const std::string text = nimbulon::read_file_or_throw(nimbulon::path_from_text(path));
        const std::size_t bad = first_invalid_utf8(text);
        // Only the text before the first undecodable byte is parsed, so the records ahead of it
        // are kept.
        CsvTable table(bad == std::string::npos ? std::string_view(text)
                                                : std::string_view(text).substr(0, bad));
        const int ident_c = table.column("airport_ident");
        const int type_c = table.column("type");
        const int freq_c = table.column("frequency_mhz");
        const int name_c = table.column("name");
        std::vector<std::string> row;
        // With the fault at 100, a record that reaches offset 100 is kept if byte 99 is a line
        // end, since it was complete, and dropped otherwise.
        while (table.next_row(row)) {
            // A record cut short by an undecodable byte is not read.
            if (bad != std::string::npos && table.offset() >= bad && text[bad - 1] != '\n' &&
                text[bad - 1] != '\r')
                break;
            std::string code = upper_text(trimmed(CsvTable::cell(row, ident_c)));
            if (code.empty())
                continue;
            summary.add_frequency(
                code, FrequencyEntry{upper_text(trimmed(CsvTable::cell(row, type_c))),
                                     trimmed(CsvTable::cell(row, freq_c)),
                                     ItemText(trimmed(CsvTable::cell(row, name_c)), texts_)});
        }
        // Thrown only after the readable records are in the summary; the handler below turns it
        // into a table error and the summary is still returned.
        if (bad != std::string::npos)
            throw std::runtime_error(utf8_error(text, bad));
    } catch (const std::exception& e) {
        table_errors_.push_back(std::string("airport_frequencies_csv: ") + e.what());
    }
    return summary;
}

// Loads the airports all or nothing: any exception sets error_ and empties the lists, in contrast
// to the frequency file, whose readable part is kept.
void AviationDatabase::load_csv(const std::string& path) {
    try {
        // Read first because add_airport_item copies an airport's frequencies while filing it.
        CodeSummary frequencies = load_csv_frequency_summary();
        const std::string text = nimbulon::read_file_or_throw(nimbulon::path_from_text(path));
        // One undecodable byte rejects the whole airport file before any row is parsed.
        if (const std::size_t bad = first_invalid_utf8(text); bad != std::string::npos)
            throw std::runtime_error(utf8_error(text, bad));
        CsvTable table(text);
        const int icao_c = table.column("icao");
        const int ident_c = table.column("ident");
        const int iata_c = table.column("iata");
        const int name_c = table.column("name");
        const int lat_c = table.column("lat");
        const int latitude_c = table.column("latitude_deg");
        const int lon_c = table.column("lon");
        const int longitude_c = table.column("longitude_deg");
        const int heading_c = table.column("primary_heading");
        const int heading_deg_c = table.column("primary_heading_deg");
        const int runway_heading_c = table.column("runway_heading");
        const int type_c = table.column("type");
        const int primary_c = table.column("primary_runway");
        const int runways_c = table.column("runways");
        const int runway_count_c = table.column("runway_count");
        const int longest_c = table.column("longest_runway_ft");
        const int elevation_c = table.column("elevation_ft");
        const int city_c = table.column("city");
        const int country_c = table.column("country");
        const int iso_country_c = table.column("iso_country");

        std::vector<std::string> row;
        while (table.next_row(row)) {
            const auto lat_cell = first_non_empty(row, {lat_c, latitude_c});
            const auto lon_cell = first_non_empty(row, {lon_c, longitude_c});
            // An absent or empty coordinate counts as 0.0, but one that is present and cannot be
            // parsed makes the row be skipped below.
            const auto lat =
                lat_cell ? nimbulon::parse_double(*lat_cell) : std::optional<double>(0.0);
            const auto lon =
                lon_cell ? nimbulon::parse_double(*lon_cell) : std::optional<double>(0.0);
            if (!lat || !lon)
                continue;

            AirportItem item;
            // The choice between the columns is made before trimming: an empty icao cell falls
            // back to ident, while one holding just blanks is chosen, trims to nothing and drops
            // the row.
            item.icao = ItemText(trimmed(first_non_empty(row, {icao_c, ident_c})), texts_);
            if (item.icao.empty())
                continue;
            item.iata = ItemText(trimmed(CsvTable::cell(row, iata_c)), texts_);
            item.name = ItemText(trimmed(CsvTable::cell(row, name_c)), texts_);
            // An airport without a name is shown under its code, so the name is not empty from
            // here on.
            if (item.name.empty())
                item.name = item.icao;
            item.lat = *lat;
            item.lon = *lon;
            if (auto heading = first_non_empty(row, {heading_c, heading_deg_c, runway_heading_c}))
                item.runway_heading = nimbulon::parse_double(*heading);
            item.airport_kind = trimmed(CsvTable::cell(row, type_c));
            item.primary_runway = trimmed(CsvTable::cell(row, primary_c));
            const auto runways = first_non_empty(row, {runways_c, runway_count_c});
            // The count stays text as written in the file, with "0" when neither column has a
            // value.
            item.runways = text_value(runways ? std::string(*runways) : std::string("0"));
            const auto longest = CsvTable::cell(row, longest_c);
            // Unlike the runway count, this is turned into a whole number; without the column an
            // empty StoredValue is converted instead.
            item.longest_runway_ft =
                as_int(longest ? text_value(std::string(*longest)) : StoredValue());
            const auto elevation = CsvTable::cell(row, elevation_c);
            item.elevation_ft = text_value(elevation ? std::string(*elevation) : std::string());
            const auto city = CsvTable::cell(row, city_c);
            item.city = text_value(city ? std::string(*city) : std::string());
            const auto country = first_non_empty(row, {country_c, iso_country_c});
            item.country = text_value(country ? std::string(*country) : std::string());
            // The summary's keys are upper-cased, so the code is too for the look-up, while the
            // item keeps its own letter case. A code without frequencies gives null, which
            // add_airport_item accepts.
            add_airport_item(item, frequencies, frequencies.find(upper_text(item.icao)));
        }
        // Reached only when every row has been read, so the source is set and an earlier error
        // cleared only by a complete load.
        source_ = "csv";
        error_.reset();
    } catch (const std::exception& e) {
        error_ = "Could not read airports CSV: " + path + " (" + e.what() + ")";
        // Rows filed before the failure are dropped, so no partial airport list remains beside the
        // error.
        clear_airport_lists();
    }
}

}  // namespace vistaro
