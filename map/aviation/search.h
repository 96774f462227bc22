// The map's text search over every airport-like place, navaid, reporting
// point, landmark and destination: records holding every word of the query,
// scored in favour of code matches over name matches and exact matches over
// prefixes, best first.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "map/aviation/aviation_database.h"
#include "map/aviation/landmarks.h"
#include "map/aviation/search_texts.h"

namespace vistaro {

struct SearchResult {
    const void* record;  // of the type `source` names
    SearchSource source;
    long long score;
};

struct SearchReply {
    std::string query;  // as the caller gave it
    // Holds the landmark rows the results point to.
    std::shared_ptr<const LandmarksReply> landmarks;
    std::vector<SearchResult> results;
};

// The limit as the search applies it: 0 counts as 80, then 1 to 200.
long long search_limit(long long limit);

// The kind label a result carries ("Airport", "Navaid", "Ombrix Bridges", ...).
std::string search_kind(const SearchResult& result);

// Loads the database first unless the query is blank; reads both KML files
// on every call.
SearchReply search_aviation_and_landmarks(AviationDatabase& db, const LandmarkFiles& files,
                                          std::string_view query, long long limit = 80);

// {"ok": true, "query": ..., "results": [{<record>, "_kind": ..., "_score": n}, ...]}
void append_search_reply(std::string& out, const SearchReply& reply);

}  // namespace vistaro
