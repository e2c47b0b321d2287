#pragma once
// Descriptions of JSON values inside "invalid type: {}, expected {}" and
// "invalid value: {}, expected {}":
//   null                   null
//   true / false           boolean `true`
//   integer                integer `-3`
//   other number           floating point `3.0` (the float64 JSON text)
//   string                 string "a\"b" (quote and backslash escaped,
//                          control characters as \n, \t, \r, \0, \u{1b})
//   array / object         sequence / map
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

std::string describe_string(std::string_view text);
std::string describe_integer(uint64_t value);
std::string describe_integer(int64_t value);
std::string describe_float(double value);

// "invalid type: {found}, expected {expected}"
std::string invalid_type_message(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value_message(std::string_view found, std::string_view expected);

}  // namespace qel
