// Bounding-box queries over the loaded lists: a linear scan in stored order
// with an inclusive box and an early stop at the limit.
#include "map/aviation/aviation_database.h"

namespace vistaro {

// `key` is moved into the reply; clang-tidy 14 does not see a move through
// the reply's dependent type.
template <class Item>
// NOLINTNEXTLINE(performance-unnecessary-value-param)
QueryReply<Item> AviationDatabase::query_list(const ItemList<Item>& items, std::string key,
                                              const nimbulon::GeoBox& box, long long limit) {
    // `items` refers to a list of this object and is bound before load() runs, so the scan sees
    // what load() put there. Reading the list or source_ ahead of this call could miss the loaded
    // data.
    load();
    QueryReply<Item> reply;
    reply.key = std::move(key);
    // A box with an infinite or NaN edge matches nothing, yet the reply still carries its key,
    // source, error and warnings.
    if (box.is_finite()) {
        for (const Item& item : items) {
            if (box.contains({item.lat, item.lon})) {
                // The reply holds pointers into the database's lists, not copies, so it must not
                // outlive the database or a change to those lists.
                reply.items.push_back(&item);
                // Checked after the append: a limit below 1 still gives one item.
                if (static_cast<long long>(reply.items.size()) >= limit)
                    break;
            }
        }
    }
    reply.source = source_;
    // An empty error text counts as no error and leaves reply.error unset.
    if (error_ && !error_->empty())
        reply.error = error_;
    // The table errors go into the reply whichever list was asked for, so a warning may concern
    // another table.
    reply.warnings = table_errors_;
    return reply;
}

// The template's body is in a .cpp file, so other translation units can link only against the item
// types instantiated here. One line for AirportItem serves five lists; a new item type needs its
// own.
template QueryReply<AirportItem> AviationDatabase::query_list(const ItemList<AirportItem>&,
                                                              std::string, const nimbulon::GeoBox&,
                                                              long long);
template QueryReply<NavaidItem> AviationDatabase::query_list(const ItemList<NavaidItem>&,
                                                             std::string, const nimbulon::GeoBox&,
                                                             long long);
template QueryReply<ReportingPointItem> AviationDatabase::query_list(
    const ItemList<ReportingPointItem>&, std::string, const nimbulon::GeoBox&, long long);

// This and the next wrappers differ only in the list they scan and in the key under which the
// items appear in the JSON reply.
QueryReply<AirportItem> AviationDatabase::query_airports(const nimbulon::GeoBox& box,
                                                         long long limit) {
    return query_list(airports_, "airports", box, limit);
}
QueryReply<AirportItem> AviationDatabase::query_airfields(const nimbulon::GeoBox& box,
                                                          long long limit) {
    return query_list(airfields_, "airfields", box, limit);
}
QueryReply<AirportItem> AviationDatabase::query_heliports(const nimbulon::GeoBox& box,
                                                          long long limit) {
    return query_list(heliports_, "heliports", box, limit);
}
QueryReply<AirportItem> AviationDatabase::query_seaplane_bases(const nimbulon::GeoBox& box,
                                                               long long limit) {
    return query_list(seaplane_bases_, "seaplane_bases", box, limit);
}
QueryReply<AirportItem> AviationDatabase::query_balloonports(const nimbulon::GeoBox& box,
                                                             long long limit) {
    return query_list(balloonports_, "balloonports", box, limit);
}
QueryReply<NavaidItem> AviationDatabase::query_navaids(const nimbulon::GeoBox& box,
                                                       long long limit) {
    return query_list(navaids_, "navaids", box, limit);
}
QueryReply<ReportingPointItem> AviationDatabase::query_reporting_points(const nimbulon::GeoBox& box,
                                                                        long long limit) {
    return query_list(reporting_points_, "reporting_points", box, limit);
}

QueryReply<AirspaceItem> AviationDatabase::query_airspaces(const nimbulon::GeoBox&,
                                                           long long limit) {
    load();
    QueryReply<AirspaceItem> reply;
    reply.key = "airspaces";
    for (const auto& item : airspaces_) {
        // Tested before the append, so a limit of 0 or less gives no items, where query_list gives
        // one.
        if (static_cast<long long>(reply.items.size()) >= limit)
            break;
        reply.items.push_back(&item);
    }
    reply.source = source_;
    return reply;
}

}  // namespace vistaro
