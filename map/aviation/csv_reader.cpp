/*
 * Splits CSV text into records with a state machine that looks at one character at a time, and
 * puts a name-to-column lookup on top of it. CsvReader carries only its position from call to
 * call, so each record starts where the last one ended and the text is read in a single forward
 * pass. CsvTable uses up the first record as the header in its constructor; the rows that follow
 * come out of the same reader in file order.
 */
#include "map/aviation/csv_reader.h"

#include <fmt/format.h>

namespace vistaro {

namespace {

// kQuoteInQuoted means a quote was just seen inside quotes, and the next character decides its
// role: in "a""b",c the second quote of the pair goes into the field and the one before the comma
// closes it.
enum class State { kStartRecord, kStartField, kInField, kInQuoted, kQuoteInQuoted };

}  // namespace

bool CsvReader::next_record(std::vector<std::string>& fields) {
    fields.clear();
    if (pos_ >= text_.size())
        return false;
    std::string field;
    std::size_t field_chars = 0;
    State state = State::kStartRecord;
    auto add = [&](char c) {
        // Count code points: continuation bytes belong to the one before.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            // Tested before counting, so a field of exactly kCsvFieldLimit characters passes and
            // the next character throws, with pos_ still on that character.
            if (field_chars >= kCsvFieldLimit)
                throw CsvError(fmt::format("field larger than field limit ({})", kCsvFieldLimit));
            ++field_chars;
        }
        field.push_back(c);
    };
    auto save = [&] {
        fields.push_back(std::move(field));
        // A moved-from string has no guaranteed content, so it is cleared before the next field
        // uses it.
        field.clear();
        field_chars = 0;
    };
    // Consumes one line end (LF, CR LF or CR) at pos_.
    auto eat_line_end = [&] {
        if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n')
            ++pos_;
        ++pos_;
    };

    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        const bool line_end = c == '\n' || c == '\r';
        switch (state) {
            case State::kStartRecord:
                if (line_end) {  // a blank line: an empty record
                    eat_line_end();
                    return true;
                }
                state = State::kStartField;
                // Jumps past the ++pos_ at the bottom of the loop, so the character is seen again
                // in the new state.
                continue;  // same character, as the start of a field
            case State::kStartField:
                if (line_end) {
                    save();
                    eat_line_end();
                    return true;
                }
                if (c == '"') {
                    state = State::kInQuoted;
                } else if (c == ',') {
                    save();
                } else {
                    add(c);
                    state = State::kInField;
                }
                break;
            case State::kInField:
                if (line_end) {
                    save();
                    eat_line_end();
                    return true;
                }
                if (c == ',') {
                    save();
                    state = State::kStartField;
                } else {
                    add(c);
                }
                break;
            case State::kInQuoted:
                if (c == '"') {
                    state = State::kQuoteInQuoted;
                } else {
                    add(c);  // line breaks inside quotes are part of the field
                }
                break;
            case State::kQuoteInQuoted:
                if (c == '"') {
                    add(c);
                    state = State::kInQuoted;
                } else if (c == ',') {
                    save();
                    state = State::kStartField;
                } else if (line_end) {
                    save();
                    eat_line_end();
                    return true;
                } else {
                    add(c);
                    state = State::kInField;
                }
                break;
        }
        ++pos_;
    }
    // End of text: the last record needs no line end; an open quote ends here.
    if (state != State::kStartRecord)
        save();
    // Text ending in a comma, such as "a,", leaves the loop in kStartField, so the save adds an
    // empty second field.
    return true;
}

// skipped_ has to stay declared before reader_, because members are initialised in declaration
// order and the reader's view starts at skipped_.
CsvTable::CsvTable(std::string_view text)
    : skipped_(text.starts_with("\xEF\xBB\xBF") ? 3 : 0), reader_(text.substr(skipped_)) {
    std::vector<std::string> header;
    if (!reader_.next_record(header))
        return;
    for (std::size_t i = 0; i < header.size(); ++i)
        columns_[header[i]] = static_cast<int>(i);
}

int CsvTable::column(std::string_view name) const {
    auto it = columns_.find(name);
    return it == columns_.end() ? -1 : it->second;
}

bool CsvTable::next_row(std::vector<std::string>& fields) {
    // Blank lines give no fields at all, while a line holding just "" gives one empty field and is
    // returned.
    while (reader_.next_record(fields)) {
        if (!fields.empty())
            return true;
    }
    return false;
}

}  // namespace vistaro
