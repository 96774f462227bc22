/*
 * Turns JSON values into plain text; null, a missing key and a non-object container all give an
 * empty string, so callers cannot tell them apart.
 */
#include "tracker/app/json_text.h"

namespace sentaro {

std::string json_value_text(const nimbulon::Json& value) {
    if (value.is_null())
        return "";
    if (value.is_string())
        return value.get<std::string>();
    return nimbulon::dump_json(value);
}

std::string json_member_text(const nimbulon::Json& object, const char* key) {
    if (!object.is_object())
        return "";
    const auto it = object.find(key);
    return it == object.end() ? std::string() : json_value_text(*it);
}

}  // namespace sentaro
