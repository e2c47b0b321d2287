/*
 * Splits a count of milliseconds into a UTC date and time with the C++ chrono calendar and writes
 * the text digit by digit, without streams or locale.
 */
#include "engine/results/rfc3339_time.h"

#include <charconv>
#include <chrono>

namespace qel {
namespace {

// `value` zero-padded to `width` digits (value is never negative here).
void append_padded(std::string& out, int64_t value, int width) {
  // A non-negative int64_t has at most 19 digits, so the conversion can't fail. Padding adds zeros
  // but cuts nothing: 7 at width 3 gives "007".
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  const int length = static_cast<int>(end - digits);
  if (length < width) out.append(static_cast<std::size_t>(width - length), '0');
  out.append(digits, end);
}

}  // namespace

std::string rfc3339_from_millis(int64_t millis) {
  std::string out;
  write_rfc3339_from_millis(millis, out);
  return out;
}

void write_rfc3339_from_millis(int64_t millis, std::string& out) {
  out.clear();
  if (millis < 0 || millis > kLatestRfc3339Millis) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, millis);
    (void)ec;
    out.append(digits, end);
    return;
  }
  namespace chrono = std::chrono;
  // Negative values have left above, so division rounds down as needed. 90,061,500 gives day 1,
  // 500 ms and 3,661 seconds: "1970-01-02T01:01:01.500+00:00".
  const int64_t days = millis / 86'400'000;
  int64_t rest = millis % 86'400'000;
  const chrono::year_month_day date{chrono::sys_days{chrono::days{days}}};
  const int64_t ms = rest % 1000;
  rest /= 1000;

  // The length of the text with milliseconds.
  out.reserve(29);
  append_padded(out, static_cast<int>(date.year()), 4);
  out.push_back('-');
  append_padded(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  append_padded(out, static_cast<unsigned>(date.day()), 2);
  out.push_back('T');
  append_padded(out, rest / 3600, 2);
  out.push_back(':');
  append_padded(out, rest / 60 % 60, 2);
  out.push_back(':');
  append_padded(out, rest % 60, 2);
  if (ms != 0) {
    out.push_back('.');
    append_padded(out, ms, 3);
  }
  out += "+00:00";
}

}  // namespace qel
