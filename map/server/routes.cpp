/*
 * Answers the map page's requests: do_GET and do_POST hand the handler to dispatch(), which walks
 * a constant table and calls the matching route. Routes take their input from the path, query or
 * JSON body, call the database or a function held in the handler's context, and write the reply
 * through the handler. Many catch their own failures and answer 500 with the error text; the
 * others let an exception pass through dispatch() to the caller. Bounding-box routes also share
 * finished replies through the context's cache.
 */
#include "map/server/routes.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/console.h"
#include "common/geo.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/text.h"
#include "map/aviation/aviation_database.h"
#include "map/aviation/landmarks.h"
#include "map/aviation/replies.h"
#include "map/aviation/search.h"
#include "map/core/app_identity.h"
#include "map/server/handler.h"
#include "map/server/map_page.h"
#include "map/server/map_server.h"
#include "map/server/query_params.h"

namespace vistaro {

namespace {

using nimbulon::Json;

constexpr double kShutdownDelaySeconds = 0.35;
constexpr const char* kMarkersFileName = "markers.json";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

using nimbulon::http::failure_text;

// Status 500 {"ok": false, "error": ...}, with an empty list under
// `list_key` for the data routes.
void failure_reply(ZozazeDevHandler& handler, std::exception_ptr failure,
                   std::string_view list_key = {}) {
    Json reply = Json::object();
    reply["ok"] = false;
    reply["error"] = failure_text(std::move(failure));
    if (!list_key.empty()) {
        reply[std::string(list_key)] = Json::array();
    }
    json_response(handler, reply, 500);
}

// Throws instead of handing out null, so routes can use the reference unchecked. In box_route()
// and search() the error becomes a 500 reply; from db_status() it leaves the route.
AviationDatabase& aviation_db(const ZozazeDevHandler& handler) {
    if (handler.context.aviation_db == nullptr) {
        throw std::runtime_error("the aviation database is not available");
    }
    return *handler.context.aviation_db;
}

// Calling an empty std::function would throw std::bad_function_call, whose text says nothing of
// the cause; this names the absent service. The result refers to the context's own object, so it
// is valid only as long as that is.
template <class Callee>
const Callee& callee(const Callee& function, const char* what) {
    if (!function) {
        throw std::runtime_error(fmt::format("no {} is available", what));
    }
    return function;
}

// Whether the text is a number that is not finite ("nan", "inf",
// "-Infinity", "1e999"): from outside input such a number counts as missing.
bool is_non_finite_number(std::string_view text) {
    const std::string trimmed = nimbulon::trim(text);
    std::string_view s(trimmed);
    // std::from_chars takes no leading plus, so one is removed by hand. The sign check after it
    // keeps "+-inf" from being read as "-inf".
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
            return false;
        }
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The number must fill the whole text: "infx" stops before its end and is not taken for a
    // number.
    if (s.empty() || end != s.data() + s.size()) {
        return false;
    }
    // "1e999" is reported as out of range with no value stored, whereas "inf" and "nan" parse
    // without error and are found by isfinite().
    return ec == std::errc::result_out_of_range || (ec == std::errc() && !std::isfinite(value));
}

// A bound given as a number that is not finite ("nan", "inf", "1e999") is
// NaN, which no position lies within.
double box_bound(const QueryParams& params, const char* name, double fallback) {
    const std::optional<std::string> text = params.get(name);
    if (!text) {
        return fallback;
    }
    if (const std::optional<double> value = nimbulon::parse_double(*text)) {
        return *value;
    }
    if (is_non_finite_number(*text)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // For "min_lat=abc" the message names min_lat and quotes the text; box_route() turns it into
    // its 500 reply.
    throw std::runtime_error(fmt::format("{} is not a number: '{}'", name, *text));
}

long long whole_param(const QueryParams& params, const char* name, long long fallback) {
    const std::optional<std::string> text = params.get(name);
    if (!text) {
        return fallback;
    }
    // A value that fits is returned as given, zero and negatives included; no range is applied
    // here.
    if (const std::optional<std::int64_t> value = nimbulon::parse_int(*text)) {
        return *value;
    }
    // Digits beyond the range still name a limit: as good as no limit (or,
    // negative, a limit below 1).
    const std::string trimmed = nimbulon::trim(*text);
    std::string_view digits(trimmed);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        digits.remove_prefix(1);
    }
    // Reached only when parse_int gave nothing. "99999999999999999999" has digits alone and yields
    // the largest long long, the same with a minus the smallest, while "12x" or a lone sign falls
    // through to the error.
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        return negative ? std::numeric_limits<long long>::min()
                        : std::numeric_limits<long long>::max();
    }
    throw std::runtime_error(fmt::format("{} is not a whole number: '{}'", name, *text));
}

