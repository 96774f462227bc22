// One request to the map server and the reply routines every route uses:
// the JSON reply (reported to the diagnostics monitor), static files from
// the resource folder, and the body rule of the routes that read JSON.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_server.h"
#include "common/json.h"
#include "map/server/reply_cache.h"
#include "map/server/server_context.h"

namespace vistaro {

using nimbulon::Json;
using Request = nimbulon::http::Request;
using Response = nimbulon::http::Response;

// The path of a request target as received: scheme and host of a full URL,
// the query and the fragment dropped; nothing decoded, nothing lower-cased.
std::string target_path(std::string_view target);

class ZozazeDevHandler {
  public:
    ZozazeDevHandler(const Request& request, Response& response, const ServerContext& context);

    const Request& request;
    Response& response;
    const ServerContext& context;
    // Steady time of the request's start; the reply time is measured from it.
    const double _request_started_at;

    // The request target exactly as received, query included.
    const std::string& target() const { return request.target; }
    // target_path of the target.
    const std::string& path() const { return path_; }

    // Work that must follow the reply: run once the reply has been written
    // and the connection closed (or was lost).
    std::vector<std::function<void()>> after_reply;

  private:
    std::string path_;
};

// Sends `payload` as spaced JSON with "application/json; charset=utf-8" and
// reports the reply (target, success, status, time, first 120 characters of
// "error") to the diagnostics monitor before it goes out.
void json_response(ZozazeDevHandler& handler, const Json& payload, int status = 200);

// The same for a reply map already written as spaced JSON text (the
// aviation replies are written straight from their items): `ok` and
// `error` are the values of the map's "ok" and "error" keys.
void json_text_response(ZozazeDevHandler& handler, std::string body, bool ok,
                        std::string_view error, int status = 200);

// The same for a body shared with other replies.
void json_shared_response(ZozazeDevHandler& handler, const SharedReply& reply, int status = 200);

// Sends `bytes` as they are with the status, the content type and their
// Content-Length; not reported to the diagnostics monitor.
void bytes_response(ZozazeDevHandler& handler, int status, std::string bytes,
                    std::string_view content_type);

// Answers a request for a file below the resource folder: a ".." segment
// gets 403 with no body (true); a file found gets 200 with its bytes
// (true); anything else sends nothing (false) and the routes go on.
bool static_file_response(ZozazeDevHandler& handler, std::string_view relative_path);

// The whole file, as UTF-8 text with CR LF and lone CR made LF (a
// byte-order mark stays), or as bytes. Throw std::runtime_error when the
// file cannot be read or the text is not UTF-8.
std::string read_text_file(const std::filesystem::path& path);
std::string read_binary_file(const std::filesystem::path& path);

// The request body as JSON: "{}" when Content-Length is absent, empty or 0.
// Throws std::runtime_error for a Content-Length that is no whole number,
// a body shorter than it, text that is not UTF-8, or text that is not JSON.
Json read_json_body(const ZozazeDevHandler& handler);

// The content type a file name is served with; "application/octet-stream"
// when the name says nothing.
std::string guess_content_type(const std::filesystem::path& file);

}  // namespace vistaro
