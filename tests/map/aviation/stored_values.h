// Short spellings of stored database values for the tables of cases.
#pragma once

#include <cstdint>
#include <string>

#include "map/aviation/values.h"

namespace vistaro::testing {

inline const StoredValue kNull = std::monostate{};
inline StoredValue t(const char* s) {
    return StoredValue(std::string(s));
}
inline StoredValue i(std::int64_t v) {
    return StoredValue(v);
}
inline StoredValue d(double v) {
    return StoredValue(v);
}

}  // namespace vistaro::testing
