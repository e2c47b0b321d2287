/*
 * Checks reading and writing of RangeWindow, in object and positional form, and of lists of
 * WalEntry through their own pair of functions. Helper functions build a valid window document
 * once, and the tests bend it by adding a member in front, dropping the end or swapping a value.
 * Table rows with an empty message must read; the others must fail with exactly that text.
 */
#include "core/records/memory/range_window.h"

#include <gtest/gtest.h>

#include <string>

#include "core/records/memory/record_test_util.h"

namespace qel {
namespace {

using testing::read_ok;
using testing::read_outcome;

// Builds the text of an array of n numbers, the first one chosen by the caller and the rest zero:
// numbers(3, "256") gives [256,0,0]. Even for n = 0 the first element is written.
std::string numbers(int n, std::string_view first = "0") {
  std::string out = "[" + std::string(first);
  for (int i = 1; i < n; ++i) out += ",0";
  return out + "]";
}

const std::string kRoot = numbers(32);

// Every key but session_id and entities.
std::string window_json(const std::string& extra = "", bool with_sealed = true) {
  // `extra` comes first and must be empty or end in a comma. If it repeats a key used below, the
  // reader meets the extra one first: a bad value there fails at once, while a good one leads to
  // the duplicate-field error at the second occurrence.
  return "{" + extra +
         R"("sn":4,"page_code":"pg","event_time_start":-1,"event_time_end":2,"ingest_time":3,)"
         R"("leaf_cids":[[1,0,0,0]],"token_count":10,"packet_count":4294967295,"rw_root":)" +
         kRoot + R"(,"prev_rw_root":)" + kRoot +
         R"(,"tree_size":1,"boundary_reason":"manual","namespace":"ns","agent_pid":"p",)"
         R"("tier":"cold","scope":"semantic")" +
         (with_sealed ? R"(,"sealed":true})" : "}");
}

// The first 18 positional elements.
std::string window_array18() {
  // The bracket stays open so that a caller can close it or add `entities`, the 19th element. The
  // null holds the place of `session_id`, which cannot be skipped in this form.
  return R"([4,"pg",-1,2,3,[],10,1,)" + kRoot + "," + kRoot +
         R"(,1,"seal_forced","ns","p",null,"hot","working",false)";
}

TEST(RangeWindowJson, DefaultsAndFullForm) {
  const RangeWindow w = read_ok<RangeWindow>(window_json());
  EXPECT_FALSE(w.session_id);
  EXPECT_TRUE(w.entities.empty());
  EXPECT_EQ(w.boundary_reason, BoundaryReason::Manual);
  EXPECT_EQ(w.packet_count, 4294967295u);
  const std::string written = to_json(w);
  EXPECT_NE(written.find(R"("agent_pid":"p","session_id":null,"tier":"cold")"), std::string::npos);
  // `entities` may be missing on input but is written even when empty, after `sealed`.
  EXPECT_TRUE(written.ends_with(R"("sealed":true,"entities":[]})")) << written;
  EXPECT_EQ(read_ok<RangeWindow>(written), w);
}

TEST(RangeWindowJson, ReadingCases) {
  const struct {
    std::string json;
    std::string message;  // empty: reads
  } cases[] = {
      {"{}", "missing field `sn`"},
      {window_json("", false), "missing field `sealed`"},
      {window_json(R"("sn":4,)"), "duplicate field `sn`"},
      {window_array18() + "]", ""},
      {window_array18() + R"(,["e"]])", ""},
      {R"([4,"pg",-1,2,3,[],10,1,)" + kRoot + "," + kRoot +
           R"(,1,"seal_forced","ns","p",null,"hot","working"])",
       "invalid length 17, expected struct RangeWindow with 19 elements"},
      {window_json(R"("rw_root":)" + numbers(31) + ","), "invalid length 31, expected an array of length 32"},
      {window_json(R"("rw_root":)" + numbers(33) + ","), "trailing characters"},
      {window_json(R"("rw_root":)" + numbers(32, "256") + ","), "invalid value: integer `256`, expected u8"},
      {window_json(R"("rw_root":)" + numbers(32, "-1") + ","), "invalid value: integer `-1`, expected u8"},
      {window_json(R"("packet_count":4294967296,)"), "invalid value: integer `4294967296`, expected u32"},
      {window_json(R"("entities":null,)"), "invalid type: null, expected a sequence"},
  };
  // Only the last positional element has a default, so 18 elements read and 17 fail on `sealed`. A
  // root with 31 numbers reports its length, but one with 33 gives "trailing characters", because
  // the reader stops after 32 and finds more where the bracket should be.
  for (const auto& c : cases) EXPECT_EQ(read_outcome<RangeWindow>(c.json), c.message) << c.json;
}

TEST(RangeWindowJson, BoundaryReasonTexts) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"("manual")", ""},
      {R"({"manual":null})", ""},
      {R"("Manual")",
       "unknown variant `Manual`, expected one of `token_limit`, `packet_limit`, "
       "`session_boundary`, `seal_forced`, `manual`"},
      {"4", "expected value"},
  };
  for (const auto& c : cases) {
    std::string json = window_json();
    // Eight is the length of `"manual"` with its quotes, so the whole value is replaced, not just
    // the word.
    json.replace(json.find(R"("manual")"), 8, c.text);
    EXPECT_EQ(read_outcome<RangeWindow>(json), c.message) << c.text;
  }
  // The enum's number is 4, yet a bare 4 in JSON is refused above: the reader takes the name, not
  // the number.
  EXPECT_EQ(static_cast<int>(read_ok<RangeWindow>(window_json()).boundary_reason), 4);
}

TEST(WalEntriesJson, ListsAndEntries) {
  std::string out;
  write_wal_entries_json({}, out);
  EXPECT_EQ(out, "[]");

  // The entries mirror each other: one has entities and no session, the other a session and no
  // entities, and the signs of the timestamps differ.
  const std::vector<WalEntry> entries = {{Cid{}, -3, 7, std::nullopt, {"e"}},
                                         {Cid{}, 4, 0, "s", {}}};
  // Emptied so that the comparison sees the text of the second call alone.
  out.clear();
  write_wal_entries_json(entries, out);
  EXPECT_EQ(out,
            R"([{"cid":[1,0,0,0],"timestamp":-3,"token_count":7,"session_id":null,"entities":["e"]},)"
            R"({"cid":[1,0,0,0],"timestamp":4,"token_count":0,"session_id":"s","entities":[]}])");
  const auto back = read_wal_entries_json(out);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), entries);

  // `session_id` may be missing as a key, but `entities` has no default here, unlike in
  // RangeWindow. By position `session_id` must be given: in the row with four elements ending in a
  // list, that list lands in its place and is refused as a string.
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {"[]", ""},
      {R"([{"cid":[1,0,0,0],"timestamp":1,"token_count":1,"entities":[]}])", ""},
      {R"([[[1,0,0,0],1,1,null,[]]])", ""},
      {R"([{"cid":[1,0,0,0],"timestamp":1,"token_count":1}])", "missing field `entities`"},
      {R"([[[1,0,0,0],1,1,[]]])", "invalid type: sequence, expected a string"},
      {R"([[[1,0,0,0],1,1,null]])", "invalid length 4, expected struct WalEntry with 5 elements"},
      {R"({})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    const auto result = read_wal_entries_json(c.json);
    EXPECT_EQ(result.ok() ? "" : result.error().message, c.message) << c.json;
  }
}

}  // namespace
}  // namespace qel
