/*
 * Formats doubles through `std::to_chars`, whose output does not depend on the locale. Both
 * functions send NaN and infinities to `non_finite` first; `shortest_decimal` then rebuilds plain
 * notation from scientific digits, while `fixed_decimal` uses the output directly.
 */
#include "core/kernel/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace qel {
namespace {

std::string non_finite(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string shortest_decimal(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  // Shortest round-trip digits in scientific form: d[.ddd]e[-]x.
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                 std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<size_t>(res.ptr - buf.data()));

  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  // `std::atoi` needs a terminated string, hence the copy, and accepts the exponent's sign.
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // The decimal point stands after digit number `point` (may be <= 0 or
  // beyond the digits).
  const long point = static_cast<long>(exponent) + 1;
  const long n = static_cast<long>(digits.size());
  // 1e-7 has digits "1" and point -6, giving "0." plus six zeros and "1". 1500 has digits "15" and
  // point 4, so two zeros follow. 2.5 has point 1 and is split.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point), std::string::npos);
  }
  return out;
}

std::string fixed_decimal(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite(value);
  // The largest double has 309 integer digits.
  std::array<char, 360> buf{};
  // The limit of 40 keeps the longest text, 309 + 40 digits with sign and point, at 351
  // characters, within the buffer.
  const int digits = std::clamp(decimals, 0, 40);
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                 std::chars_format::fixed, digits);
  return std::string(buf.data(), res.ptr);
}

}  // namespace qel
