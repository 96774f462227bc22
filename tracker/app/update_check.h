// Whether a newer version of the suite is published: the versions document
// fetched over HTTP, the suite's entry in it, the version pair rule and the
// texts the settings dialog shows; and opening the product page.
//
// The versions document's address is UPDATE_JSON_URL unless the environment
// variable SENTARO_UPDATE_URL holds a non-empty address, which then replaces
// it (tests point it at a local server). The product page's address is fixed:
// it is never taken from the document.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"
#include "tracker/base/constants.h"

namespace sentaro {

inline constexpr std::string_view UPDATE_JSON_URL =
    "http://updates.ombrix.example/nimbulon/Ombrix_Nimbulon_Versions.json";
inline constexpr std::string_view PRODUCT_PAGE_URL =
    "https://www.ombrix.example/Ombrix_Nimbulon_Update/index.html";
inline constexpr const char* UPDATE_URL_ENV = "SENTARO_UPDATE_URL";

// Each wait of the check (connecting, every read) is limited to this.
inline constexpr int UPDATE_TIMEOUT_SEC = 8;
// The document is a few hundred bytes; anything past this is not it.
inline constexpr std::size_t UPDATE_DOCUMENT_MAX_BYTES = 1024 * 1024;

inline constexpr std::string_view UPDATE_STATUS_NOT_CHECKED = "Not checked yet.";
inline constexpr std::string_view UPDATE_STATUS_CHECKING = "Checking for updates...";
inline constexpr std::string_view UPDATE_STATUS_UP_TO_DATE = "Your Ombrix Nimbulon is up to date.";
inline constexpr std::string_view UPDATE_STATUS_FAILED = "Could not check for updates.";

// Any reason the check has no answer: network, HTTP status, body, entry.
class UpdateCheckError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct VersionPair {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    auto operator<=>(const VersionPair&) const = default;
};

// Major and minor of a version text: trimmed, leading "v"/"V" removed, split
// at "."; a missing piece or one that is not a whole number counts as 0.
VersionPair public_version_tuple(std::string_view value);

// The suite's entry: the first matching element of a `products` list, else
// the top-level object when it has `version` or `build`; null when neither.
const nimbulon::Json* find_suite_entry(const nimbulon::Json& document);

struct UpdateCheckResult {
    bool update_available = false;
    std::string server_version;  // "Unknown" when the entry names none
    std::string message;
    bool operator==(const UpdateCheckResult&) const = default;
};

// Reads a fetched body (UTF-8, an optional byte-order mark) against the
// installed version; throws UpdateCheckError when it is not JSON or has no
// entry for the suite.
UpdateCheckResult evaluate_update_document(std::string_view body,
                                           std::string_view installed = APP_VERSION);

// "Sentaro/v1.0.0.91".
std::string update_user_agent();

// The address to check: SENTARO_UPDATE_URL when set and not empty, else the default.
std::string update_json_url();

// Fetches and evaluates the document. Blocks on the network (each wait at
// most UPDATE_TIMEOUT_SEC), so it runs on a worker thread only. Throws
// UpdateCheckError on every failure.
UpdateCheckResult check_for_updates_online(const std::string& url);

// The status line for a successful check: the published version and its
// message when newer, else the up-to-date text.
std::string update_status_text(const UpdateCheckResult& result);

// How the product page is opened; tests record the calls.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    // The desktop's default handler for the address.
    virtual bool open_with_default_app(const std::string& url) = 0;
    // A new tab of the web browser.
    virtual bool open_in_new_browser_tab(const std::string& url) = 0;
};

// xdg-open, and the system's chosen web browser as the fallback.
class SystemUrlOpener : public UrlOpener {
  public:
    bool open_with_default_app(const std::string& url) override;
    bool open_in_new_browser_tab(const std::string& url) override;
};

// The default handler, else a browser tab; a second failure is ignored.
void open_product_page(UrlOpener& opener);

}  // namespace sentaro
