// The lower-cased texts the map's search matches against, one per record,
// kept in one buffer with the record's code, name and ordering text, and
// the lookup of the records whose text holds every word of a query. The
// database builds its set once when it loads; the landmark rows, read
// afresh for every search, get a set of their own per search.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "map/aviation/items.h"
#include "map/aviation/landmarks.h"

namespace vistaro {

// Where a record comes from, in the order the search walks them.
enum class SearchSource : unsigned char {
    kAirport,
    kAirfield,
    kHeliport,
    kSeaplaneBase,
    kBalloonport,
    kNavaid,
    kReportingPoint,
    kLandmark,
};

class SearchTexts {
  public:
    struct Entry {
        const void* record;  // the item or row, of the type `source` names
        SearchSource source;
        std::uint32_t text_begin, text_end;
        std::uint32_t code_begin, code_size;  // within the text
        std::uint32_t name_begin, name_size;  // within the text
        std::uint32_t order_begin, order_size;
    };

    // Records must stay where they are while the set is used.
    void add(const AirportItem& item, SearchSource source);
    void add(const NavaidItem& item);
    void add(const ReportingPointItem& item);
    void add(const LandmarkRow& row);
    // Room for about `records` more records, so a large set is not copied
    // while it grows.
    void reserve(std::size_t records);
    void shrink_to_fit();

    std::size_t size() const { return entries_.size(); }
    const Entry& entry(std::size_t i) const { return entries_[i]; }

    // The search text: the fixed fields present, joined with blanks, lower-cased.
    std::string_view text(const Entry& e) const {
        return std::string_view(texts_).substr(e.text_begin, e.text_end - e.text_begin);
    }
    // The first non-empty of icao, ident, iata, lower-cased.
    std::string_view code(const Entry& e) const {
        return std::string_view(texts_).substr(e.code_begin, e.code_size);
    }
    // The name, lower-cased.
    std::string_view name(const Entry& e) const {
        return std::string_view(texts_).substr(e.name_begin, e.name_size);
    }
    // The first non-empty of icao, ident, name, as written.
    std::string_view order_text(const Entry& e) const {
        return std::string_view(order_texts_).substr(e.order_begin, e.order_size);
    }

    // Calls visit(i), in entry order, for every entry whose text holds each
    // of the words (none empty, none holding a line break).
    template <class Visit>
    void for_each_match(std::span<const std::string> words, Visit&& visit) const;

  private:
    class Builder;
    std::size_t entry_at(std::size_t offset) const;
    // std::string_view::find, by the C library's fast search.
    static std::size_t find(std::string_view text, std::string_view word, std::size_t from);
    static bool holds(std::string_view text, std::string_view word) {
        return find(text, word, 0) != std::string_view::npos;
    }

    std::string texts_;  // each text followed by "\n", which no word holds
    std::string order_texts_;
    std::vector<Entry> entries_;
};

template <class Visit>
void SearchTexts::for_each_match(std::span<const std::string> words, Visit&& visit) const {
    if (words.empty())
        return;
    // The longest word is the rarest guess; the others are checked only in
    // the texts that hold it.
    std::size_t anchor = 0;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i].size() > words[anchor].size())
            anchor = i;
    }
    const std::string_view all(texts_);
    std::size_t from = 0;
    while (from < all.size()) {
        const std::size_t at = find(all, words[anchor], from);
        if (at == std::string_view::npos)
            break;
        const std::size_t i = entry_at(at);
        const Entry& e = entries_[i];
        from = e.text_end + 1;
        bool all_words = true;
        for (std::size_t w = 0; w < words.size() && all_words; ++w) {
            all_words = w == anchor || holds(text(e), words[w]);
        }
        if (all_words)
            visit(i);
    }
}

}  // namespace vistaro
