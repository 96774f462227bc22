/*
 * Builds QueryParams from a request target, looks up one name and compares the result, where
 * nullopt means that there is no usable value.
 */
#include "map/server/query_params.h"

#include <gtest/gtest.h>

namespace vistaro {
namespace {

TEST(QueryParams, ReadsPairsAsTheRoutesNeedThem) {
    struct Case {
        const char* target;
        const char* name;
        std::optional<std::string> value;
    };
    // Pairs are split before they are decoded, so %2B yields a real plus while a bare + becomes a
    // blank. A broken escape such as %zz stays as written, and a byte that is not UTF-8 becomes
    // U+FFFD.
    const Case cases[] = {
        {"/a?x=1&x=2", "x", "1"},  // the first value wins
        {"/a?x=&x=2", "x", "2"},   // an empty value is no value
        {"/a?x", "x", std::nullopt},
        {"/a?x=", "x", std::nullopt},
        {"/a?x=a+b%20c", "x", "a b c"},
        {"/a?x=+", "x", " "},  // a blank is a value
        {"/a?x=%2B5", "x", "+5"},
        {"/a?x=%FF", "x", "\xEF\xBF\xBD"},
        {"/a?x=caf%C3%A9", "x", "caf\xC3\xA9"},
        {"/a?x=%zz&y=100%", "x", "%zz"},
        {"/a?x=%zz&y=100%", "y", "100%"},
        {"/a?X=1", "x", std::nullopt},  // names are case-sensitive
        {"/a?na%6De=v", "name", "v"},
        {"/a?x=1=2", "x", "1=2"},
        {"/a?&&x=1&", "x", "1"},
        {"/a?x=1#y=2", "x", "1"},
        {"/a?x=1#y=2", "y", std::nullopt},
        {"/a#x=1", "x", std::nullopt},
        {"/a", "x", std::nullopt},
        {"http://127.0.0.1:8765/a?x=1", "x", "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QueryParams(c.target).get(c.name), c.value) << c.target << " " << c.name;
    }
}

}  // namespace
}  // namespace vistaro
