#pragma once
// Readers of optional scalar values at a JSON reader's position: the literal
// null gives no value, anything else is read as the inner type with its
// usual errors.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_reader.h"

namespace qel {

bool read_opt_string(JsonReader& r, std::optional<std::string>& out);
bool read_opt_i64(JsonReader& r, std::optional<int64_t>& out);
bool read_opt_u64(JsonReader& r, std::optional<uint64_t>& out);

}  // namespace qel
