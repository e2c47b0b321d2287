#pragma once
// A map of names to free-form JSON values (packet and session metadata,
// entity attributes). std::map orders the names by their bytes, which is
// the order both the JSON and the CBOR forms list them in; a repeated name
// read from JSON keeps its later value.
#include <map>
#include <string>

#include "core/json/json_value.h"

namespace qel {

using JsonMap = std::map<std::string, JsonValue>;

}  // namespace qel
