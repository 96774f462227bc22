// The aviation data's CSV dialect, record by record and as a table.
#include "fuzz_support.h"
#include "map/aviation/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = nimbulon_fuzz::text(data, size);
    try {
        vistaro::CsvReader reader(text);
        std::vector<std::string> fields;
        while (reader.next_record(fields)) {
        }
    } catch (const std::exception&) {
        // A malformed file is an error the loader reports.
    }
    try {
        vistaro::CsvTable table(text);
        std::vector<std::string> fields;
        const int ident = table.column("ident");
        while (table.next_row(fields))
            (void)vistaro::CsvTable::cell(fields, ident);
    } catch (const std::exception&) {
    }
    return 0;
}
