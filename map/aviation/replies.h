// The JSON replies the map routes send for the aviation data, written
// straight into the reply text in the spaced style (", " and ": ").
#pragma once

#include <string>

#include "map/aviation/aviation_database.h"

namespace vistaro {

// {"ok": true, <key>: [items], "count": n, "source": ..., ["error": ...],
// ["warnings": [...]]}
template <class Item>
void append_query_reply(std::string& out, const QueryReply<Item>& reply);

// The database status: "ok", "source", the four paths, the eight list sizes,
// "table_errors", "sqlite_tables", "error" (empty text when none). The route
// calls load() first; this only reads.
void append_db_status(std::string& out, const AviationDatabase& db);

}  // namespace vistaro