struct BoxParams {
    nimbulon::GeoBox box;
    long long limit;
};

// Read in this order, so a request with several bad values names the same
// one first; a key that is not given takes the whole world's bound.
BoxParams read_box(const QueryParams& params, long long default_limit) {
    const nimbulon::GeoBox world;
    BoxParams read{};
    read.box.min_lat = box_bound(params, "min_lat", world.min_lat);
    read.box.max_lat = box_bound(params, "max_lat", world.max_lat);
    read.box.min_lon = box_bound(params, "min_lon", world.min_lon);
    read.box.max_lon = box_bound(params, "max_lon", world.max_lon);
    read.limit = whole_param(params, "limit", default_limit);
    return read;
}

// With the query as a template argument, each table row gets a plain function of its own, which a
// constexpr table can hold.
template <class Item>
using BoxQuery = QueryReply<Item> (AviationDatabase::*)(const nimbulon::GeoBox&, long long);

// The bounding-box rows: the reply's list key is the path without its slashes.
template <class Item, BoxQuery<Item> query, long long default_limit>
bool box_route(ZozazeDevHandler& handler) {
    // A view into the handler's path, not a copy; it is used until the end of the route, also in
    // the catch block, so the path must not change meanwhile. "/airports" gives "airports".
    std::string_view key(handler.path());
    while (!key.empty() && key.front() == '/') {
        key.remove_prefix(1);
    }
    while (!key.empty() && key.back() == '/') {
        key.remove_suffix(1);
    }
    try {
        AviationDatabase& db = aviation_db(handler);
        const BoxParams read = read_box(QueryParams(handler.target()), default_limit);
        const nimbulon::GeoBox& box = read.box;
        // The data never changes after the load: the same box gets the same
        // bytes, so they are built once and shared.
        const std::string cache_key =
            fmt::format("{} {} {} {} {} {}", key, box.min_lat, box.min_lon, box.max_lat,
                        box.max_lon, read.limit);
        // The lambda may capture by reference because get() runs it before returning, on this
        // thread. If it throws, the cache keeps nothing and the catch below answers.
        json_shared_response(handler, handler.context.aviation_replies->get(cache_key, [&] {
            const QueryReply<Item> reply = (db.*query)(box, read.limit);
            auto body = std::make_shared<std::string>();
            append_query_reply(*body, reply);
            return SharedReply{std::move(body), true, reply.error.value_or("")};
        }));
    } catch (...) {
        failure_reply(handler, std::current_exception(), key);
    }
    return true;
}

bool static_file(ZozazeDevHandler& handler) {
    return static_file_response(handler, handler.path());
}

std::string member_text(const Json& body, const char* key, const char* fallback) {
    const auto it = body.find(key);
    if (it == body.end()) {
        return fallback;
    }
    // A string is passed on without JSON quotes; another type goes in as its JSON text, so a
    // detail of 5 becomes "5". The fallback serves only for an absent member.
    return it->is_string() ? it->get<std::string>() : nimbulon::dump_json(*it);
}

bool client_event(ZozazeDevHandler& handler) {
    try {
        const Request& request = handler.request;
        // The server reads no body of a GET; failing beats reporting an
        // event the client did not send.
        if (request.method == "GET" && request.body.empty() &&
            nimbulon::parse_int(request.get_header_value("Content-Length")).value_or(0) > 0) {
            throw std::runtime_error("the body of a GET request is not read; send it with POST");
        }
        const Json body = read_json_body(handler);
        if (!body.is_object()) {
            throw std::runtime_error("the request body is not a JSON object");
        }
        handler.context.diag.client(member_text(body, "event", "event"),
                                    member_text(body, "detail", ""));
        json_response(handler, Json{{"ok", true}});
    } catch (...) {
        failure_reply(handler, std::current_exception());
    }
    return true;
}

// Takes no input and has no try block, so an absent launcher or a throwing one is left to the
// caller of the route. Otherwise the launcher's result is the reply body even when it failed, and
// only the status tells the two cases apart.
bool launch_analyzer(ZozazeDevHandler& handler) {
    const Json result = callee(handler.context.launch_analyzer, "analyzer launcher")();
    bool ok = false;
    if (result.is_object()) {
        const auto it = result.find("ok");
        // A result that is no object, or an object without "ok", counts as failure and gets 500.
        ok = it != result.end() && nimbulon::json_truthy(*it);
    }
    json_response(handler, result, ok ? 200 : 500);
    return true;
}

