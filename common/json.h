// JSON values and our writer: key order kept, floats written the way the
// stored formats need them, non-finite numbers as null, UTF-8 unescaped.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nimbulon {

using Json = nlohmann::ordered_json;

enum class JsonStyle {
    kCompact,  // "," and ":" : track files, compact documents
    kSpaced,   // ", " and ": " on one line: map server replies
};

// One line of JSON. Invalid UTF-8 inside strings is replaced by U+FFFD.
std::string dump_json(const Json& value, JsonStyle style = JsonStyle::kCompact);

// Pretty form with the given indent ("," at line ends, ": " after keys).
std::string dump_json_indented(const Json& value, int indent = 2);

// Writes a JSON string literal (with quotes) for the text.
void append_json_string(std::string& out, std::string_view text);
// Writes a JSON number; null when not finite.
void append_json_number(std::string& out, double value);

// How deep arrays and objects may nest: stored files (track files, entries,
// settings) and what a peer sends (datagrams, request bodies, replies).
inline constexpr int kStoredJsonDepth = 512;
inline constexpr int kPeerJsonDepth = 64;

// Tolerant reader: the bare words NaN, Infinity and -Infinity outside
// strings read as null; nullopt when the text is not JSON or nests deeper
// than `max_depth` (checked before parsing, so hostile input cannot exhaust
// the stack or memory).
std::optional<Json> parse_json(std::string_view text, int max_depth = kStoredJsonDepth);

// The same reader for a text that must hold an object, of which only the
// listed top-level keys are kept (the rest is read, checked and dropped):
// for taking a few fields from many documents. nullopt also when the value
// is not an object.
std::optional<Json> parse_json_object_keys(std::string_view text,
                                           std::span<const std::string_view> keys,
                                           int max_depth = kStoredJsonDepth);

// Truth value of a JSON value: false, null, 0, 0.0, "", [] and {} are false.
bool json_truthy(const Json& value);

// The value under `key` of an object; null when `object` is no object or
// has no such key.
const Json& json_member(const Json& object, std::string_view key);

// A finite number from a JSON value (numbers only), else nullopt.
std::optional<double> json_number(const Json& value);

}  // namespace nimbulon
