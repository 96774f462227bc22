/*
 * Writes query results and the database status as JSON text appended to the caller's buffer. Items
 * are written one after another through append_item_json, while fixed keys and punctuation are
 * literals, so separators have to be kept right by hand. Texts from the data go through
 * append_json_string, which adds the quotes.
 */
#include "map/aviation/replies.h"

#include <fmt/format.h>

#include "common/json.h"

namespace vistaro {

namespace {

using nimbulon::append_json_string;

void append_text_list(std::string& out, const std::vector<std::string>& texts) {
    out.push_back('[');
    bool first = true;
    for (const auto& t : texts) {
        if (!first)
            out += ", ";
        first = false;
        append_json_string(out, t);
    }
    out.push_back(']');
}

}  // namespace

template <class Item>
void append_query_reply(std::string& out, const QueryReply<Item>& reply) {
    out += "{\"ok\": true, ";
    append_json_string(out, reply.key);
    out += ": [";
    // A large reply is written once into one buffer: its size is guessed
    // from the first items, so the text is not copied while it grows. Room
    // reserved but never written costs address space, not memory.
    constexpr std::size_t kSampleItems = 64;
    const std::size_t items_from = out.size();
    bool first = true;
    for (std::size_t i = 0; i < reply.items.size(); ++i) {
        // For 1000 items whose first 64 took 19200 bytes, per_item is 301 and the 936 items left
        // reserve 936 * 301 * 5 / 4 + 256 = 352426 bytes beyond the current size. Replies of 64
        // items or fewer never get here.
        if (i == kSampleItems) {
            const std::size_t per_item = (out.size() - items_from) / kSampleItems + 1;
            out.reserve(out.size() + (reply.items.size() - i) * per_item * 5 / 4 + 256);
        }
        if (!first)
            out += ", ";
        first = false;
        append_item_json(out, *reply.items[i]);
    }
    fmt::format_to(std::back_inserter(out), "], \"count\": {}, \"source\": ", reply.items.size());
    append_json_string(out, reply.source);
    // The error and warnings keys are left out when there is nothing to report, so a client must
    // test for their presence.
    if (reply.error) {
        out += ", \"error\": ";
        append_json_string(out, *reply.error);
    }
    if (!reply.warnings.empty()) {
        out += ", \"warnings\": ";
        append_text_list(out, reply.warnings);
    }
    out.push_back('}');
}

// The template is defined in this source file, so each item type used by the routes needs an
// instantiation here.
template void append_query_reply(std::string&, const QueryReply<AirportItem>&);
template void append_query_reply(std::string&, const QueryReply<NavaidItem>&);
template void append_query_reply(std::string&, const QueryReply<ReportingPointItem>&);
template void append_query_reply(std::string&, const QueryReply<AirspaceItem>&);

void append_db_status(std::string& out, const AviationDatabase& db) {
    out += "{\"ok\": true, \"source\": ";
    append_json_string(out, db.source());
    // The array order is the order of the keys in the reply. The keys are written without
    // escaping, so they must stay plain literals.
    const std::pair<const char*, std::string> paths[] = {
        {"database_dir", db.database_dir()},
        {"sqlite_path", db.sqlite_path()},
        {"csv_path", db.csv_path()},
        {"frequencies_csv_path", db.frequencies_csv_path()},
    };
    for (const auto& [key, value] : paths) {
        fmt::format_to(std::back_inserter(out), ", \"{}\": ", key);
        append_json_string(out, value);
    }
    const std::pair<const char*, std::size_t> counts[] = {
        {"airports", db.airports().size()},
        {"airfields", db.airfields().size()},
        {"heliports", db.heliports().size()},
        {"seaplane_bases", db.seaplane_bases().size()},
        {"balloonports", db.balloonports().size()},
        {"navaids", db.navaids().size()},
        {"reporting_points", db.reporting_points().size()},
        {"airspaces", db.airspaces().size()},
    };
    for (const auto& [key, n] : counts)
        fmt::format_to(std::back_inserter(out), ", \"{}\": {}", key, n);
    out += ", \"table_errors\": ";
    append_text_list(out, db.table_errors());
    out += ", \"sqlite_tables\": ";
    append_text_list(out, db.sqlite_tables());
    out += ", \"error\": ";
    // Here the error key is present even without an error, unlike in append_query_reply.
    append_json_string(out, db.error().value_or(""));
    out.push_back('}');
}

}  // namespace vistaro