bool preferences(ZozazeDevHandler& handler) {
    Json reply = Json::object();
    reply["ok"] = true;
    // Neither the store's absence nor its failure is caught here; json_response() comes last, so
    // an exception leaves before any reply has been written.
    reply["preferences"] = callee(handler.context.get_preferences, "preference store")();
    reply["version"] = std::string(APP_VERSION);
    json_response(handler, reply);
    return true;
}

bool flight_rating(ZozazeDevHandler& handler) {
    json_response(handler, callee(handler.context.get_rating_state, "rating holder")());
    return true;
}

bool flightplan_debug(ZozazeDevHandler& handler) {
    try {
        const QueryParams params(handler.target());
        // "sim" counts only when "simulator" is absent or has no value; with "simulator=a&sim=b"
        // the finder gets "a". With neither it gets an empty string.
        const std::string simulator =
            params.get("simulator").value_or(params.get("sim").value_or(""));
        // "ok" false (no plan today) is an answer too: status 200.
        json_response(handler,
                      callee(handler.context.find_flightplan, "flight-plan finder")(simulator));
    } catch (...) {
        // Held in a variable because it is used twice, for the console line and for the reply.
        const std::exception_ptr failure = std::current_exception();
        nimbulon::console_line("[FLTPLAN] error=" + failure_text(failure));
        failure_reply(handler, failure, "waypoints");
    }
    return true;
}

// The posted body as an object; a body that is JSON but no object fails.
Json object_body(const ZozazeDevHandler& handler) {
    Json body = read_json_body(handler);
    if (!body.is_object()) {
        throw std::runtime_error("the request body is not a JSON object");
    }
    return body;
}

bool flight_rating_post(ZozazeDevHandler& handler) {
    try {
        const Json body = object_body(handler);
        const auto member = body.find("rating");
        // An absent rating is stored as 0, while one that is present goes to the holder unchecked,
        // whatever its JSON type. The reply reports the number the holder returns, which need not
        // be the one posted.
        const Json rating = member == body.end() ? Json(0) : *member;
        const std::int64_t stored = callee(handler.context.set_rating, "rating holder")(rating);
        // Asked after set_rating, so the flag describes the state this request has left behind.
        const bool edited = callee(handler.context.rating_edited, "rating holder")();
        Json reply = Json::object();
        reply["ok"] = true;
        reply["rating"] = stored;
        reply["edited"] = edited;
        json_response(handler, reply);
    } catch (...) {
        failure_reply(handler, std::current_exception());
    }
    return true;
}

bool preferences_post(ZozazeDevHandler& handler) {
    try {
        const Json body = object_body(handler);
        const auto inner = body.find("preferences");
        // Takes both {"preferences": {...}} and the bare object. payload refers into body, so body
        // must live until the store has returned. The object check covered the outer body only;
        // the inner value may be of another type.
        const Json& payload = inner == body.end() ? body : *inner;
        Json reply = Json::object();
        reply["ok"] = true;
        reply["preferences"] =
            callee(handler.context.save_preferences, "preference store")(payload);
        json_response(handler, reply);
    } catch (...) {
        failure_reply(handler, std::current_exception());
    }
    return true;
}

bool window_geometry_post(ZozazeDevHandler& handler) {
    try {
        // Unlike its neighbours this route does not insist on an object: the store gets whatever
        // JSON was posted. If it returns false the reply is {"ok": false} without an error text;
        // only an exception leads to status 500.
        const Json body = read_json_body(handler);
        const bool stored =
            callee(handler.context.save_window_geometry, "window geometry store")(body);
        json_response(handler, Json{{"ok", stored}});
    } catch (...) {
        failure_reply(handler, std::current_exception());
    }
    return true;
}

bool window_pin_post(ZozazeDevHandler& handler) {
    try {
        const Json body = object_body(handler);
        const auto member = body.find("pinned");
        // An absent "pinned" means false, so an empty object unpins the window. The value need not
        // be a boolean, since json_truthy() judges it.
        const bool pinned = member != body.end() && nimbulon::json_truthy(*member);
        callee(handler.context.save_window_pinned, "window pin store")(pinned);
        Json reply = Json::object();
        reply["ok"] = true;
        reply["pinned"] = pinned;
        json_response(handler, reply);
    } catch (...) {
        failure_reply(handler, std::current_exception());
    }
    return true;
}

// Reads the configuration map at each call, so both GET routes report its current value and not a
// copy held here.
bool pinned_now(const ZozazeDevHandler& handler) {
    return handler.context.config.yes_no("window_pinned", false);
}

