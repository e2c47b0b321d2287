#pragma once
// Reading helpers shared by the record tests of every family.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/schema/json_codec.h"

namespace qel::testing {

// Reads `json` as a T, which must succeed.
template <class T>
T read_ok(std::string_view json) {
  auto result = from_json<T>(json);
  EXPECT_TRUE(result.ok()) << json << "\n -> " << result.error().to_string();
  if (!result.ok()) return T{};
  return std::move(result).value();
}

// "" when `json` reads as a T, else the error message without its position;
// lets one table hold both accepted and refused documents.
template <class T>
std::string read_outcome(std::string_view json) {
  auto result = from_json<T>(json);
  return result.ok() ? std::string() : result.error().message;
}

}  // namespace qel::testing
