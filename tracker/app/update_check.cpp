/*
 * Finds out whether a newer suite version is published and opens the product page.
 * check_for_updates_online() splits the address, downloads the document under a size limit and
 * passes the body to evaluate_update_document(), which picks the suite's entry and compares
 * version pairs. Failures along that path are thrown as UpdateCheckError, so a returned result is
 * a real answer. Opening the page is separate and reports nothing back.
 */
#include "tracker/app/update_check.h"

#include <httplib.h>

#include <fmt/format.h>
#include <array>
#include <optional>

#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/process.h"
#include "tracker/app/json_text.h"

namespace sentaro {

namespace {

using nimbulon::Json;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 3> kSuiteIds = {"nimbulon", "ombrix_nimbulon", "tracker"};
constexpr std::string_view kSuiteTitle = "ombrix nimbulon";

std::int64_t version_piece(const std::vector<std::string>& pieces, std::size_t i) {
    if (i >= pieces.size())
        return 0;
    return nimbulon::parse_int(pieces[i]).value_or(0);
}

// Either field is enough: a known id, or else the suite's title. Both are trimmed and lower-cased
// first, so an id of " Tracker " matches "tracker".
bool is_suite_product(const Json& element) {
    if (!element.is_object())
        return false;
    const std::string id = nimbulon::ascii_lower(nimbulon::trim(json_member_text(element, "id")));
    for (std::string_view want : kSuiteIds) {
        if (id == want)
            return true;
    }
    return nimbulon::ascii_lower(nimbulon::trim(json_member_text(element, "title"))) == kSuiteTitle;
}

struct UrlParts {
    std::string origin;  // scheme, host and port
    std::string path;
};

// Separates what the HTTP client connects to from what it requests. With "://" at index 4 the
// search for the path starts at index 7, past the scheme's own slashes; an address without a path
// asks for "/".
UrlParts split_url(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        throw UpdateCheckError("not an HTTP address: " + url);
    const std::string name = nimbulon::ascii_lower(url.substr(0, scheme));
    if (name != "http" && name != "https")
        throw UpdateCheckError("not an HTTP address: " + url);
    const std::size_t slash = url.find('/', scheme + 3);
    if (slash == std::string::npos)
        return {url, "/"};
    return {url.substr(0, slash), url.substr(slash)};
}

}  // namespace

VersionPair public_version_tuple(std::string_view value) {
    std::string text = nimbulon::trim(value);
    const std::size_t start = text.find_first_not_of("vV");
    text = start == std::string::npos ? std::string() : text.substr(start);
    const std::vector<std::string> pieces = nimbulon::split(text, '.');
    return {version_piece(pieces, 0), version_piece(pieces, 1)};
}

// The result points into the given document, so it is valid only as long as the document lives.
const Json* find_suite_entry(const Json& document) {
    if (!document.is_object())
        return nullptr;
    const auto products = document.find("products");
    if (products != document.end() && products->is_array()) {
        for (const Json& element : *products) {
            if (is_suite_product(element))
                return &element;
        }
    }
    // Also reached when a products list exists but holds no match.
    if (document.contains("version") || document.contains("build"))
        return &document;
    return nullptr;
}

UpdateCheckResult evaluate_update_document(std::string_view body, std::string_view installed) {
    // The mark has to go before parsing, as JSON text does not begin with one.
    if (nimbulon::starts_with(body, kUtf8Bom))
        body.remove_prefix(kUtf8Bom.size());
    if (!nimbulon::is_valid_utf8(body))
        throw UpdateCheckError("the versions document is not UTF-8");
    const std::optional<Json> document = nimbulon::parse_json(body, nimbulon::kPeerJsonDepth);
    if (!document)
        throw UpdateCheckError("the versions document is not JSON");
    const Json* entry = find_suite_entry(*document);
    if (!entry)
        throw UpdateCheckError("the versions document has no entry for the suite");

    // An entry without a version shows as "Unknown" and compares as {0, 0}, so it is not offered
    // as an update to an installed version such as 1.0.
    const std::string version = json_member_text(*entry, "version");
    UpdateCheckResult result;
    result.server_version = nimbulon::trim(version);
    if (result.server_version.empty())
        result.server_version = "Unknown";
    result.message = nimbulon::trim(json_member_text(*entry, "message"));
    // Builds and later components never count: only major and minor.
    result.update_available = public_version_tuple(version) > public_version_tuple(installed);
    return result;
}

std::string update_user_agent() {
    return fmt::format("{}/{}", APP_NAME, APP_VERSION);
}

std::string update_json_url() {
    const std::optional<std::string> value = nimbulon::env_var(UPDATE_URL_ENV);
    // A value of nothing but spaces counts as unset.
    if (value && !nimbulon::trim(*value).empty())
        return nimbulon::trim(*value);
    return std::string(UPDATE_JSON_URL);
}

UpdateCheckResult check_for_updates_online(const std::string& url) {
    const UrlParts parts = split_url(url);
    httplib::Client client(parts.origin);
    if (!client.is_valid())
        throw UpdateCheckError("cannot reach " + parts.origin);
    // These limit single waits, not the whole check, so a server that sends slowly but steadily
    // can take longer than UPDATE_TIMEOUT_SEC in total.
    client.set_connection_timeout(UPDATE_TIMEOUT_SEC, 0);
    client.set_read_timeout(UPDATE_TIMEOUT_SEC, 0);
    client.set_write_timeout(UPDATE_TIMEOUT_SEC, 0);
    client.set_keep_alive(false);
    client.set_follow_location(true);

    const httplib::Headers headers = {{"User-Agent", update_user_agent()}};
    std::string body;
    bool too_large = false;
    const httplib::Result response = client.Get(
        parts.path, headers,
        [](const httplib::Response& r) { return r.status >= 200 && r.status < 300; },
        [&](const char* data, std::size_t length) {
            // Tested before appending, so body never grows past the limit; a document of exactly
            // 1,048,576 bytes still passes. Returning false stops the transfer.
            if (body.size() + length > UPDATE_DOCUMENT_MAX_BYTES) {
                too_large = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
    // Must be tested before the response: stopping the transfer makes the request itself count as
    // failed, and the size message would be lost behind a general one.
    if (too_large)
        throw UpdateCheckError("the versions document is larger than 1 MiB");
    if (!response) {
        throw UpdateCheckError(fmt::format("request to {} failed ({})", parts.origin,
                                           httplib::to_string(response.error())));
    }
    if (response->status < 200 || response->status >= 300)
        throw UpdateCheckError(fmt::format("HTTP status {}", response->status));
    return evaluate_update_document(body);
}

// The server's message goes on a second line, and only for a newer version; when the suite is up
// to date it is not shown.
std::string update_status_text(const UpdateCheckResult& result) {
    if (!result.update_available)
        return std::string(UPDATE_STATUS_UP_TO_DATE);
    std::string text = "A newer version (" + result.server_version + ") is available.";
    if (!result.message.empty())
        text += "\n" + result.message;
    return text;
}

bool SystemUrlOpener::open_with_default_app(const std::string& url) {
    return nimbulon::platform::open_with_default_app(url);
}

bool SystemUrlOpener::open_in_new_browser_tab(const std::string& url) {
    // Debian's choice of web browser.
    return nimbulon::platform::spawn_process({"x-www-browser", url}).ok;
}

void open_product_page(UrlOpener& opener) {
    const std::string url(PRODUCT_PAGE_URL);
    try {
        // A false result and an exception both lead on to the browser, so one failing handler does
        // not end the attempt.
        if (opener.open_with_default_app(url))
            return;
    } catch (const std::exception&) {
        // falls through to the browser
    }
    try {
        opener.open_in_new_browser_tab(url);
    } catch (const std::exception&) {
        // nothing more to try
    }
}

}  // namespace sentaro
