/*
 * Holds the reply and body routines that the routes call with a ZozazeDevHandler. The JSON replies
 * all pass through report_reply, which informs the diagnostics monitor and sets the status before
 * the content is attached; plain bytes and static files bypass it. Reading goes the other way:
 * read_json_body and the file readers signal bad input by throwing, so a caller needs to be ready
 * for std::runtime_error. The handler keeps references to request, response and context and must
 * not outlive them.
 */
#include "map/server/handler.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

#include <stdexcept>

#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"

namespace vistaro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNoteLength = 120;

// A missing or null "error" gives an empty note. A value that is no string is written as JSON, so
// an error object still shows its content.
std::string error_note(const Json& payload) {
    if (!payload.is_object()) {
        return {};
    }
    const auto it = payload.find("error");
    if (it == payload.end() || it->is_null()) {
        return {};
    }
    const std::string text = it->is_string() ? it->get<std::string>() : nimbulon::dump_json(*it);
    return nimbulon::utf8_prefix(nimbulon::repair_utf8(text), kNoteLength);
}

// The "ok" key decides by its truthiness and the status only stands in when it is absent, but a
// status from 400 up always means failure: {"ok": true} with 500 is reported as failed, {"count":
// 3} with 200 as good.
bool reply_ok(const Json& payload, int status) {
    bool ok = false;
    if (payload.is_object()) {
        const auto it = payload.find("ok");
        ok = it != payload.end() ? nimbulon::json_truthy(*it) : status < 400;
    }
    return ok && status < 400;
}

// Whole path components, both sides lexically normalised.
bool lexically_within(const fs::path& path, const fs::path& folder) {
    const fs::path p = path.lexically_normal();
    fs::path f = folder.lexically_normal();
    // A trailing slash leaves an empty last component that would match no real name, so "/res/" is
    // cut to "/res" first.
    if (!f.has_filename()) {
        f = f.parent_path();
    }
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        // The end test must precede the comparison, as a path shorter than the folder runs out
        // first. Comparing components keeps "/res2/a" outside "/res", which a text prefix would
        // let in.
        if (pi == p.end() || *pi != *fi) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string target_path(std::string_view target) {
    const std::size_t scheme = target.find("://");
    if (scheme != std::string_view::npos &&
        target.substr(0, scheme).find_first_of("/?#") == std::string_view::npos) {
        const std::size_t slash = target.find_first_of("/?#", scheme + 3);
        target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
    }
    return std::string(target.substr(0, target.find_first_of("?#")));
}

ZozazeDevHandler::ZozazeDevHandler(const Request& request, Response& response,
                                   const ServerContext& context)
    : request(request),
      response(response),
      context(context),
      _request_started_at(context.clock.steady_time()),
      path_(target_path(request.target)) {}

namespace {

constexpr std::string_view kJsonType = "application/json; charset=utf-8";

void report_reply(ZozazeDevHandler& handler, bool reported_ok, std::string_view note, int status) {
    // The steady clock counts in seconds; a difference of 0.25 is reported as 250 ms.
    const double ms = (handler.context.clock.steady_time() - handler._request_started_at) * 1000.0;
    handler.context.diag.endpoint(handler.target(), reported_ok, status, ms, note);
    handler.response.status = status;
}

void send_json(ZozazeDevHandler& handler, std::string body, bool reported_ok, std::string_view note,
               int status) {
    report_reply(handler, reported_ok, note, status);
    handler.response.set_content(std::move(body), kJsonType);
}

}  // namespace

void json_response(ZozazeDevHandler& handler, const Json& payload, int status) {
    // Written before the report, so if dumping throws, nothing has been reported and no status
    // set.
    std::string body = nimbulon::dump_json(payload, nimbulon::JsonStyle::kSpaced);
    send_json(handler, std::move(body), reply_ok(payload, status), error_note(payload), status);
}

void json_text_response(ZozazeDevHandler& handler, std::string body, bool ok,
                        std::string_view error, int status) {
    const std::string note = nimbulon::utf8_prefix(nimbulon::repair_utf8(error), kNoteLength);
    send_json(handler, std::move(body), ok && status < 400, note, status);
}

void json_shared_response(ZozazeDevHandler& handler, const SharedReply& reply, int status) {
    const std::string note = nimbulon::utf8_prefix(nimbulon::repair_utf8(reply.error), kNoteLength);
    report_reply(handler, reply.ok && status < 400, note, status);
    handler.response.set_shared_content(reply.body, kJsonType);
}

void bytes_response(ZozazeDevHandler& handler, int status, std::string bytes,
                    std::string_view content_type) {
    handler.response.status = status;
    handler.response.set_content(std::move(bytes), content_type);
}

bool static_file_response(ZozazeDevHandler& handler, std::string_view relative_path) {
    std::string relative(relative_path);
    // Joining a path that starts with "/" would discard the base folder altogether. A request of
    // slashes alone becomes empty, names the base folder itself and ends as false below, since
    // that is no regular file.
    relative.erase(0, relative.find_first_not_of('/'));
    for (char& c : relative) {
        // Done before the split, so that "a\..\b" also yields a ".." segment.
        if (c == '\\') {
            c = '/';
        }
    }
    // Only a whole segment counts: "a..b" is an ordinary name and passes.
    for (const std::string& segment : nimbulon::split(relative, '/')) {
        if (segment == "..") {
            handler.response.status = 403;
            return true;
        }
    }
    // The system would cut the name at a NUL and look at another file.
    if (relative.find('\0') != std::string::npos) {
        return false;
    }
    std::error_code ec;
    // The base folder may be relative; both sides of the later comparison need the same absolute,
    // normalised form.
    const fs::path base = fs::absolute(handler.context.base_dir, ec).lexically_normal();
    if (ec) {
        return false;
    }
    const fs::path file = (base / nimbulon::path_from_text(relative)).lexically_normal();
    if (!lexically_within(file, base) || !fs::is_regular_file(file, ec)) {
        return false;
    }
    // This throws if the file has gone since the check; the response is still untouched then.
    std::string bytes = read_binary_file(file);
    handler.response.status = 200;
    handler.response.set_content(std::move(bytes), guess_content_type(file));
    return true;
}

std::string read_binary_file(const fs::path& path) {
    std::optional<std::string> bytes = nimbulon::read_file(path);
    if (!bytes) {
        throw std::runtime_error("cannot read " + nimbulon::path_text(path));
    }
    // Dereferencing the optional gives an lvalue, which would be copied without the move.
    return std::move(*bytes);
}

std::string read_text_file(const fs::path& path) {
    const std::string bytes = read_binary_file(path);
    if (!nimbulon::is_valid_utf8(bytes)) {
        throw std::runtime_error(nimbulon::path_text(path) + " is not valid UTF-8");
    }
    std::string text;
    text.reserve(bytes.size());
    // "a\r\nb\rc" becomes "a\nb\nc". Going byte by byte cannot split a character, because UTF-8
    // never uses these values inside a longer sequence.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            text.push_back('\n');
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
            }
        } else {
            text.push_back(bytes[i]);
        }
    }
    return text;
}

