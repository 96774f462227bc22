/*
 * Checks JSON writing and reading mostly by comparing whole dumps byte for byte, so key order,
 * number spelling and escapes all count. Values are built in code or parsed from text, then
 * written out again. Reader cases set accepted text beside close variants that must give no value,
 * such as a nesting limit and one level past it. The key-filtering reader is also held against the
 * full reader, which must yield the same object once the unlisted keys are erased.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace nimbulon;

TEST(JsonWriter, KeepsKeyOrderAndStyles) {
    Json v = Json::object();
    v["zeta"] = 1;
    v["alpha"] = Json::array({1.0, 2.5, "x"});
    v["empty"] = Json::object();
    v["list"] = Json::array();
    // The integer 1 prints bare while the double 1.0 keeps its ".0", so the stored number type
    // stays visible in the text.
    EXPECT_EQ(dump_json(v), R"({"zeta":1,"alpha":[1.0,2.5,"x"],"empty":{},"list":[]})");
    EXPECT_EQ(dump_json(v, JsonStyle::kSpaced),
              R"({"zeta": 1, "alpha": [1.0, 2.5, "x"], "empty": {}, "list": []})");
    // Containers with content break over several lines, but {} and [] stay closed on one line even
    // when indenting.
    EXPECT_EQ(dump_json_indented(v, 2),
              "{\n  \"zeta\": 1,\n  \"alpha\": [\n    1.0,\n    2.5,\n    \"x\"\n  ],\n"
              "  \"empty\": {},\n  \"list\": []\n}");
}

TEST(JsonWriter, NumbersAndNonFinite) {
    Json v =
        Json::array({1e16, 1e-05, 100000.0, std::nan(""), std::numeric_limits<double>::infinity(),
                     -7, std::uint64_t{18446744073709551615u}, true, nullptr});
    // JSON has no spelling for NaN or infinity, so both become null. The large unsigned value is
    // above the signed 64-bit range and must not wrap to a negative number.
    EXPECT_EQ(dump_json(v), "[1e+16,1e-05,100000.0,null,null,-7,18446744073709551615,true,null]");
}

TEST(JsonWriter, StringsStayUtf8AndBadBytesAreReplaced) {
    Json v =
        Json::array({"K\xC3\xB6ln \xE2\x82\xAC", "a\"b\\c\n\t\x01\x7f/", std::string("x\xFFy")});
    EXPECT_EQ(
        dump_json(v),
        "[\"K\xC3\xB6ln \xE2\x82\xAC\",\"a\\\"b\\\\c\\n\\t\\u0001\x7f/\",\"x\xEF\xBF\xBDy\"]");
}

TEST(JsonReader, TolerantOfNonFiniteWords) {
    auto v = parse_json(R"({"a": NaN, "b": [Infinity, -Infinity], "c": "NaN", "d": "x\"NaN"})");
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)["a"].is_null());
    EXPECT_TRUE((*v)["b"][0].is_null());
    EXPECT_TRUE((*v)["b"][1].is_null());
    // Inside quotes the word is ordinary text, so "c" stays a string instead of turning into null.
    EXPECT_EQ((*v)["c"], "NaN");
    EXPECT_EQ((*v)["d"], "x\"NaN");
    EXPECT_FALSE(parse_json("{bad"));
    EXPECT_FALSE(parse_json(""));
    // Reading is stricter than writing about bad UTF-8: the writer replaces the byte, the reader
    // refuses the text.
    EXPECT_FALSE(parse_json("[\"\xFF\"]"));
}

TEST(JsonReader, NonFiniteWordsAfterEscapesInStrings) {
    // An escaped backslash ends before the quote; an escaped quote does not.
    auto v = parse_json(R"(["a\\", NaN, "\"NaN", -Infinity, "\\\"Infinity"])");
    ASSERT_TRUE(v);
    // In the last element the first two backslashes form one pair and the third escapes the quote,
    // so the string is still open when Infinity comes and the word is left alone.
    EXPECT_EQ(dump_json(*v), R"(["a\\",null,"\"NaN",null,"\\\"Infinity"])");
}

TEST(JsonReader, KeepsOnlyTheListedTopLevelKeys) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string_view> keys;
        std::optional<std::string> kept;  // compact dump; nullopt: refused
    };
    // The object and its arrays nest exactly as deep as allowed.
    const std::string deep = "{\"a\": 1, \"b\": " + std::string(kStoredJsonDepth - 1, '[') +
                             std::string(kStoredJsonDepth - 1, ']') + "}";
    // The refused rows put the fault in a value that would be dropped anyway: skipping a key must
    // not skip the checks on its value. For a repeated key, "a" keeps its place before "b" but
    // takes the later value {"z":3}.
    const Case cases[] = {
        {"text order, others dropped",
         R"({"c": "s", "b": {"x": [1, {"y": 2}]}, "a": 1})",
         {"a", "c"},
         R"({"c":"s","a":1})"},
        {"nested value kept whole",
         R"({"a": 1, "b": {"x": [[1, 2], [], {"y": [3.5]}]}})",
         {"b"},
         R"({"b":{"x":[[1,2],[],{"y":[3.5]}]}})"},
        {"nested keys are not top-level", R"({"raw": {"a": 1, "b": [{"a": 2}]}})", {"a"}, "{}"},
        {"repeated key: first place, last value",
         R"({"a": 1, "b": 2, "a": {"z": 3}})",
         {"a", "b"},
         R"({"a":{"z":3},"b":2})"},
        {"every value type",
         R"({"n": null, "t": true, "i": -7, "u": 18446744073709551615,
          "f": 1e-05, "s": "Köln"})",
         {"n", "t", "i", "u", "f", "s"},
         "{\"n\":null,\"t\":true,\"i\":-7,\"u\":18446744073709551615,\"f\":1e-05,"
         "\"s\":\"K\xC3\xB6ln\"}"},
        {"non-finite words",
         R"({"a": NaN, "b": [Infinity, -Infinity], "c": "NaN"})",
         {"a", "b", "c"},
         R"({"a":null,"b":[null,null],"c":"NaN"})"},
        {"byte order mark", "\xEF\xBB\xBF{\"a\": 1}", {"a"}, R"({"a":1})"},
        {"empty object", "{}", {"a"}, "{}"},
        {"no keys asked", R"({"a": 1})", {}, "{}"},
        {"deepest allowed nesting", deep, {"a"}, R"({"a":1})"},
        {"array", R"([{"a": 1}])", {"a"}, std::nullopt},
        {"string", R"("a")", {"a"}, std::nullopt},
        {"number", "1", {"a"}, std::nullopt},
        {"unfinished", R"({"a": 1)", {"a"}, std::nullopt},
        {"trailing text", R"({"a": 1} x)", {"a"}, std::nullopt},
        {"fault in a dropped value", R"({"a": 1, "b": [1,, 2]})", {"a"}, std::nullopt},
        {"bad bytes in a dropped string", "{\"a\": 1, \"b\": \"\xFF\"}", {"a"}, std::nullopt},
        {"number too large in a dropped value", R"({"a": 1, "b": 1e400})", {"a"}, std::nullopt},
        {"too deep in a dropped value", "{\"a\": 1, \"b\": [" + deep + "]}", {"a"}, std::nullopt},
        {"empty text", "", {"a"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Json> kept = parse_json_object_keys(c.text, c.keys);
        // A mismatch ends the test here, so further down a present result also means that c.kept
        // holds text to compare with.
        ASSERT_EQ(kept.has_value(), c.kept.has_value()) << c.name;
        if (!kept) {
            continue;
        }
        EXPECT_EQ(dump_json(*kept), *c.kept) << c.name;
        // The same as the full reader with the other keys taken away.
        Json full = parse_json(c.text).value();
        // erase returns the iterator after the removed key, so the loop steps forward itself only
        // for keys it keeps. end() is read anew each turn because erasing can invalidate
        // iterators.
        for (auto it = full.begin(); it != full.end();) {
            const bool listed = std::find(c.keys.begin(), c.keys.end(), it.key()) != c.keys.end();
            it = listed ? std::next(it) : full.erase(it);
        }
        EXPECT_EQ(dump_json(*kept), dump_json(full)) << c.name;
    }
}

TEST(JsonReader, RefusesNestingDeeperThanTheLimit) {
    auto nested = [](int depth, char open, char close) {
        return std::string(static_cast<std::size_t>(depth), open) +
               std::string(static_cast<std::size_t>(depth), close);
    };
    // Without a second argument the limit is kStoredJsonDepth: that many levels pass and one more
    // is refused.
    EXPECT_TRUE(parse_json(nested(kStoredJsonDepth, '[', ']')));
    EXPECT_FALSE(parse_json(nested(kStoredJsonDepth + 1, '[', ']')));
    EXPECT_TRUE(parse_json(nested(kPeerJsonDepth, '[', ']'), kPeerJsonDepth));
    EXPECT_FALSE(parse_json(nested(kPeerJsonDepth + 1, '[', ']'), kPeerJsonDepth));
    // Far past the limit: refused at once, without exhausting the stack.
    EXPECT_FALSE(parse_json(nested(1000000, '[', ']')));
    // Brackets inside strings do not count; siblings do not add up.
    EXPECT_TRUE(parse_json("{\"t\": \"" + std::string(1000, '[') + "\"}", 2));
    // The deepest path is outer array, object, inner array: 3 levels. Adding up all the containers
    // would give 6 and wrongly refuse the text.
    EXPECT_TRUE(parse_json("[[1],[2],[3],{\"a\":[4]}]", 3));
    EXPECT_FALSE(parse_json("[[[1]]]", 2));
}

TEST(JsonReader, ReadBackAndWriteGivesSameBytes) {
    const std::string line =
        R"({"type":"sample","t":1710407702.0,"lat":53.6304,"alt":1e-05,"name":"A \u00e4","n":[1,2.5]})";
    auto v = parse_json(line);
    ASSERT_TRUE(v);
    EXPECT_EQ(dump_json(*v),
              "{\"type\":\"sample\",\"t\":1710407702.0,\"lat\":53.6304,\"alt\":1e-05,"
              "\"name\":\"A \xC3\xA4\",\"n\":[1,2.5]}");
}

TEST(JsonTruthy, FollowsPythonTruth) {
    struct Case {
        Json value;
        bool truth;
    };
    // Containers and strings are judged by emptiness alone, so [0] and the text "false" are true
    // although their content looks false.
    const Case cases[] = {
        {nullptr, false},
        {false, false},
        {0, false},
        {0.0, false},
        {"", false},
        {Json::array(), false},
        {Json::object(), false},
        {true, true},
        {"false", true},
        {-1, true},
        {0.1, true},
        {Json::array({0}), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_truthy(c.value), c.truth) << c.value.dump();
    EXPECT_EQ(json_number(Json(2.5)), 2.5);
    // Text is not converted, even when it spells a number.
    EXPECT_EQ(json_number(Json("2.5")), std::nullopt);
}
