/*
 * Lays every searchable record's fields end to end in one lower-cased buffer and maps positions in
 * it back to records. Each add runs its fields through a Builder, which writes them
 * blank-separated, notes offsets in an Entry and, in finish, closes the text with a line break and
 * stores the entry. Texts are only ever appended, so entries stand in ascending order of
 * text_begin, which the binary search in entry_at needs.
 */
#include "map/aviation/search_texts.h"

#include <string.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "common/text.h"
#include "map/aviation/values.h"

namespace vistaro {

namespace {

// Entries keep 32-bit offsets, so a buffer past UINT32_MAX bytes throws here instead of wrapping
// to a wrong position.
std::uint32_t offset_of(const std::string& buffer) {
    if (buffer.size() > UINT32_MAX)
        throw std::length_error("search texts beyond 4 GiB");
    return static_cast<std::uint32_t>(buffer.size());
}

}  // namespace

// Appends one record's fields in the fixed order, noting where its code
// and name went.
class SearchTexts::Builder {
  public:
    // The text starts at the buffer's present end, so one Builder must finish before the next
    // starts on the same set. The zero sizes give empty code, name and ordering text for a record
    // that never gets one.
    Builder(SearchTexts& texts, const void* record, SearchSource source) : texts_(texts) {
        entry_ = Entry{record, source, offset_of(texts.texts_), 0, 0, 0, 0, 0, 0, 0};
    }

    enum class Role { kOther, kCode, kName };

    // An empty value still gets its separating blank unless it comes first: an empty icao followed
    // by iata "ABC" gives " abc", with the code at offset 1 of the text.
    void field(std::string_view value, Role role = Role::kOther) {
        std::string& out = texts_.texts_;
        if (!first_)
            out.push_back(' ');
        first_ = false;
        // Taken after the blank, so code and name begin on their own first character.
        const std::uint32_t begin = offset_of(out);
        append_lower_text(out, value);
        // Measured in the buffer, not from value, so it holds whatever length the lower-casing
        // gives.
        const std::uint32_t size = offset_of(out) - begin;
        if (role == Role::kCode && !have_code_ && !value.empty()) {
            have_code_ = true;
            entry_.code_begin = begin;
            entry_.code_size = size;
        }
        if (role == Role::kName) {
            entry_.name_begin = begin;
            entry_.name_size = size;
        }
        // The ordering text can differ from the code: with no icao, iata "ABC" and name "Foo
        // Field", the code is "abc" but the record orders by "Foo Field".
        if (role != Role::kOther && !have_order_ && !value.empty() &&
            !(role == Role::kCode && is_iata_)) {
            have_order_ = true;
            entry_.order_begin = offset_of(texts_.order_texts_);
            texts_.order_texts_ += value;
            entry_.order_size = offset_of(texts_.order_texts_) - entry_.order_begin;
        }
    }
    // NULL is left out.
    void stored(const ItemValue& value, Role role = Role::kOther) {
        if (value.index() == 3) {
            field(value.text(), role);
        } else if (!value.is_null()) {
            stored(value.stored(), role);
        }
    }
    void stored(const StoredValue& value, Role role = Role::kOther) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            field(*text, role);
        } else if (const std::optional<std::string> form = text_form(value)) {
            // A value without a text form writes nothing at all, not even a separating blank.
            field(*form, role);
        }
    }
    // iata counts for the code but not for the ordering text.
    void iata(std::string_view value) {
        is_iata_ = true;
        field(value, Role::kCode);
        is_iata_ = false;
    }

    void finish() {
        std::string& out = texts_.texts_;
        // Set before the line break, so text() excludes it and for_each_match can resume at
        // text_end + 1, the start of the next text.
        entry_.text_end = offset_of(out);
        out.push_back('\n');
        texts_.entries_.push_back(entry_);
    }

  private:
    SearchTexts& texts_;
    Entry entry_;
    bool first_ = true;
    bool have_code_ = false;
    bool is_iata_ = false;
    bool have_order_ = false;
};

// The fixed word "airport" goes in whatever the source, so heliports and balloonports match it
// too.
void SearchTexts::add(const AirportItem& item, SearchSource source) {
    Builder b(*this, &item, source);
    b.field(item.icao, Builder::Role::kCode);
    b.iata(item.iata);
    b.field(item.name, Builder::Role::kName);
    b.stored(item.city);
    b.stored(item.country);
    b.field(item.airport_kind);
    b.field(display_class_name(item.display_class));
    b.field("airport");
    b.finish();
}

void SearchTexts::add(const NavaidItem& item) {
    Builder b(*this, &item, SearchSource::kNavaid);
    b.stored(item.ident, Builder::Role::kCode);
    b.stored(item.name, Builder::Role::kName);
    b.field("navaid");
    b.stored(item.country);
    b.stored(item.source);
    b.finish();
}

void SearchTexts::add(const ReportingPointItem& item) {
    Builder b(*this, &item, SearchSource::kReportingPoint);
    b.stored(item.ident, Builder::Role::kCode);
    b.stored(item.name, Builder::Role::kName);
    b.field("reporting_point");
    b.stored(item.country);
    b.finish();
}

void SearchTexts::add(const LandmarkRow& row) {
    Builder b(*this, &row, SearchSource::kLandmark);
    if (row.destination)
        b.field(row.icao, Builder::Role::kCode);
    b.field(row.name, Builder::Role::kName);
    b.field(row.destination ? "ombrix_destination" : "ombrix_landmark");
    b.field(row.category);
    // Only destinations have a code and only the other rows a state; the latter therefore have an
    // empty code and order by name.
    if (!row.destination)
        b.field(row.state);
    b.field(row.source);
    b.field(row.description);
    b.finish();
}

void SearchTexts::reserve(std::size_t records) {
    // Generous: a large buffer's pages are only taken once written, and
    // growing it would copy it whole.
    entries_.reserve(records);
    texts_.reserve(records * 128);
    order_texts_.reserve(records * 24);
}

// The buffers may move, so views handed out earlier by text, code or name must not be used
// afterwards; the entries hold offsets and stay valid.
void SearchTexts::shrink_to_fit() {
    texts_.shrink_to_fit();
    order_texts_.shrink_to_fit();
    entries_.shrink_to_fit();
}

// With texts beginning at 0, 20 and 45, offset 30 makes upper_bound stop at entry 2, and one less
// gives entry 1. The first text begins at 0, so a hit always has an entry before it; on an empty
// set the subtraction would wrap.
std::size_t SearchTexts::entry_at(std::size_t offset) const {
    const auto it =
        std::upper_bound(entries_.begin(), entries_.end(), offset,
                         [](std::size_t at, const Entry& e) { return at < e.text_begin; });
    return static_cast<std::size_t>(it - entries_.begin()) - 1;
}

// The result counts from the start of text, not from `from`: "abc" in "abcabc" from 1 gives 3. The
// check comes first because a larger `from` would make the remaining length wrap.
std::size_t SearchTexts::find(std::string_view text, std::string_view word, std::size_t from) {
    if (from > text.size())
        return std::string_view::npos;
    const void* at = ::memmem(text.data() + from, text.size() - from, word.data(), word.size());
    return at == nullptr ? std::string_view::npos
                         : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

}  // namespace vistaro