Json read_json_body(const ZozazeDevHandler& handler) {
    std::string length_text = handler.request.get_header_value("Content-Length");
    if (length_text.empty()) {
        length_text = "0";
    }
    const std::optional<std::int64_t> length = nimbulon::parse_int(length_text);
    if (!length) {
        throw std::runtime_error("invalid Content-Length: '" + nimbulon::repair_utf8(length_text) +
                                 "'");
    }
    if (*length < 0) {
        throw std::runtime_error("negative Content-Length");
    }
    std::string text = "{}";
    if (*length > 0) {
        const std::string& body = handler.request.body;
        // Negative lengths are ruled out above, so the cast to unsigned keeps the value.
        if (body.size() != static_cast<std::uint64_t>(*length)) {
            throw std::runtime_error("request body shorter than its Content-Length");
        }
        if (!nimbulon::is_valid_utf8(body)) {
            throw std::runtime_error("request body is not valid UTF-8");
        }
        if (!body.empty()) {
            text = body;
        }
    }
    std::optional<Json> value = nimbulon::parse_json(text, nimbulon::kPeerJsonDepth);
    if (!value) {
        throw std::runtime_error("request body is not valid JSON");
    }
    return std::move(*value);
}

std::string guess_content_type(const fs::path& file) {
    // Built on the first call and then shared; the language makes this initialisation happen once
    // even when several threads arrive together.
    static const QMimeDatabase database;
    const QString name = QString::fromStdString(nimbulon::path_text(file.filename()));
    // Matches by name alone and never opens the file: "page.html" gives "text/html", with no
    // charset added.
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        return "application/octet-stream";
    }
    return type.name().toStdString();
}

}  // namespace vistaro
