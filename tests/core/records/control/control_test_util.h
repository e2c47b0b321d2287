#pragma once
// Small helpers shared by the control-record tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/records/record_read_util.h"
#include "core/schema/json_codec.h"

namespace qel::testing {

// Reads `json` as a T and writes it back.
template <class T>
std::string rewrite(std::string_view json) {
  return to_json(read_ok<T>(json));
}

// A table row: a document and the error it must fail with ("" = it reads).
struct ReadCase {
  std::string json;
  std::string outcome;
};

template <class T>
void expect_outcomes(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(read_outcome<T>(c.json), c.outcome) << c.json;
}

}  // namespace qel::testing
