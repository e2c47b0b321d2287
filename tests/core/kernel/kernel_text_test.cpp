// Identifier formats, number texts and saturating arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/kernel/kernel_ids.h"
#include "core/kernel/number_text.h"
#include "core/kernel/saturating.h"

namespace qel {
namespace {

TEST(KernelIdsTest, PadsToTheirWidthAndGrowPastIt) {
  struct Case {
    std::string got, want;
  };
  // Pids and port ids are padded to six digits and audit ids to eight. Each boundary is tried from
  // both sides: 999999 fills the pid width, and 1000000 keeps all seven digits instead of being
  // cut.
  const Case cases[] = {
      {format_pid(1), "pid:000001"},
      {format_pid(999999), "pid:999999"},
      {format_pid(1000000), "pid:1000000"},
      {format_audit_id(1), "audit:00000001"},
      {format_audit_id(99999999), "audit:99999999"},
      {format_audit_id(100000000), "audit:100000000"},
      {format_port_id(42), "port:000042"},
      {format_pid(UINT64_MAX), "pid:18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // Written over a text, whatever it held before.
  std::string text(100, '#');
  // The text shrinks from 100 characters to 14, grows to 26 for the largest number and shrinks to
  // 14 again, so a leftover tail or a missing resize would show.
  for (const uint64_t n : {uint64_t{7}, UINT64_MAX, uint64_t{0}}) {
    write_audit_id(n, text);
    EXPECT_EQ(text, format_audit_id(n));
  }
  EXPECT_EQ(text, "audit:00000000");
}

TEST(NumberTextTest, ShortestDecimalIsPlainWithoutTrailingPointZero) {
  struct Case {
    double value;
    std::string want;
  };
  // The extremes 1e-7 and 1e21 are written out without an exponent, and negative zero keeps its
  // sign.
  const Case cases[] = {
      {2.0, "2"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {0.0, "0"},
      {-0.0, "-0"},
      {-3.25, "-3.25"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.value), c.want);
}

TEST(NumberTextTest, FixedDecimalRoundsToTheGivenDigits) {
  EXPECT_EQ(fixed_decimal(2.5, 4), "2.5000");
  // The digits after the fourth place are 56, more than half a unit, so 0.1234 goes up to 0.1235.
  EXPECT_EQ(fixed_decimal(0.123456, 4), "0.1235");
  EXPECT_EQ(fixed_decimal(1.03125, 4), "1.0312");  // exact tie: half to even
  EXPECT_EQ(fixed_decimal(std::numeric_limits<double>::infinity(), 4), "inf");
}

TEST(SaturatingTest, StopsAtTheEndsOfTheType) {
  EXPECT_EQ(saturating_add<uint64_t>(UINT64_MAX, 1), UINT64_MAX);
  // This sum lands exactly on the maximum without overflowing, while the next one would wrap to 4.
  EXPECT_EQ(saturating_add<uint32_t>(UINT32_MAX - 1, 1), UINT32_MAX);
  EXPECT_EQ(saturating_add<uint32_t>(UINT32_MAX, 5), UINT32_MAX);
  // Plain unsigned subtraction would wrap to a huge number here.
  EXPECT_EQ(saturating_sub<uint64_t>(2, 5), 0u);
  EXPECT_EQ(saturating_sub<uint64_t>(5, 2), 3u);
  // The signed cases clamp at both ends, where plain subtraction would overflow, which is
  // undefined behaviour.
  EXPECT_EQ(saturating_diff(INT64_MIN, 1), INT64_MIN);
  EXPECT_EQ(saturating_diff(INT64_MAX, -1), INT64_MAX);
  EXPECT_EQ(saturating_diff(10, 3), 7);
}

}  // namespace
}  // namespace qel
