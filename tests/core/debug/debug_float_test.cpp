/*
 * Checks the text append_debug_float gives for double and float, from zeros and plain decimals to
 * exponents, infinities and NaN.
 */
#include "core/debug/debug_float.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace qel {
namespace {

// Keeps the argument's own type, so a float is not widened to double on the way to
// append_debug_float.
template <class T>
std::string shown(T value) {
  std::string out;
  append_debug_float(out, value);
  return out;
}

// Neighbouring rows straddle both changes of notation: 0.0001 and 9999999999999998.0 stay decimal,
// while 0.00001 and 1e16 take an exponent.
TEST(DebugFloat, Float64Layout) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.5, "0.5"},
      {1234.5, "1234.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {0.000015, "1.5e-5"},
      {-0.00001, "-1e-5"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.value), c.text) << c.text;
}

// The digits are the fewest that identify the float: 0.1f widened to double would need
// 0.10000000149011612.
TEST(DebugFloat, Float32UsesItsOwnPrecision) {
  const struct {
    float value;
    std::string text;
  } cases[] = {
      {0.1f, "0.1"},
      {0.9f, "0.9"},
      {1.0f / 3.0f, "0.33333334"},
      {16777216.0f, "16777216.0"},
      {1e16f, "1e16"},
      {0.0001f, "0.0001"},
      {0.00001f, "1e-5"},
      {3.4028235e38f, "3.4028235e38"},
      {-0.0f, "-0.0"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace qel
