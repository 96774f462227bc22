// A JSON value read as text, the way loosely typed documents (the tips file,
// the versions document) are read: a string as it is, null as empty, and any
// other value in its JSON spelling.
#pragma once

#include <string>

#include "common/json.h"

namespace sentaro {

std::string json_value_text(const nimbulon::Json& value);

// The member's text; empty when the key is missing.
std::string json_member_text(const nimbulon::Json& object, const char* key);

}  // namespace sentaro
