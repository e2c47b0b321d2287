#pragma once
// Float texts of the JSON form.
//
// A value is reduced to the shortest decimal digits that read back as the
// same value at its own precision (a float32 is shortened as a float32, so
// 0.1f is "0.1"), then laid out by the position of its first significant
// digit, e (0 for 1.5, 2 for 123.0, -1 for 0.5):
//   float32: plain for e in -6..12, float64: plain for e in -5..15
//            ("123.45", "1200.0", "0.000001");
//   otherwise scientific with the exponent sign always written
//            ("1e+20", "1.5e-7", "1e-6" for a float64).
// Zero is "0.0", negative zero "-0.0"; NaN and the infinities have no JSON
// form and are written as null by the writer (these functions write "null").
#include <cstdint>
#include <string>

namespace qel {

// The shortest round-trip digits of a finite non-zero value: `digits` holds
// `length` ASCII digits without leading or trailing zeros and the value is
// 0.d1d2d3... * 10^(exponent + 1), i.e. `exponent` is e above.
struct DecimalDigits {
  char digits[24];
  int length = 0;
  int exponent = 0;
  bool negative = false;
};

DecimalDigits shortest_digits(float value);
DecimalDigits shortest_digits(double value);

// Append the JSON text of a value ("null" for NaN and the infinities).
void append_json_f32(std::string& out, float value);
void append_json_f64(std::string& out, double value);

}  // namespace qel
