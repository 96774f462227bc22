// The parameters of a request target's query string, read the way the map
// page's requests need them: pairs split at "&" and at their first "=",
// names and values percent-decoded with "+" as a blank and invalid UTF-8
// replaced by U+FFFD; a pair without a value counts as absent, and the
// first value of a name wins. Names are case-sensitive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistaro {

class QueryParams {
  public:
    // `target` is the request target as received; only what lies between
    // its first "?" and a "#" is read.
    explicit QueryParams(std::string_view target);

    // The first value of `name`; nullopt when no pair with a value names it.
    std::optional<std::string> get(std::string_view name) const;

  private:
    std::vector<std::pair<std::string, std::string>> pairs_;  // in target order
};

}  // namespace vistaro
