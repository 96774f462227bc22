#include "map/server/routes.h"

#include "common/text.h"
#include "map/server/handler.h"
#include "map/server/map_server.h"

namespace vistaro {

namespace {

bool static_file(ZozazeDevHandler& handler) {
    return static_file_response(handler, handler.path());
}

bool traffic(ZozazeDevHandler& handler) {
    json_response(handler, handler.context.get_traffic());
    return true;
}

constexpr Route kGetRoutes[] = {
    {Route::Match::kExact, "/ombrix_logo.png", static_file},
    {Route::Match::kExact, "/favicon.ico", static_file},
    {Route::Match::kPrefix, "/assets/", static_file},
    {Route::Match::kExact, "/traffic", traffic},
};

}  // namespace

std::span<const Route> get_routes() {
    return kGetRoutes;
}

std::span<const Route> post_routes() {
    return {};
}

bool dispatch(std::span<const Route> routes, ZozazeDevHandler& handler) {
    const std::string& path = handler.path();
    for (const Route& route : routes) {
        const bool matches = route.match == Route::Match::kExact
                                 ? path == route.path
                                 : nimbulon::starts_with(path, route.path);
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
