// Reader for the comma-separated dialect of the airport files: double-quote
// quoting with doubled quotes, line breaks kept inside quotes, records ending
// in LF, CR LF or a lone CR, a first line that names the columns. Lenient
// where the common readers are lenient (a stray quote inside an unquoted
// field is kept, text after a closing quote is appended, a quoted field
// left open at the end of the text ends there); blank lines are no records.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vistaro {

class CsvError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Longest field the reader accepts, in characters (code points).
inline constexpr std::size_t kCsvFieldLimit = 131072;

class CsvReader {
  public:
    // `text` must outlive the reader.
    explicit CsvReader(std::string_view text) : text_(text) {}

    // Reads the next record (a blank line gives an empty record). False at
    // the end of the text. Throws CsvError for a field over the limit.
    bool next_record(std::vector<std::string>& fields);

    // Bytes of the text consumed so far.
    std::size_t offset() const { return pos_; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A CSV text with a header line: records are looked up by column name
// (exact spelling). A leading byte-order mark is skipped. Duplicate names
// resolve to the last column of that name.
class CsvTable {
  public:
    explicit CsvTable(std::string_view text);

    // Column index of `name`, or -1 when the header has no such column.
    int column(std::string_view name) const;

    // Next non-blank record; false at the end. Throws CsvError.
    bool next_row(std::vector<std::string>& fields);

    // Bytes of the original text consumed so far (byte-order mark included).
    std::size_t offset() const { return skipped_ + reader_.offset(); }

    // The cell of `index` in `fields`, nullopt when the record is shorter
    // or the column is missing.
    static std::optional<std::string_view> cell(const std::vector<std::string>& fields, int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= fields.size())
            return std::nullopt;
        return std::string_view(fields[static_cast<std::size_t>(index)]);
    }

  private:
    std::size_t skipped_;
    CsvReader reader_;
    std::map<std::string, int, std::less<>> columns_;
};

}  // namespace vistaro
