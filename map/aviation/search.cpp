/*
 * Answers a text search over the aviation lists and the landmark rows, and writes the answer as
 * JSON. The query is trimmed, lower-cased and split into words; matching entries from both sources
 * go into one candidate list, are scored, and the best are kept. Results carry an untyped record
 * pointer with a source tag, and that tag alone decides the cast when the kind and the members are
 * written. The pointers lead into the database and into the landmark reading the reply holds, so
 * the database must outlive the reply.
 */
#include "map/aviation/search.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "map/aviation/values.h"

namespace vistaro {

namespace {

// `order_text` is a view into the SearchTexts it came from, which must live until the sorting is
// done.
struct Candidate {
    long long score;
    std::string_view order_text;
    std::size_t order;  // position in the walk, for a stable order
    const void* record;
    SearchSource source;
};

// Comparisons are exact, so `code` and `name` must be lower-case like the query. For the query
// "san diego", code "san" and name "san diego intl" the score is 10, plus 45 for the name's start,
// 20 + 8 for "san" and 8 for "diego": 91.
long long score_of(std::string_view code, std::string_view name, std::string_view query,
                   const std::vector<std::string>& words) {
    long long score = 10;
    if (code == query) {
        score += 100;
    } else if (code.starts_with(query)) {
        score += 70;
    }
    if (name == query) {
        score += 80;
    } else if (name.starts_with(query)) {
        score += 45;
    }
    for (const std::string& word : words) {
        if (code.starts_with(word))
            score += 20;
        if (name.find(word) != std::string_view::npos)
            score += 8;
    }
    return score;
}

void collect(const SearchTexts& texts, std::string_view query,
             const std::vector<std::string>& words, std::vector<Candidate>& out) {
    texts.for_each_match(words, [&](std::size_t i) {
        const SearchTexts::Entry& e = texts.entry(i);
        // out.size() is read before the append and so numbers the candidates from 0. It runs on
        // over both calls, which puts database entries ahead of landmarks on a full tie.
        out.push_back(Candidate{score_of(texts.code(e), texts.name(e), query, words),
                                texts.order_text(e), out.size(), e.record, e.source});
    });
}

}  // namespace

long long search_limit(long long limit) {
    // Zero means the default of 80; a negative limit becomes 1 and 500 becomes 200.
    if (limit == 0)
        limit = 80;
    return std::clamp(limit, 1LL, 200LL);
}

std::string search_kind(const SearchResult& result) {
    switch (result.source) {
        case SearchSource::kAirport:
            return "Airport";
        case SearchSource::kAirfield:
            return "Airfield";
        case SearchSource::kHeliport:
            return "Heliport";
        case SearchSource::kSeaplaneBase:
            return "Seaplane Base";
        case SearchSource::kBalloonport:
            return "Balloonport";
        case SearchSource::kNavaid:
            return "Navaid";
        case SearchSource::kReportingPoint:
            return "Reporting Point";
        case SearchSource::kLandmark:
            break;
    }
    // Only kLandmark leaves the switch without returning, which is what makes this cast valid.
    const auto& row = *static_cast<const LandmarkRow*>(result.record);
    if (row.category == "destinations")
        return "Ombrix Destination";
    std::string category = lower_text(row.category);
    // Only an ASCII letter is raised: "bridges" gives "Ombrix Bridges", while a name starting with
    // a multi-byte character keeps its bytes.
    if (!category.empty() && category[0] >= 'a' && category[0] <= 'z')
        category[0] = static_cast<char>(category[0] - 'a' + 'A');
    return "Ombrix " + category;
}

SearchReply search_aviation_and_landmarks(AviationDatabase& db, const LandmarkFiles& files,
                                          std::string_view query, long long limit) {
    SearchReply reply;
    reply.query = std::string(query);
    const std::string normalised = lower_text(nimbulon::trim(query));
    // A blank query ends here, before the database is loaded or the landmark files are looked at.
    if (normalised.empty())
        return reply;
    db.load();
    const std::vector<std::string> words = nimbulon::split_words(normalised);

    std::vector<Candidate> candidates;
    collect(db.search_texts(), normalised, words, candidates);
    // The reply keeps this shared reading because landmark results point at its rows; a local
    // pointer could let them go when the function returns.
    reply.landmarks = load_landmarks_from_kml(files);
    // Built anew for this call from the rows just read. It must stay alive through the sort, whose
    // candidates view its texts; the results copy only record, source and score.
    SearchTexts landmark_texts;
    for (const LandmarkRow& row : reply.landmarks->landmarks)
        landmark_texts.add(row);
    collect(landmark_texts, normalised, words, candidates);

    // Only the best `n` are ordered: score, then the ordering text by code
    // point (UTF-8 bytes compare the same way), then the walk's order.
    const auto n = std::min(candidates.size(), static_cast<std::size_t>(search_limit(limit)));
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(n),
                      candidates.end(), [](const Candidate& a, const Candidate& b) {
                          if (a.score != b.score)
                              return a.score > b.score;
                          if (a.order_text != b.order_text)
                              return a.order_text < b.order_text;
                          // Positions are unique, so no two candidates compare equal and the same
                          // input gives the same order, which partial_sort alone does not promise.
                          return a.order < b.order;
                      });
    reply.results.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        reply.results.push_back({candidates[i].record, candidates[i].source, candidates[i].score});
    return reply;
}

void append_search_reply(std::string& out, const SearchReply& reply) {
    out += "{\"ok\": true, \"query\": ";
    nimbulon::append_json_string(out, reply.query);
    out += ", \"results\": [";
    bool first = true;
    for (const SearchResult& result : reply.results) {
        out += first ? "{" : ", {";
        first = false;
        switch (result.source) {
            case SearchSource::kNavaid:
                append_item_members(out, *static_cast<const NavaidItem*>(result.record));
                break;
            case SearchSource::kReportingPoint:
                append_item_members(out, *static_cast<const ReportingPointItem*>(result.record));
                break;
            case SearchSource::kLandmark:
                append_landmark_members(out, *static_cast<const LandmarkRow*>(result.record));
                break;
            // The remaining five sources share AirportItem. A new source with another record type
            // needs its own case, or it would be cast wrongly here.
            default:
                append_item_members(out, *static_cast<const AirportItem*>(result.record));
                break;
        }
        out += ", \"_kind\": ";
        nimbulon::append_json_string(out, search_kind(result));
        // In the format text "{}" takes the score and "}}" prints one brace, which closes the
        // object opened at the top of the loop.
        fmt::format_to(std::back_inserter(out), ", \"_score\": {}}}", result.score);
    }
    out += "]}";
}

}  // namespace vistaro