bool window_pin(ZozazeDevHandler& handler) {
    Json reply = Json::object();
    reply["ok"] = true;
    reply["pinned"] = pinned_now(handler);
    json_response(handler, reply);
    return true;
}

bool window_pin_debug(ZozazeDevHandler& handler) {
    constexpr std::size_t kListed = 8;
    try {
        Json handles = Json::array();
        // callee() returns a reference to the context's function, so the list of windows is the
        // one temporary here, and the range-for keeps it alive for the whole loop.
        for (const auto& [hwnd, title] : callee(handler.context.own_windows, "window search")()) {
            // Checked before adding, so the reply lists at most eight windows, the first ones
            // found.
            if (handles.size() == kListed) {
                break;
            }
            Json entry = Json::object();
            entry["hwnd"] = hwnd;
            entry["title"] = title;
            handles.push_back(std::move(entry));
        }
        Json reply = Json::object();
        reply["ok"] = true;
        reply["pinned"] = pinned_now(handler);
        reply["handles"] = std::move(handles);
        json_response(handler, reply);
    } catch (...) {
        failure_reply(handler, std::current_exception());
    }
    return true;
}

void start_shutdown_timer(const std::function<void()>& shutdown, nimbulon::Clock& clock) {
    // Copies the function, since the parameter is gone by the time the detached thread calls it.
    // The clock is held by reference and must outlive the delay.
    const auto fire = [shutdown, &clock] {
        try {
            clock.sleep_for(kShutdownDelaySeconds);
            shutdown();
        } catch (...) {
        }
    };
    try {
        std::thread(fire).detach();
    } catch (const std::system_error&) {
        fire();  // no thread to be had: this connection's thread waits instead
    }
}

bool shutdown(ZozazeDevHandler& handler) {
    // Fetched before the reply is written: if there is no shutdown function this throws, and the
    // client is not told that the server is going down.
    const std::function<void()>& stop = callee(handler.context.shutdown, "shutdown");
    json_response(handler, Json{{"ok", true}, {"message", "Shutting down"}});
    // Only queued here, to be run after the reply, so the delay does not start while the answer is
    // still to be sent. The lambda holds its own copy of the function, because stop is a reference
    // into the context.
    handler.after_reply.push_back(
        [stop, &clock = handler.context.clock] { start_shutdown_timer(stop, clock); });
    return true;
}

bool position(ZozazeDevHandler& handler) {
    // Written as the source returns it. There is no try block, so an absent or failing source is
    // left to the caller, as in traffic().
    json_response(handler, callee(handler.context.get_position, "position source")());
    return true;
}

bool traffic(ZozazeDevHandler& handler) {
    json_response(handler, callee(handler.context.get_traffic, "traffic source")());
    return true;
}

bool db_status(ZozazeDevHandler& handler) {
    AviationDatabase& db = aviation_db(handler);
    // Must come before append_db_status() and error(), so that both describe the database after
    // its load. A load error travels beside the body and does not change the success flag passed
    // with it.
    db.load();
    std::string body;
    append_db_status(body, db);
    json_text_response(handler, std::move(body), true, db.error().value_or(""));
    return true;
}

bool markers(ZozazeDevHandler& handler) {
    try {
        // The file is read again for each request, so an edit shows up without a restart.
        const std::string text = read_text_file(handler.context.base_dir / kMarkersFileName);
        // Tested on the raw bytes before parsing, so that such a file gets an error of its own
        // rather than whatever the parser makes of the mark.
        if (nimbulon::starts_with(text, kByteOrderMark)) {
            throw std::runtime_error("markers.json starts with a byte-order mark");
        }
        const std::optional<Json> value = nimbulon::parse_json(text);
        if (!value) {
            throw std::runtime_error("markers.json is not valid JSON");
        }
        // Sends the parsed value, not the file's text, so spacing in the file need not survive.
        // The top level may be of any JSON type.
        json_response(handler, *value);
    } catch (...) {
        failure_reply(handler, std::current_exception());
    }
    return true;
}

LandmarkFiles landmark_files(const ZozazeDevHandler& handler) {
    return LandmarkFiles{handler.context.landmark_kml_file, handler.context.destinations_kml_file};
}

bool search(ZozazeDevHandler& handler) {
    try {
        const QueryParams params(handler.target());
        const std::string query = params.get("q").value_or("");
        // A request without a limit gets 80. One that is not a whole number throws and is answered
        // with 500 and an empty "results" list, as is a missing database.
        const long long limit = whole_param(params, "limit", 80);
        const SearchReply reply = search_aviation_and_landmarks(
            aviation_db(handler), landmark_files(handler), query, limit);
        std::string body;
        append_search_reply(body, reply);
        json_text_response(handler, std::move(body), true, "");
    } catch (...) {
        failure_reply(handler, std::current_exception(), "results");
    }
    return true;
}

