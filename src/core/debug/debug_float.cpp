/*
 * Writes a float by taking the shortest round-trip digits and the exponent from std::to_chars,
 * then laying them out again as plain or scientific text. NaN, infinities, the sign and zero are
 * handled first, so the digit code sees only finite positive magnitudes.
 */
#include "core/debug/debug_float.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace qel {
namespace {

template <class T>
void append_float(std::string& out, T value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // signbit also sees the sign of -0.0, which `value < 0` would miss.
  if (std::signbit(value)) out.push_back('-');
  const T magnitude = std::fabs(value);
  if (magnitude == 0) {
    out += "0.0";
    return;
  }

  // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]xx".
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  // atoi takes the sign and leading zeros, so "-05" becomes -5.
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  // The comparisons run at the value's own precision, so a float32 holding
  // the float32 nearest to 1e16 counts as 1e16.
  const bool plain = magnitude >= static_cast<T>(1e-4) && magnitude < static_cast<T>(1e16);
  if (!plain) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(exponent);
    return;
  }
  if (exponent >= 0) {
    // 1234.5 has digits 12345 and exponent 3, so the point goes after four digits; 100 has the
    // single digit 1 and is padded with two zeros.
    const auto int_digits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= int_digits) {
      out += digits;
      out.append(int_digits - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_digits);
      out.push_back('.');
      out.append(digits, int_digits);
    }
  } else {
    out += "0.";
    // 0.00015 has digits 15 and exponent -4, so three zeros come before them.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  }
}

}  // namespace

void append_debug_float(std::string& out, float value) { append_float(out, value); }
void append_debug_float(std::string& out, double value) { append_float(out, value); }

}  // namespace qel
