/*
 * Checks how memory regions, their protection flags, namespace mounts and mount filters are read
 * from and written to JSON. The types differ in how they treat absence: regions, flags and mounts
 * write their defaults out, while a filter leaves absent fields out of the text. Reads are tried
 * in object form and in array form, where an element can be left out only at the end. Errors are
 * compared as complete texts, so a change in wording or in the order of checks shows up here.
 */
#include "core/records/control/namespace_mount.h"

#include <gtest/gtest.h>

#include <string>

#include "control_test_util.h"
#include "core/records/control/memory_region.h"

namespace qel {
namespace {

using testing::expect_outcomes;
using testing::read_ok;
using testing::rewrite;

// An empty protection object is enough to satisfy the required key, and each flag then takes its
// own default: share and requires_approval are false, the other four true. The expected region
// sets two fields only, so the struct's own initial values must match the reader's defaults.
TEST(MemoryRegionTest, MissingCountersAndFlagsTakeTheirDefaults) {
  const MemoryRegion r = read_ok<MemoryRegion>(
      R"({"eviction_policy":"fifo","protection":{},"namespace":"ns:a"})");
  MemoryRegion expected;
  expected.namespace_ = "ns:a";
  expected.eviction_policy = EvictionPolicy::Fifo;
  EXPECT_EQ(r, expected);
  EXPECT_EQ(to_json(r),
            R"({"namespace":"ns:a","quota_packets":0,"quota_tokens":0,"quota_bytes":0,)"
            R"("used_packets":0,"used_tokens":0,"used_bytes":0,"protection":{"read":true,)"
            R"("write":true,"execute":true,"share":false,"evict":true,)"
            R"("requires_approval":false},"eviction_policy":"fifo","sealed":false})");
}

// When several keys are missing, the first in field order is named: `{"protection":{}}` lacks
// namespace and eviction_policy, and the error is about namespace. Variant names are
// case-sensitive, so `LRU` is unknown. In array form a defaulted field cannot be skipped in the
// middle: in `["a",{}]` the map lands on quota_packets, which wants a u64.
TEST(MemoryRegionTest, ReadCases) {
  expect_outcomes<MemoryRegion>({
      {R"({"namespace":"a","eviction_policy":"lru"})", "missing field `protection`"},
      {R"({"protection":{}})", "missing field `namespace`"},
      {R"({"namespace":"a","protection":{}})", "missing field `eviction_policy`"},
      {R"({"namespace":"a","protection":{},"eviction_policy":"LRU"})",
       "unknown variant `LRU`, expected one of `lru`, `fifo`, `ttl`, `priority`, "
       "`summarize_evict`, `never`"},
      {R"({"namespace":"a","protection":[],"eviction_policy":"never","sealed":true})", ""},
      {R"({"namespace":"a","protection":{},"eviction_policy":"ttl","sealed":null})",
       "invalid type: null, expected a boolean"},
      {R"({"namespace":"a","protection":{},"eviction_policy":"ttl","quota_bytes":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"(["a",0,0,0,0,0,0,{}])",
       "invalid length 8, expected struct MemoryRegion with 10 elements"},
      {R"(["a",{}])", "invalid type: map, expected u64"},
      {R"(["a",1,2,3,4,5,6,{},"priority"])", ""},
  });
}

TEST(MemoryProtectionTest, EveryKeyDefaults) {
  MemoryProtection closed;
  // Each flag gets the opposite of its default, so a flag that was dropped or read from the wrong
  // key would fall back to a different value and break the comparison.
  closed.read = closed.write = closed.execute = closed.evict = false;
  closed.share = closed.requires_approval = true;
  EXPECT_EQ(read_ok<MemoryProtection>("{}"), MemoryProtection{});
  EXPECT_EQ(read_ok<MemoryProtection>("[]"), MemoryProtection{});
  // Array elements follow the written key order: read, write, execute, share, evict,
  // requires_approval. The two true values therefore land on share and requires_approval.
  EXPECT_EQ(read_ok<MemoryProtection>("[false,false,false,true,false,true]"), closed);
  EXPECT_EQ(read_ok<MemoryProtection>(to_json(closed)), closed);
  MemoryProtection no_write;
  no_write.write = false;
  EXPECT_EQ(read_ok<MemoryProtection>(R"({"write":false})"), no_write);
  expect_outcomes<MemoryProtection>({
      {R"({"write":false,"write":false})", "duplicate field `write`"},
      {R"({"share":null})", "invalid type: null, expected a boolean"},
      {"[true,true,true,true,true,true,true]", "trailing characters"},
  });
}

// A missing filters key gives an empty list, but null is rejected, so the default covers absence
// alone. Mode has no default: an array of two elements stops at index 2, where mode belongs.
// Inside the list, a filter may be written as `{}` or `[]`.
TEST(NamespaceMountTest, FiltersDefaultToEmptyAndAreAlwaysWritten) {
  const NamespaceMount m =
      read_ok<NamespaceMount>(R"({"mode":"read_write","mount_point":"/m","source":"ns:b"})");
  EXPECT_EQ(m.mode, MountMode::ReadWrite);
  EXPECT_TRUE(m.filters.empty());
  EXPECT_EQ(to_json(m),
            R"({"source":"ns:b","mount_point":"/m","mode":"read_write","filters":[]})");
  expect_outcomes<NamespaceMount>({
      {R"({"source":"a","mount_point":"b"})", "missing field `mode`"},
      {R"({"mount_point":"b","mode":"execute"})", "missing field `source`"},
      {R"({"source":"a","mount_point":"b","mode":"sealed","filters":null})",
       "invalid type: null, expected a sequence"},
      {R"(["a","b"])", "invalid length 2, expected struct NamespaceMount with 4 elements"},
      {R"(["a","b","execute"])", ""},
      {R"(["a","b","execute",[{}, []]])", ""},
  });
}

// Presence decides what is written, not content: an empty packet_types list that is set appears as
// `[]`, while an unset one leaves no key. Keeping the two apart matters because the read must
// compare equal to the original. The max_packets value is the largest uint64_t, which a detour
// through double would round.
TEST(MountFilterTest, OnlyPresentFieldsAreWritten) {
  MountFilter tiers;
  tiers.tier_filter = std::vector<MemoryTier>{MemoryTier::Warm, MemoryTier::Cold};
  EXPECT_EQ(to_json(tiers), R"({"tier_filter":["warm","cold"]})");
  EXPECT_EQ(to_json(MountFilter{}), "{}");

  MountFilter all;
  all.packet_types = std::vector<PacketType>{};
  all.time_range = std::pair<int64_t, int64_t>{-100, 200};
  all.entity_filter = std::vector<std::string>{"user:*"};
  all.tier_filter = std::vector<MemoryTier>{MemoryTier::Archive};
  all.max_packets = 18446744073709551615u;
  const std::string json = to_json(all);
  EXPECT_EQ(json,
            R"({"packet_types":[],"time_range":[-100,200],"entity_filter":["user:*"],)"
            R"("tier_filter":["archive"],"max_packets":18446744073709551615})");
  EXPECT_EQ(read_ok<MountFilter>(json), all);
}

// Missing, null and cut-short arrays lead to the same empty filter, and writing it gives `{}`, so
// explicit nulls do not survive a rewrite.
TEST(MountFilterTest, EveryKeyMayBeMissingOrNull) {
  EXPECT_EQ(read_ok<MountFilter>("{}"), MountFilter{});
  EXPECT_EQ(read_ok<MountFilter>("[]"), MountFilter{});
  EXPECT_EQ(read_ok<MountFilter>("[null,null,null,null,null]"), MountFilter{});
  EXPECT_EQ(rewrite<MountFilter>(
                R"({"packet_types":null,"time_range":null,"entity_filter":null,)"
                R"("tier_filter":null,"max_packets":null})"),
            "{}");
  MountFilter types;
  types.packet_types = std::vector<PacketType>{PacketType::ToolCall};
  // The outer array is the filter and the inner one its first field, packet_types; the four
  // elements left out stay absent.
  EXPECT_EQ(read_ok<MountFilter>(R"([["tool_call"]])"), types);
}

// A time_range needs exactly two integers. Too few are reported by count, but a third element is
// reported as trailing characters, because reading stops after the second and finds no closing
// bracket. A list fails at its first bad element: `hot` passes, then `lukewarm` is named.
TEST(MountFilterTest, ReadErrors) {
  expect_outcomes<MountFilter>({
      {R"({"time_range":[1]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"time_range":[]})", "invalid length 0, expected a tuple of size 2"},
      {R"({"time_range":[1,2,3]})", "trailing characters"},
      {R"({"time_range":{}})", "invalid type: map, expected a tuple of size 2"},
      {R"({"time_range":[1,1.5]})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"tier_filter":["hot","lukewarm"]})",
       "unknown variant `lukewarm`, expected one of `hot`, `warm`, `cold`, `archive`"},
      {R"({"packet_types":["Input"]})",
       "unknown variant `Input`, expected one of `input`, `llm_raw`, `extraction`, "
       "`decision`, `tool_call`, `tool_result`, `action`, `feedback`, `contradiction`, "
       "`state_change`"},
      {R"({"max_packets":1,"max_packets":null})", "duplicate field `max_packets`"},
      {R"([null,null,null,null,null,null])", "trailing characters"},
  });
}

}  // namespace
}  // namespace qel
