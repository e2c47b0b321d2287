// The record operations of the in-memory engine store: keyed records put,
// read and removed, appended entries listed newest first, the log query,
// the two purges, scores and the status and text filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_store/in_memory_engine_store.h"

namespace qel::testing {
namespace {

// The ends of the 64-bit range stand for the earliest and latest possible times. Purging an empty
// store at kMax shows that nothing was there to expire, and in the TTL cases they push start plus
// lifetime past what int64_t can hold.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Records with the fields a test looks at; the others keep their defaults.
ToolRecord tool(std::string key) {
  ToolRecord r;
  r.key = std::move(key);
  r.field3 = JsonValue::array();
  return r;
}
PolicyRecord policy(std::string key) {
  PolicyRecord r;
  r.key = std::move(key);
  return r;
}
// With `at` as nullopt the record has no expiry, and the purge test expects it to survive.
ExpiringRecord expiring(std::string key, std::string field2, std::optional<int64_t> at) {
  ExpiringRecord r;
  r.key = std::move(key);
  r.field2 = std::move(field2);
  r.expires_at = at;
  return r;
}
// Both text fields are parameters so that a test can give them different values and tell which one
// the list filter reads.
TextRecord text_record(std::string key, std::string field2, std::string field4) {
  TextRecord r;
  r.key = std::move(key);
  r.field2 = std::move(field2);
  r.field4 = std::move(field4);
  return r;
}
GroupedRecord grouped(std::string key, std::string group, int64_t time) {
  GroupedRecord r;
  r.key = std::move(key);
  r.group = std::move(group);
  r.time = time;
  return r;
}
// The record carries start and lifetime separately. The sum is left to the store, because for some
// of the purge cases it does not fit in int64_t.
TtlRecord ttl(std::string key, int64_t start, int64_t lifetime) {
  TtlRecord r;
  r.key = std::move(key);
  r.start = start;
  r.lifetime = lifetime;
  return r;
}
// The tag goes into field1 so that a test can tell two entries with the same time apart.
TimedEntry timed(std::string tag, int64_t time) {
  TimedEntry e;
  e.field1 = std::move(tag);
  e.time = time;
  return e;
}

// A missing key is not an error. The outer value() unwraps the call's result, and for the
// single-record gets EXPECT_FALSE then tests the optional inside it. Lists come back empty, and
// counts come back as zero.
TEST(EngineStoreRecords, NewStoreHoldsNothing) {
  InMemoryEngineStore s;
  EXPECT_TRUE(s.query_log({}).value().empty());
  EXPECT_EQ(s.log_len().value(), 0u);
  EXPECT_FALSE(s.get_vector_record("k").value());
  EXPECT_FALSE(s.get_dual_text_record("k").value());
  EXPECT_TRUE(s.list_dual_text_records().value().empty());
  EXPECT_FALSE(s.get_vector_document("k").value());
  EXPECT_FALSE(s.get_expiring_record("k").value());
  EXPECT_EQ(s.purge_expiring_records(kMax).value(), 0u);
  EXPECT_TRUE(s.list_expiring_records("").value().empty());
  EXPECT_FALSE(s.get_text_record("k").value());
  EXPECT_TRUE(s.list_text_records("").value().empty());
  EXPECT_TRUE(s.list_scores("", 10).value().empty());
  // The mean over no scores is defined as 0.0, so the division by a count of zero must be avoided;
  // 0.0 / 0 would give NaN, which compares unequal to everything.
  EXPECT_EQ(s.average_score("").value(), 0.0);
  EXPECT_FALSE(s.get_numeric_record("k").value());
  EXPECT_TRUE(s.search_records("", 10).value().empty());
  EXPECT_FALSE(s.get_searchable_record("k").value());
  EXPECT_FALSE(s.get_status_record("k").value());
  EXPECT_TRUE(s.list_open_records().value().empty());
  EXPECT_FALSE(s.get_json_record("k").value());
  EXPECT_FALSE(s.get_grouped_record("k").value());
  EXPECT_TRUE(s.list_grouped_records("", 10).value().empty());
  EXPECT_FALSE(s.get_ttl_record("k").value());
  EXPECT_EQ(s.purge_ttl_records(kMax).value(), 0u);
  EXPECT_TRUE(s.list_party_entries("", 10).value().empty());
  EXPECT_TRUE(s.list_timed_entries(10).value().empty());
  EXPECT_TRUE(s.list_tools().value().empty());
  EXPECT_TRUE(s.list_policies().value().empty());
  EXPECT_TRUE(s.list_folders(std::nullopt).value().empty());
  EXPECT_FALSE(s.folder_get("", "").value());
  EXPECT_TRUE(s.folder_keys("", std::nullopt).value().empty());
  EXPECT_EQ(s.folder_len("").value(), 0u);
  EXPECT_FALSE(s.folder_exists("").value());
}

// ---- put and get, one typed test per keyed record kind -------------------

// How a test reaches one keyed record kind: make a record whose non-key
// fields depend on `n`, put it, get it back.
template <class R, auto Put, auto Get>
struct Kind {
  using Record = R;
  // ASSERT_TRUE returns from the enclosing function on failure, which is why put is void. It
  // leaves only this helper, so the calling test runs on after a failed put.
  static void put(EngineStore& s, const R& r) { ASSERT_TRUE((s.*Put)(r).ok()); }
  static std::optional<R> get(const EngineStore& s, std::string_view key) {
    return (s.*Get)(key).value();
  }
};

// Only declared here, so each record kind needs its own specialization, and a kind without one
// fails the build when the typed test uses it. R appears only in the return type and cannot be
// deduced from the arguments, so callers write make_record<R>(...).
template <class R>
R make_record(std::string key, int n);

template <>
VectorRecord make_record(std::string key, int n) {
  VectorRecord r;
  r.key = std::move(key);
  r.field2 = {uint64_t(n), kMax};
  r.field3 = n;
  // Halves are exact in binary floating point, so the whole-record comparison in the typed test
  // cannot fail on rounding.
  r.field4 = n + 0.5;
  // std::byte has no implicit conversion from int, hence the cast. The tests pass values from 1 to
  // 5, so nothing is cut off.
  r.field6[15] = std::byte(n);
  return r;
}
template <>
DualTextRecord make_record(std::string key, int n) {
  DualTextRecord r;
  r.key = std::move(key);
  r.field2 = "v" + std::to_string(n);
  r.field5[0] = std::byte(n);
  return r;
}
template <>
VectorDocument make_record(std::string key, int n) {
  VectorDocument r;
  r.key = std::move(key);
  r.field2 = {uint64_t(n)};
  r.field3 = JsonValue{{"n", n}};
  return r;
}
template <>
ExpiringRecord make_record(std::string key, int n) {
  ExpiringRecord r;
  r.key = std::move(key);
  r.field3 = std::to_string(n);
  // An expiry this small does no harm in the typed test: nothing there purges, and a get returns
  // the record whatever its expiry.
  r.expires_at = n;
  return r;
}
template <>
TextRecord make_record(std::string key, int n) {
  TextRecord r;
  r.key = std::move(key);
  r.field6 = std::to_string(n);
  r.field8 = n;
  return r;
}
template <>
NumericRecord make_record(std::string key, int n) {
  NumericRecord r;
  r.key = std::move(key);
  r.field3[3] = std::byte(n);
  return r;
}
template <>
SearchableRecord make_record(std::string key, int n) {
  SearchableRecord r;
  r.key = std::move(key);
  r.field4 = JsonValue::array({n});
  return r;
}
template <>
StatusRecord make_record(std::string key, int n) {
  StatusRecord r;
  r.key = std::move(key);
  r.field6 = n;
  r.field10[0] = std::byte(n);
  return r;
}
template <>
JsonRecord make_record(std::string key, int n) {
  JsonRecord r;
  r.key = std::move(key);
  r.field3 = JsonValue{{"n", n}};
  return r;
}
template <>
GroupedRecord make_record(std::string key, int n) {
  GroupedRecord r;
  r.key = std::move(key);
  r.time = n;
  r.field5 = uint8_t(n);
  return r;
}
template <>
TtlRecord make_record(std::string key, int n) {
  TtlRecord r;
  r.key = std::move(key);
  r.lifetime = n;
  return r;
}

using KeyedKinds = ::testing::Types<
    Kind<VectorRecord, &EngineStore::put_vector_record, &EngineStore::get_vector_record>,
    Kind<DualTextRecord, &EngineStore::put_dual_text_record, &EngineStore::get_dual_text_record>,
    Kind<VectorDocument, &EngineStore::put_vector_document, &EngineStore::get_vector_document>,
    Kind<ExpiringRecord, &EngineStore::put_expiring_record, &EngineStore::get_expiring_record>,
    Kind<TextRecord, &EngineStore::put_text_record, &EngineStore::get_text_record>,
    Kind<NumericRecord, &EngineStore::put_numeric_record, &EngineStore::get_numeric_record>,
    Kind<SearchableRecord, &EngineStore::put_searchable_record,
         &EngineStore::get_searchable_record>,
    Kind<StatusRecord, &EngineStore::put_status_record, &EngineStore::get_status_record>,
    Kind<JsonRecord, &EngineStore::put_json_record, &EngineStore::get_json_record>,
    Kind<GroupedRecord, &EngineStore::put_grouped_record, &EngineStore::get_grouped_record>,
    Kind<TtlRecord, &EngineStore::put_ttl_record, &EngineStore::get_ttl_record>>;

// The fixture is empty because the test builds its own store. To cover another keyed kind, add a
// make_record specialization and an entry in KeyedKinds.
template <class K>
class KeyedRecords : public ::testing::Test {};
// This must come before the TYPED_TEST below, which is instantiated once for each entry of
// KeyedKinds.
TYPED_TEST_SUITE(KeyedRecords, KeyedKinds);

// Each put uses a different n, so a get that lands on the wrong key returns a record with other
// field values and fails the comparison. The keys "a", "A", "a\0b" and the empty string must stay
// four separate records, with only the second put of "a" replacing an earlier one.
TYPED_TEST(KeyedRecords, PutReplacesGetCopiesKeysAreExactBytes) {
  using R = typename TypeParam::Record;
  InMemoryEngineStore s;
  // The explicit length keeps the embedded NUL; built from the bare literal, the string would stop
  // at it and be just "a".
  const std::string nul_key("a\0b", 3);
  TypeParam::put(s, make_record<R>("a", 1));
  TypeParam::put(s, make_record<R>("A", 2));
  TypeParam::put(s, make_record<R>(nul_key, 3));
  TypeParam::put(s, make_record<R>("", 4));
  TypeParam::put(s, make_record<R>("a", 5));  // replaces the first

  // Comparing an optional with a plain record is also a check of presence, because an empty
  // optional is unequal to any record.
  EXPECT_EQ(TypeParam::get(s, "a"), make_record<R>("a", 5));
  EXPECT_EQ(TypeParam::get(s, "A"), make_record<R>("A", 2));
  EXPECT_EQ(TypeParam::get(s, nul_key), make_record<R>(nul_key, 3));
  EXPECT_EQ(TypeParam::get(s, ""), make_record<R>("", 4));
  // These two bytes extend "a" and are a prefix of "a\0b". A lookup that stopped at the NUL would
  // wrongly find the first, and one that matched prefixes would find the second.
  EXPECT_FALSE(TypeParam::get(s, std::string_view("a\0", 2)));
  EXPECT_FALSE(TypeParam::get(s, "b"));

  // Changing what a get returned leaves the stored record alone.
  std::optional<R> copy = TypeParam::get(s, "a");
  copy->key = "changed";
  EXPECT_EQ(TypeParam::get(s, "a"), make_record<R>("a", 5));
}

TEST(EngineStoreRecords, DeletesRemoveOneKeyAndIgnoreMissingOnes) {
  InMemoryEngineStore s;
  ASSERT_TRUE(s.put_expiring_record(make_record<ExpiringRecord>("e1", 1)).ok());
  ASSERT_TRUE(s.put_expiring_record(make_record<ExpiringRecord>("e2", 2)).ok());
  ASSERT_TRUE(s.put_tool(tool("t1")).ok());
  ASSERT_TRUE(s.put_tool(tool("t2")).ok());
  ASSERT_TRUE(s.put_policy(policy("p1")).ok());
  ASSERT_TRUE(s.put_policy(policy("p2")).ok());

  ASSERT_TRUE(s.delete_expiring_record("e1").ok());
  ASSERT_TRUE(s.delete_expiring_record("missing").ok());
  ASSERT_TRUE(s.delete_tool("t2").ok());
  // Deleting the same key again succeeds too, so a delete can be repeated without checking first.
  ASSERT_TRUE(s.delete_tool("t2").ok());
  ASSERT_TRUE(s.delete_policy("p1").ok());

  EXPECT_FALSE(s.get_expiring_record("e1").value());
  EXPECT_TRUE(s.get_expiring_record("e2").value());
  // With one record left, comparing the whole vector does not depend on the order of the list.
  EXPECT_EQ(s.list_tools().value(), std::vector<ToolRecord>{tool("t1")});
  EXPECT_EQ(s.list_policies().value(), std::vector<PolicyRecord>{policy("p2")});
}

// The key "a" is put twice, so four puts into each kind must leave three records.
TEST(EngineStoreRecords, ListAllReturnsEveryRecordOnce) {
  InMemoryEngineStore s;
  for (const char* key : {"b", "a", "c", "a"}) {
    ASSERT_TRUE(s.put_dual_text_record(make_record<DualTextRecord>(key, 1)).ok());
    ASSERT_TRUE(s.put_tool(tool(key)).ok());
    ASSERT_TRUE(s.put_policy(policy(key)).ok());
  }
  // The keys are sorted because this test does not fix the order of these lists. Sorting keeps
  // duplicates, so a second "a" would still make the comparison fail.
  const auto keys = [](const auto& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.key);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> expected{"a", "b", "c"};
  EXPECT_EQ(keys(s.list_dual_text_records().value()), expected);
  EXPECT_EQ(keys(s.list_tools().value()), expected);
  EXPECT_EQ(keys(s.list_policies().value()), expected);
}

// ---- the log --------------------------------------------------------------

LogEntry log_entry(int64_t time, std::string f1, std::optional<std::string> f2, std::string f7) {
  LogEntry e;
  e.field1 = std::move(f1);
  e.field2 = std::move(f2);
  e.field7 = std::move(f7);
  // field3 repeats the time as text, which lets the query test check that a returned entry has
  // kept its own fields together.
  e.field3 = "at " + std::to_string(time);
  e.time = time;
  return e;
}

// The five entries have distinct times, so a list of times identifies both the entries returned
// and their order.
struct LogCase {
  const char* name;
  LogQuery query;
  std::vector<int64_t> times;  // of the entries returned, in order
};

TEST(EngineStoreRecords, QueryLog) {
  InMemoryEngineStore s;
  // Appended out of time order: results keep append order.
  const std::vector<LogEntry> entries{
      log_entry(30, "a", "x", "m"), log_entry(10, "a", std::nullopt, "m"),
      log_entry(20, "b", "", "n"),  log_entry(50, "a", "x", "n"),
      log_entry(40, "a", "y", "m"),
  };
  for (const LogEntry& e : entries) ASSERT_TRUE(s.append_log_entry(e).ok());
  EXPECT_EQ(s.log_len().value(), 5u);

  // An unset query field filters nothing, while a set one must match, even when it is empty: an
  // empty field2 finds the entry at 20 but not the one at 10, which has none. The limit counts
  // matches, not entries scanned: field1 "a" matches 30, 10, 50, 40 and a limit of 3 keeps 30, 10,
  // 50. Designated initializers must follow the order in which the fields are declared, which is
  // why field2 stands before field1.
  const std::vector<LogCase> cases{
      {"everything", {}, {30, 10, 20, 50, 40}},
      {"both bounds on one time", {.from = 20, .to = 20}, {20}},
      {"inclusive range", {.from = 20, .to = 40}, {30, 20, 40}},
      {"from only", {.from = 40}, {50, 40}},
      {"to only", {.to = 10}, {10}},
      {"empty range", {.from = 41, .to = 49}, {}},
      {"field 2", {.field2 = "x"}, {30, 50}},
      {"empty field 2 matches only a present empty one", {.field2 = ""}, {20}},
      {"field 1", {.field1 = "b"}, {20}},
      {"field 7", {.field7 = "m"}, {30, 10, 40}},
      {"all filters", {.from = 0, .to = 100, .field2 = "x", .field1 = "a", .field7 = "n"}, {50}},
      {"limit keeps the oldest kept", {.limit = 2}, {30, 10}},
      {"limit after filters", {.field1 = "a", .limit = 3}, {30, 10, 50}},
      {"limit beyond the matches", {.field7 = "n", .limit = 9}, {20, 50}},
      {"limit 0", {.limit = 0}, {}},
  };
  for (const LogCase& c : cases) {
    const std::vector<LogEntry> got = s.query_log(c.query).value();
    std::vector<int64_t> times;
    for (const LogEntry& e : got) times.push_back(e.time);
    EXPECT_EQ(times, c.times) << c.name;
    for (const LogEntry& e : got) EXPECT_EQ(e.field3, "at " + std::to_string(e.time)) << c.name;
  }
}

// ---- purges ---------------------------------------------------------------

TEST(EngineStoreRecords, PurgeExpiringRemovesOnlyWhatExpiredBeforeNow) {
  InMemoryEngineStore s;
  for (const ExpiringRecord& r :
       {expiring("past", "", 999), expiring("now", "", 1000), expiring("never", "", std::nullopt),
        expiring("later", "", 1001), expiring("long ago", "", kMin)}) {
    ASSERT_TRUE(s.put_expiring_record(r).ok());
  }
  // The comparison is strict: at 1000 the records expiring at 999 and at kMin go, while the one
  // expiring at exactly 1000 stays. The TTL purge differs here, as it removes a record that ends
  // exactly now.
  EXPECT_EQ(s.purge_expiring_records(1000).value(), 2u);
  EXPECT_FALSE(s.get_expiring_record("past").value());
  EXPECT_FALSE(s.get_expiring_record("long ago").value());
  EXPECT_TRUE(s.get_expiring_record("now").value());
  EXPECT_TRUE(s.get_expiring_record("never").value());
  EXPECT_TRUE(s.get_expiring_record("later").value());
  // A second purge at the same time finds nothing more, so the count covers only records removed
  // by that call.
  EXPECT_EQ(s.purge_expiring_records(1000).value(), 0u);
}

// `removed` is true when start + lifetime <= now, with the sum taken as an exact integer rather
// than in 64 bits.
struct TtlCase {
  int64_t start;
  int64_t lifetime;
  int64_t now;
  bool removed;
};

// The extreme cases catch a sum that wraps. kMax + 1 is 2^63, later than any int64_t time, so the
// record stays; wrapped to kMin it would be removed. kMin - 1 lies below the range, so the record
// goes; wrapped to kMax it would stay. kMin + kMax is exactly -1 and does fit, so a purge at -1
// removes the record and one at -2 does not. Negative lifetimes are accepted as input.
TEST(EngineStoreRecords, PurgeTtlComparesTheEndOfLifeExactly) {
  const std::vector<TtlCase> cases{
      {400, 600, 1000, true},     // ends exactly now
      {400, 601, 1000, false},    // one millisecond left
      {400, 599, 1000, true},
      {kMax, kMax, kMax, false},  // the end lies beyond the 64-bit range
      {kMax, 1, kMax, false},
      {kMin, -1, kMin, true},     // the end lies below the 64-bit range
      {kMin, kMin, kMin, true},
      {kMin, kMax, -1, true},     // ends at -1
      {kMax, kMin, -1, true},     // ends at -1
      {kMax, kMin, -2, false},
  };
  for (const TtlCase& c : cases) {
    // A fresh store for each case keeps records and purge counts from carrying over.
    InMemoryEngineStore s;
    ASSERT_TRUE(s.put_ttl_record(ttl("k", c.start, c.lifetime)).ok());
    // This record ends at 2^64 - 2, beyond every possible `now`, so it must outlive each purge. A
    // count of 1 therefore means that only "k" was removed.
    ASSERT_TRUE(s.put_ttl_record(ttl("forever", kMax, kMax)).ok());
    // A get does not look at the time.
    EXPECT_TRUE(s.get_ttl_record("k").value());
    EXPECT_EQ(s.purge_ttl_records(c.now).value(), c.removed ? 1u : 0u)
        << c.start << " + " << c.lifetime << " at " << c.now;
    EXPECT_EQ(s.get_ttl_record("k").value().has_value(), !c.removed);
  }
}

// ---- scores and newest-first listings -------------------------------------

ScoreEntry score(std::string subject, double value, int64_t time, std::string tag = "") {
  // The tag goes into field1 and identifies entries whose other values are equal; the average test
  // leaves it empty.
  ScoreEntry e;
  e.field1 = std::move(tag);
  e.subject = std::move(subject);
  e.score = value;
  e.time = time;
  return e;
}

TEST(EngineStoreRecords, AverageScoreSumsInAppendOrder) {
  InMemoryEngineStore s;
  for (double v : {1.0, 2.0, 4.0}) ASSERT_TRUE(s.append_score(score("s", v, 0)).ok());
  // Added in this order, the 1.0 is lost against 1e16 and the mean is 0;
  // another order would give 1/3.
  for (double v : {1e16, 1.0, -1e16}) ASSERT_TRUE(s.append_score(score("big", v, 0)).ok());
  // Subjects are compared with case. If "S" counted as "s", the mean of 1, 2 and 4 would become
  // 107 / 4 = 26.75 instead of 7 / 3.
  ASSERT_TRUE(s.append_score(score("S", 100.0, 0)).ok());

  EXPECT_EQ(s.average_score("s").value(), 7.0 / 3);
  EXPECT_EQ(s.average_score("big").value(), 0.0);
  EXPECT_EQ(s.average_score("unknown").value(), 0.0);
}

// Entries are ordered by time, not by append order: the times 5, 9, 9, -3 come back as 9, 9, 5,
// -3. The two at 9 keep their append order, so a limit of 1 returns "second" and not "third". An
// implementation that sorts needs a stable sort.
TEST(EngineStoreRecords, ListScoresNewestFirstWithTiesInAppendOrder) {
  InMemoryEngineStore s;
  ASSERT_TRUE(s.append_score(score("s", 1, 5, "first")).ok());
  ASSERT_TRUE(s.append_score(score("other", 1, 7, "other")).ok());
  ASSERT_TRUE(s.append_score(score("s", 1, 9, "second")).ok());
  ASSERT_TRUE(s.append_score(score("s", 1, 9, "third")).ok());
  ASSERT_TRUE(s.append_score(score("s", 1, -3, "fourth")).ok());

  const auto tags = [&](uint64_t limit) {
    std::vector<std::string> out;
    for (const ScoreEntry& e : s.list_scores("s", limit).value()) out.push_back(e.field1);
    return out;
  };
  using Tags = std::vector<std::string>;
  EXPECT_EQ(tags(10), (Tags{"second", "third", "first", "fourth"}));
  EXPECT_EQ(tags(2), (Tags{"second", "third"}));
  EXPECT_EQ(tags(1), (Tags{"second"}));
  EXPECT_EQ(tags(0), Tags{});
  // The largest possible limit must simply mean no limit; arithmetic on it must not overflow.
  EXPECT_EQ(tags(std::numeric_limits<uint64_t>::max()).size(), 4u);
}

PartyEntry party(std::string first, std::string second, int64_t time, std::string tag) {
  PartyEntry e;
  e.field1 = std::move(tag);
  e.first_party = std::move(first);
  e.second_party = std::move(second);
  e.time = time;
  return e;
}

// An entry matches if either party equals the name exactly, so "P" and "p " do not match, and an
// entry with "p" on both sides is listed once. The two entries that do not match are the newest,
// at 9 and 8. If the limit were applied before the filter, a limit of 1 would pick "neither" and
// return nothing.
TEST(EngineStoreRecords, ListPartyEntriesEitherSideOnce) {
  InMemoryEngineStore s;
  for (const PartyEntry& e : {party("p", "q", 1, "first side"), party("q", "p", 3, "second side"),
                              party("p", "p", 2, "both sides"), party("q", "r", 9, "neither"),
                              party("P", "p ", 8, "near misses")}) {
    ASSERT_TRUE(s.append_party_entry(e).ok());
  }
  std::vector<std::string> tags;
  for (const PartyEntry& e : s.list_party_entries("p", 10).value()) tags.push_back(e.field1);
  EXPECT_EQ(tags, (std::vector<std::string>{"second side", "both sides", "first side"}));
  EXPECT_EQ(s.list_party_entries("p", 1).value().size(), 1u);
  EXPECT_TRUE(s.list_party_entries("p", 0).value().empty());
}

// Putting "a" again moves its time from 5 to 10, so it must come first and appear once. Had the
// old record stayed in the ordering, "a" would also show up between "b" and "d".
TEST(EngineStoreRecords, ListGroupedRecordsNewestFirst) {
  InMemoryEngineStore s;
  for (const GroupedRecord& r :
       {grouped("a", "g", 5),
        grouped("b", "g", 9),
        grouped("c", "h", 7),
        grouped("d", "g", 1),
        grouped("a", "g", 10)}) {  // replaces the first "a"
    ASSERT_TRUE(s.put_grouped_record(r).ok());
  }
  std::vector<std::string> keys;
  for (const GroupedRecord& r : s.list_grouped_records("g", 10).value()) keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(s.list_grouped_records("g", 2).value().size(), 2u);
  EXPECT_TRUE(s.list_grouped_records("g", 0).value().empty());
  EXPECT_TRUE(s.list_grouped_records("G", 10).value().empty());
}

// Both entries at 3 keep their append order, and the negative time sorts last like any smaller
// number.
TEST(EngineStoreRecords, ListTimedEntriesNewestFirst) {
  InMemoryEngineStore s;
  const std::vector<std::pair<int64_t, const char*>> appended{
      {3, "3 first"}, {-1, "-1"}, {8, "8"}, {3, "3 second"}};
  for (const auto& [time, tag] : appended) {
    ASSERT_TRUE(s.append_timed_entry(timed(tag, time)).ok());
  }
  std::vector<std::string> tags;
  for (const TimedEntry& e : s.list_timed_entries(10).value()) tags.push_back(e.field1);
  EXPECT_EQ(tags, (std::vector<std::string>{"8", "3 first", "3 second", "-1"}));
  EXPECT_EQ(s.list_timed_entries(3).value().size(), 3u);
  EXPECT_TRUE(s.list_timed_entries(0).value().empty());
}

// ---- filters --------------------------------------------------------------

struct SearchCase {
  // A C string cannot carry an embedded NUL, so these cases only cover queries without one.
  const char* query;
  uint64_t limit;
  std::vector<std::string> keys;  // of the hits, in walking (key) order
};

TEST(EngineStoreRecords, SearchRecordsIsCaseInsensitiveOnKeyAndField2) {
  InMemoryEngineStore s;
  const auto searchable = [](std::string key, std::string field2) {
    SearchableRecord r;
    r.key = std::move(key);
    r.field2 = std::move(field2);
    return r;
  };
  // The non-ASCII text is spelled out as UTF-8 bytes. The literal is split before "cole" because a
  // hex escape takes every hex digit that follows, and the c would be read as part of it.
  for (const SearchableRecord& r :
       {searchable("xx-abc-yy", "zzz"), searchable("k2", "say AbC now"),
        searchable("k3", "nothing"), searchable("k4", "l'\xc3\xa9" "cole"),  // l'école
        searchable("k5", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82")}) {      // οδος, final sigma
    ASSERT_TRUE(s.put_searchable_record(r).ok());
  }
  // "ABC" finds k2 through its field2 and xx-abc-yy through its key, and a limit of 1 keeps k2,
  // the first in key order. An empty query matches every record. The last case guards against
  // searching key and field2 as one joined string: "xx-abc-yy" followed by "zzz" would contain
  // "abc-yyz", although neither field does.
  const std::vector<SearchCase> cases{
      {"ABC", 10, {"k2", "xx-abc-yy"}},
      {"ABC", 1, {"k2"}},
      {"ABC", 0, {}},
      {"", 10, {"k2", "k3", "k4", "k5", "xx-abc-yy"}},
      {"", 2, {"k2", "k3"}},
      {"K", 10, {"k2", "k3", "k4", "k5"}},  // keys only: no field 2 holds a k
      {"\xc3\x89" "COLE", 10, {"k4"}},                             // ÉCOLE
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", 10, {"k5"}},  // ΟΔΟΣ: the last Σ lowers to ς
      {"\xce\xbf\xcf\x83", 10, {"k5"}},                  // οσ: ς and σ are one letter
      {"\xce\x9f\xce\xa3", 10, {"k5"}},                  // ΟΣ lowers to ος
      {"abc-yyz", 10, {}},
  };
  for (const SearchCase& c : cases) {
    std::vector<std::string> keys;
    for (const SearchableRecord& r : s.search_records(c.query, c.limit).value()) {
      keys.push_back(r.key);
    }
    EXPECT_EQ(keys, c.keys) << c.query << " limit " << c.limit;
  }
}


TEST(EngineStoreRecords, ListOpenRecordsTakesExactlyOpen) {
  InMemoryEngineStore s;
  for (const char* status : {"open", "Open", "open ", "OPEN", "closed", ""}) {
    StatusRecord r;
    // Building the key from the status gives all six records different keys, so none replaces
    // another.
    r.key = std::string("k-") + status;
    r.status = status;
    ASSERT_TRUE(s.put_status_record(r).ok());
  }
  const std::vector<StatusRecord> open = s.list_open_records().value();
  // This is an ASSERT because the next line reads open[0], which must not happen on an empty
  // vector.
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].key, "k-open");
}

// The expiring list filters on field2 and the text list on field4. Text records 1 and 2 hold "x"
// and "y" in opposite fields, so filtering on the wrong one would return "1" instead of "2".
// Expiry plays no part in the expiring list, which returns record 3 without one alongside record
// 1.
TEST(EngineStoreRecords, ListsFilterOnTheirTextField) {
  InMemoryEngineStore s;
  ASSERT_TRUE(s.put_expiring_record(expiring("1", "x", 1)).ok());
  ASSERT_TRUE(s.put_expiring_record(expiring("2", "y", 2)).ok());
  ASSERT_TRUE(s.put_expiring_record(expiring("3", "x", std::nullopt)).ok());
  ASSERT_TRUE(s.put_text_record(text_record("1", "x", "y")).ok());
  ASSERT_TRUE(s.put_text_record(text_record("2", "y", "x")).ok());
  ASSERT_TRUE(s.put_text_record(text_record("3", "", "X")).ok());

  const auto keys = [](const auto& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.key);
    std::sort(out.begin(), out.end());
    return out;
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys(s.list_expiring_records("x").value()), (Keys{"1", "3"}));
  // An empty filter is compared like any other value and matches no record here, whereas an empty
  // query in search_records matches them all.
  EXPECT_EQ(keys(s.list_expiring_records("").value()), Keys{});
  EXPECT_EQ(keys(s.list_text_records("x").value()), (Keys{"2"}));
  EXPECT_EQ(keys(s.list_text_records("X").value()), (Keys{"3"}));
}

}  // namespace
}  // namespace qel::testing