bool landmarks(ZozazeDevHandler& handler) {
    const auto reply = load_landmarks_from_kml(landmark_files(handler));
    std::string body;
    append_landmarks_reply(body, *reply);
    // The reader always reports success; a failure escapes to the server.
    json_text_response(handler, std::move(body), true, "");
    return true;
}

using A = AviationDatabase;
using Kind = Route::Match;

// Searched from the top. Exact rows compare the whole path, so "/airports/" matches none of them.
// The last template argument of a box row is the limit used when the query gives none. A new row
// that acts, stores or shows what the user stored must also be added to the list in
// RequestGuard::is_state_changing(), or its GET requests skip the origin checks.
constexpr Route kGetRoutes[] = {
    {Kind::kExact, "/ombrix_logo.png", static_file},
    {Kind::kExact, "/favicon.ico", static_file},
    {Kind::kPrefix, "/assets/", static_file},
    {Kind::kExact, "/", map_page_route},
    {Kind::kExact, "/map.html", map_page_route},
    {Kind::kExact, "/client_event", client_event},
    {Kind::kExact, "/launch_analyzer", launch_analyzer},
    {Kind::kExact, "/preferences", preferences},
    {Kind::kExact, "/flight_rating", flight_rating},
    {Kind::kExact, "/window_pin", window_pin},
    {Kind::kExact, "/window_pin_debug", window_pin_debug},
    {Kind::kExact, "/shutdown", shutdown},
    {Kind::kExact, "/flightplan_debug", flightplan_debug},
    {Kind::kExact, "/position", position},
    {Kind::kExact, "/traffic", traffic},
    {Kind::kExact, "/search", search},
    {Kind::kExact, "/db_status", db_status},
    {Kind::kExact, "/airports", box_route<AirportItem, &A::query_airports, 700>},
    {Kind::kExact, "/airfields", box_route<AirportItem, &A::query_airfields, 700>},
    {Kind::kExact, "/heliports", box_route<AirportItem, &A::query_heliports, 700>},
    {Kind::kExact, "/seaplane_bases", box_route<AirportItem, &A::query_seaplane_bases, 700>},
    {Kind::kExact, "/balloonports", box_route<AirportItem, &A::query_balloonports, 700>},
    {Kind::kExact, "/airspaces", box_route<AirspaceItem, &A::query_airspaces, 700>},
    {Kind::kExact, "/navaids", box_route<NavaidItem, &A::query_navaids, 900>},
    {Kind::kExact, "/reporting_points",
     box_route<ReportingPointItem, &A::query_reporting_points, 900>},
    {Kind::kExact, "/landmarks", landmarks},
    {Kind::kExact, "/markers", markers},
};

// No guard entry is needed for these rows, as a POST counts as state-changing whatever its path.
// Paths found only in the GET table, such as "/search", get 404 when posted to.
constexpr Route kPostRoutes[] = {
    {Kind::kExact, "/client_event", client_event},
    {Kind::kExact, "/flight_rating", flight_rating_post},
    {Kind::kExact, "/launch_analyzer", launch_analyzer},
    {Kind::kExact, "/preferences", preferences_post},
    {Kind::kExact, "/window_geometry", window_geometry_post},
    {Kind::kExact, "/shutdown", shutdown},
    {Kind::kExact, "/window_pin", window_pin_post},
};

}  // namespace

// The span points at a table with static storage, so it stays valid for the whole run.
std::span<const Route> get_routes() {
    return kGetRoutes;
}

std::span<const Route> post_routes() {
    return kPostRoutes;
}

bool dispatch(std::span<const Route> routes, ZozazeDevHandler& handler) {
    const std::string& path = handler.path();
    for (const Route& route : routes) {
        const bool matches = route.match == Route::Match::kExact
                                 ? path == route.path
                                 : nimbulon::starts_with(path, route.path);
        // A route that returns false passes the request on to later rows, and if none takes it the
        // caller sets 404. A route that has written its reply must therefore return true, or that
        // status would replace its own.
        if (matches && route.answer(handler)) {
            return true;
        }
    }
    return false;
}

void do_GET(ZozazeDevHandler& handler) {
    if (!dispatch(get_routes(), handler)) {
        handler.response.status = 404;
    }
}

void do_POST(ZozazeDevHandler& handler) {
    if (!dispatch(post_routes(), handler)) {
        handler.response.status = 404;
    }
}

}  // namespace vistaro
