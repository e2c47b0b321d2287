/*
 * Turns floats into JSON text in two stages: digits_of takes the shortest digits and the decimal
 * exponent from std::to_chars, then append_float lays them out plain or scientific. Both float
 * widths share the templates and differ in the exponent window they pass. Non-finite values and
 * zeros are answered before that, because the layout needs a significant first digit.
 */
#include "core/json/json_float.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qel {
namespace {

// std::to_chars in scientific format without a precision gives the
// shortest digits that round-trip at the argument's own precision, laid out
// as "d.ddde±XX"; take it apart into digits and exponent.
template <class F>
DecimalDigits digits_of(F value) {
  DecimalDigits out;
  char buf[48];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') out.digits[out.length++] = *p;
  while (out.length > 1 && out.digits[out.length - 1] == '0') --out.length;
  if (p < res.ptr) {
    ++p;  // 'e'
    const bool neg_exp = *p == '-';
    // std::from_chars accepts no plus sign, so the sign is taken off by hand: "e+20" is parsed as
    // 20.
    if (*p == '-' || *p == '+') ++p;
    int e = 0;
    std::from_chars(p, res.ptr, e);
    out.exponent = neg_exp ? -e : e;
  }
  return out;
}

void append_float(std::string& out, const DecimalDigits& d, int plain_min, int plain_max) {
  if (d.negative) out.push_back('-');
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.length));
  const int e = d.exponent;
  if (e >= plain_min && e <= plain_max) {
    if (e < 0) {
      out.append("0.");
      // 0.05 has e = -2, so one zero goes between the point and the 5.
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out.append(digits);
    } else if (d.length <= e + 1) {
      // 1200 has the digits "12" and e = 3: two zeros fill up the integer part, and ".0" keeps it
      // recognisable as a float.
      out.append(digits);
      out.append(static_cast<std::size_t>(e + 1 - d.length), '0');
      out.append(".0");
    } else {
      // 123.45 has e = 2, so three digits stand before the point.
      out.append(digits.substr(0, static_cast<std::size_t>(e + 1)));
      out.push_back('.');
      out.append(digits.substr(static_cast<std::size_t>(e + 1)));
    }
    return;
  }
  out.push_back(digits[0]);
  if (d.length > 1) {
    out.push_back('.');
    out.append(digits.substr(1));
  }
  out.push_back('e');
  out.push_back(e < 0 ? '-' : '+');
  char buf[8];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::abs(e));
  out.append(buf, res.ptr);
}

template <class F>
void append_json_float(std::string& out, F value, int plain_min, int plain_max) {
  if (!std::isfinite(value)) {
    out.append("null");
  } else if (value == 0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
  } else {
    append_float(out, digits_of(value), plain_min, plain_max);
  }
}

}  // namespace

DecimalDigits shortest_digits(float value) { return digits_of(value); }
DecimalDigits shortest_digits(double value) { return digits_of(value); }

void append_json_f32(std::string& out, float value) { append_json_float(out, value, -6, 12); }
void append_json_f64(std::string& out, double value) { append_json_float(out, value, -5, 15); }

}  // namespace qel
