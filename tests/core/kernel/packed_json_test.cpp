// Packed JSON values against the values they were packed from: every kind
// comes back exactly, kept apart from the kinds it compares equal to, and
// unpacking over a value of any other shape gives the packed value alone.
#include "core/kernel/packed_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qel {
namespace {

// Equal as JSON, and of the same kind at every level (JsonValue's own
// comparison takes 1, 1u and 1.0 as equal).
void expect_same(const JsonValue& got, const JsonValue& want) {
  ASSERT_EQ(got.type(), want.type()) << got.dump() << " vs " << want.dump();
  switch (want.type()) {
    case JsonValue::value_t::number_float: {
      const double a = got.get<double>(), b = want.get<double>();
      EXPECT_EQ(std::signbit(a), std::signbit(b));
      if (std::isnan(b)) EXPECT_TRUE(std::isnan(a));
      else EXPECT_EQ(a, b);
      return;
    }
    case JsonValue::value_t::array:
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) expect_same(got[i], want[i]);
      return;
    case JsonValue::value_t::object: {
      ASSERT_EQ(got.size(), want.size());
      auto g = got.begin();
      for (auto w = want.begin(); w != want.end(); ++w, ++g) {
        EXPECT_EQ(g.key(), w.key());
        expect_same(g.value(), w.value());
      }
      return;
    }
    default: EXPECT_EQ(got, want);
  }
}

std::vector<JsonValue> sample_values() {
  JsonValue deep = JsonValue::array();
  JsonValue* at = &deep;
  for (int i = 0; i < 40; ++i) {
    at->push_back(JsonValue::object({{"k", JsonValue::array()}}));
    at = &(*at)[0]["k"];
  }
  return {
      nullptr,
      true,
      false,
      JsonValue(int64_t{0}),
      JsonValue(int64_t{-1}),
      JsonValue(std::numeric_limits<int64_t>::min()),
      JsonValue(std::numeric_limits<int64_t>::max()),
      JsonValue(uint64_t{1}),
      JsonValue(std::numeric_limits<uint64_t>::max()),
      JsonValue(1.0),
      JsonValue(-0.0),
      JsonValue(std::numeric_limits<double>::denorm_min()),
      JsonValue(std::numeric_limits<double>::infinity()),
      JsonValue(std::numeric_limits<double>::quiet_NaN()),
      "",
      std::string("nul\0byte", 8),
      std::string(300, 'x'),
      JsonValue::array(),
      JsonValue::object(),
      JsonValue::array({1, "two", nullptr, JsonValue::array({3.5})}),
      {{"text", "hello"}},
      {{"n", 7}, {"text", "hello"}},
      {{"n", 7u}, {"text", "other"}},
      {{"a", 1}, {"n", 7}, {"text", 2}},
      {{"", JsonValue::object()}, {"z", {{"y", {1, 2}}}}},
      deep,
  };
}

TEST(PackedJsonTest, EveryKindComesBackExactly) {
  for (const JsonValue& value : sample_values()) {
    SCOPED_TRACE(value.dump());
    const std::optional<PackedJson> packed = PackedJson::pack(value);
    ASSERT_TRUE(packed.has_value());
    expect_same(packed->unpack(), value);
  }
}

// Unpacking reuses what the target holds where the shapes agree; whatever
// the target held before, only the packed value is left.
TEST(PackedJsonTest, UnpackingOverAnyValueLeavesThePackedOne) {
  const std::vector<JsonValue> values = sample_values();
  for (const JsonValue& before : values) {
    for (const JsonValue& value : values) {
      SCOPED_TRACE(before.dump() + " then " + value.dump());
      JsonValue target = before;
      PackedJson::pack(value)->unpack_into(target);
      expect_same(target, value);
    }
  }
}

TEST(PackedJsonTest, BinaryAndOverlyDeepValuesDoNotPack) {
  EXPECT_FALSE(PackedJson::pack(JsonValue::binary({1, 2, 3})).has_value());
  EXPECT_FALSE(PackedJson::pack({{"k", JsonValue::binary({1})}}).has_value());

  JsonValue deep = nullptr;
  for (int i = 0; i < 300; ++i) deep = JsonValue::array({std::move(deep)});
  EXPECT_FALSE(PackedJson::pack(deep).has_value());
}

TEST(PackedJsonTest, AShortTextIsHeldInPlace) {
  const JsonValue payload = {{"text", std::string(60, 't')}};
  const std::optional<PackedJson> packed = PackedJson::pack(payload);
  ASSERT_TRUE(packed.has_value());
  // Kind, count, key and text, with their lengths.
  EXPECT_EQ(packed->packed_size(), 1u + 1 + 1 + 4 + 1 + 1 + 60);
  EXPECT_TRUE(packed->held_inline());
  EXPECT_EQ(PackedJson().packed_size(), 0u);
  EXPECT_EQ(PackedJson().unpack(), nullptr);
}

// Values on either side of the in-place limit, moved around: each keeps its
// bytes wherever they are held.
TEST(PackedJsonTest, MovesKeepValuesHeldInPlaceOrNot) {
  std::vector<PackedJson> held;
  std::vector<JsonValue> values;
  for (std::size_t n = 70; n < 90; ++n) {
    values.push_back(std::string(n, static_cast<char>('a' + n % 26)));
    held.push_back(*PackedJson::pack(values.back()));
  }
  EXPECT_TRUE(held.front().held_inline());
  EXPECT_FALSE(held.back().held_inline());
  PackedJson moved = std::move(held[3]);
  held[3] = std::move(held.back());
  held.back() = std::move(moved);
  std::swap(values[3], values.back());
  for (std::size_t i = 0; i < held.size(); ++i) expect_same(held[i].unpack(), values[i]);
}

}  // namespace
}  // namespace qel
