// Bounding-box queries over the loaded lists: a linear scan in stored order
// with an inclusive box and an early stop at the limit.
#include "map/aviation/aviation_database.h"

#include <cmath>

namespace vistaro {

// Shared by the public queries whose lists hold airports, navaids or reporting points. The reply
// holds pointers to the stored items, not copies, so it can be used only while the list it came
// from stays unchanged.
template <class Item>
QueryReply<Item> AviationDatabase::query_list(const ItemList<Item>& items, std::string key,
                                              double min_lat, double min_lon, double max_lat,
                                              double max_lon, long long limit) {
    // Must come before the walk. The wrappers pass a member list by reference, so items that
    // load() puts into that list are seen by the loop below even though the argument was bound
    // earlier.
    load();
    QueryReply<Item> reply;
    reply.key = std::move(key);
    // A bound that is not a finite number bounds no area at all.
    const bool box_is_finite = std::isfinite(min_lat) && std::isfinite(min_lon) &&
                               std::isfinite(max_lat) && std::isfinite(max_lon);
    // A NaN or infinite bound leaves the loop at once, but the reply still gets its source, error
    // and warnings below, so the caller receives a normal reply with no items.
    for (const Item& item : items) {
        if (!box_is_finite) {
            break;
        }
        // The bounds are used as given and are not swapped: with min_lon 170 and max_lon -170 no
        // longitude passes both tests. An item whose own coordinate is NaN fails the comparisons
        // and is left out.
        if (min_lat <= item.lat && item.lat <= max_lat && min_lon <= item.lon &&
            item.lon <= max_lon) {
            reply.items.push_back(&item);
            // Checked after the append: a limit below 1 still gives one item.
            if (static_cast<long long>(reply.items.size()) >= limit)
                break;
        }
    }
    reply.source = source_;
    // An empty error text is treated as no error, which keeps the "error" key out of the JSON that
    // append_query_reply writes.
    if (error_ && !error_->empty())
        reply.error = error_;
    reply.warnings = table_errors_;
    return reply;
}

// The template's body is in this source file, so other source files can link only against the
// instantiations named here. A new item type passed to query_list from elsewhere needs its own
// line.
template QueryReply<AirportItem> AviationDatabase::query_list(const ItemList<AirportItem>&,
                                                              std::string, double, double, double,
                                                              double, long long);
template QueryReply<NavaidItem> AviationDatabase::query_list(const ItemList<NavaidItem>&,
                                                             std::string, double, double, double,
                                                             double, long long);
template QueryReply<ReportingPointItem> AviationDatabase::query_list(
    const ItemList<ReportingPointItem>&, std::string, double, double, double, double, long long);

// The key passed on becomes the name of the item array in the JSON reply, so changing it changes
// what clients read. The airport, airfield, heliport, seaplane base and balloonport queries share
// one item type and differ only in list and key.
QueryReply<AirportItem> AviationDatabase::query_airports(double min_lat, double min_lon,
                                                         double max_lat, double max_lon,
                                                         long long limit) {
    return query_list(airports_, "airports", min_lat, min_lon, max_lat, max_lon, limit);
}
QueryReply<AirportItem> AviationDatabase::query_airfields(double min_lat, double min_lon,
                                                          double max_lat, double max_lon,
                                                          long long limit) {
    return query_list(airfields_, "airfields", min_lat, min_lon, max_lat, max_lon, limit);
}
QueryReply<AirportItem> AviationDatabase::query_heliports(double min_lat, double min_lon,
                                                          double max_lat, double max_lon,
                                                          long long limit) {
    return query_list(heliports_, "heliports", min_lat, min_lon, max_lat, max_lon, limit);
}
QueryReply<AirportItem> AviationDatabase::query_seaplane_bases(double min_lat, double min_lon,
                                                               double max_lat, double max_lon,
                                                               long long limit) {
    return query_list(seaplane_bases_, "seaplane_bases", min_lat, min_lon, max_lat, max_lon, limit);
}
QueryReply<AirportItem> AviationDatabase::query_balloonports(double min_lat, double min_lon,
                                                             double max_lat, double max_lon,
                                                             long long limit) {
    return query_list(balloonports_, "balloonports", min_lat, min_lon, max_lat, max_lon, limit);
}
QueryReply<NavaidItem> AviationDatabase::query_navaids(double min_lat, double min_lon,
                                                       double max_lat, double max_lon,
                                                       long long limit) {
    return query_list(navaids_, "navaids", min_lat, min_lon, max_lat, max_lon, limit);
}
QueryReply<ReportingPointItem> AviationDatabase::query_reporting_points(
    double min_lat, double min_lon, double max_lat, double max_lon, long long limit) {
    return query_list(reporting_points_, "reporting_points", min_lat, min_lon, max_lat, max_lon,
                      limit);
}

// The box takes no part in the result: airspaces are returned in stored order up to the limit,
// wherever they lie.
QueryReply<AirspaceItem> AviationDatabase::query_airspaces(double, double, double, double,
                                                           long long limit) {
    load();
    QueryReply<AirspaceItem> reply;
    reply.key = "airspaces";
    for (const auto& item : airspaces_) {
        // Tested before the append, so a limit of 0 or less gives an empty list, unlike
        // query_list. The cast keeps the comparison signed; against an unsigned size a limit of -1
        // would become a huge number.
        if (static_cast<long long>(reply.items.size()) >= limit)
            break;
        reply.items.push_back(&item);
    }
    reply.source = source_;
    return reply;
}

}  // namespace vistaro
