/*
 * Checks the JSON and CBOR forms of SessionEnvelope and of the CompressionMeta it can carry. One
 * literal holds the exact text of a freshly created session; tests compare against it or edit
 * copies of it to remove, rename or null a member. The array form is tested by length, and the
 * compression ratio is followed through both encodings to show that it stays a float32.
 */
#include "core/records/memory/session_envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "core/records/memory/record_test_util.h"

namespace qel {
namespace {

using testing::cbor_of;
using testing::contains_bytes;
using testing::hex_bytes;
using testing::read_error;
using testing::read_ok;
using testing::read_outcome;

// Compared character for character with the writer's output, so member order and spacing matter.
// The edits in ReadingDefaultsAndErrors search for pieces of this text and must change along with
// it.
constexpr std::string_view kNewSessionJson =
    R"({"type":"session","version":1,"session_id":"s1","agent_id":"pid:000001",)"
    R"("namespace":"ns:a","label":null,"packet_cids":[],"started_at":-7,"ended_at":null,)"
    R"("tier":"hot","scope":"episodic","compression":null,"parent_session_id":null,)"
    R"("child_session_ids":[],"summary":null,"summary_cid":null,"total_tokens":0,"metadata":{}})";

// The arguments match the literal above, including the negative start time, so the two can stand
// in for each other.
SessionEnvelope new_session() { return SessionEnvelope::create("s1", "pid:000001", "ns:a", -7); }

TEST(SessionEnvelope, CreateWritesAllEighteenMembers) {
  const SessionEnvelope s = new_session();
  EXPECT_EQ(to_json(s), kNewSessionJson);
  EXPECT_EQ(read_ok<SessionEnvelope>(kNewSessionJson), s);
}

TEST(SessionEnvelope, ReadingDefaultsAndErrors) {
  std::string without_defaults(kNewSessionJson);
  // Each piece includes its trailing comma, so cutting it leaves valid JSON.
  for (std::string_view member : {R"("child_session_ids":[],)", R"("total_tokens":0,)"})
    without_defaults.replace(without_defaults.find(member), member.size(), "");
  std::string without_metadata(kNewSessionJson);
  // `metadata` is the last member, so here the comma in front goes with it: 14 characters in all.
  without_metadata.replace(without_metadata.find(R"(,"metadata":{})"), 14, "");
  std::string type_underscore(kNewSessionJson);
  // Replaces the six characters of `"type"` just after the opening brace. The new key is unknown
  // and is ignored, so the error is about the missing `type`.
  type_underscore.replace(1, 6, R"("type_")");
  std::string null_tokens(kNewSessionJson);
  // The member has a default when its key is missing, but an explicit null is still an error; the
  // same holds for `child_session_ids` below.
  null_tokens.replace(null_tokens.find(R"("total_tokens":0)"), 16, R"("total_tokens":null)");
  std::string null_children(kNewSessionJson);
  null_children.replace(null_children.find(R"("child_session_ids":[])"), 22,
                        R"("child_session_ids":null)");

  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {without_defaults, ""},
      {without_metadata, "missing field `metadata`"},
      {"{}", "missing field `type`"},
      {type_underscore, "missing field `type`"},
      {null_tokens, "invalid type: null, expected u64"},
      {null_children, "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<SessionEnvelope>(c.json), c.message) << c.json;
  EXPECT_EQ(read_ok<SessionEnvelope>(without_defaults), new_session());
}

// After 13 elements `child_session_ids` takes its default, so the failure comes at `summary`,
// index 14, and the message says 14 although 13 were given. `total_tokens` also has a default, but
// `metadata` at index 17 has none, so the full 18 are needed.
TEST(SessionEnvelope, ArrayFormLengths) {
  // The first 13 fields of a new session.
  const std::string first13 =
      R"(["session",1,"s1","a","ns",null,[],5,null,"hot","episodic",null,null)";
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {first13 + "]", "invalid length 14, expected struct SessionEnvelope with 18 elements"},
      {first13 + R"(,[],null,null,0])",
       "invalid length 17, expected struct SessionEnvelope with 18 elements"},
      {first13 + R"(,[],null,null,0,{}])", ""},
      {first13 + R"(,["c"],"sum",[1,0,0,0],9,{"k":1}])", ""},
      {first13 + R"(,[],null,null,0,{},1])", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<SessionEnvelope>(c.json), c.message) << c.json;

  const SessionEnvelope s = read_ok<SessionEnvelope>(first13 + R"(,["c"],"sum",[1,0,0,0],9,{"k":1}])");
  EXPECT_EQ(s.child_session_ids, std::vector<std::string>{"c"});
  EXPECT_EQ(s.summary_cid, Cid{});
  EXPECT_EQ(s.total_tokens, 9u);
}

TEST(CompressionMeta, ReadingRules) {
  const CompressionMeta m = read_ok<CompressionMeta>(
      R"({"algorithm":"sum","original_count":3,"compressed_count":1,"evicted_cids":[],)"
      R"("ratio":0.33333334,"compressed_at":-1})");
  EXPECT_FALSE(m.compressor_agent);
  // Exact equality holds because 0.33333334 parses to the same float32 that the division yields.
  EXPECT_EQ(m.ratio, 1.0f / 3.0f);
  EXPECT_EQ(m.compressed_at, -1);
  // `compressor_agent` may be missing as a key, as above, but not as the seventh array element.
  EXPECT_EQ(read_error<CompressionMeta>(R"(["sum",3,1,[],0.5,0])"),
            "invalid length 6, expected struct CompressionMeta with 7 elements");
  EXPECT_EQ(read_error<CompressionMeta>(R"({"algorithm":"sum"})"), "missing field `original_count`");
  EXPECT_EQ(read_error<CompressionMeta>(R"("x")"),
            R"(invalid type: string "x", expected struct CompressionMeta)");
}

TEST(CompressionMeta, RatioIsAFloat32InBothForms) {
  const struct {
    uint64_t packets;
    std::string json_text;
    std::string cbor;
  } cases[] = {
      {3, "0.33333334", "fa 3e aa aa ab"},
      {2, "0.5", "f9 38 00"},
      {0, "1.0", "f9 3c 00"},
  };
  for (const auto& c : cases) {
    SessionEnvelope s = new_session();
    for (uint64_t i = 0; i < c.packets; ++i) s.packet_cids.push_back(Cid{});
    CompressionMeta m;
    m.algorithm = "summary";
    // The count and the evicted list are taken from `packet_cids` before it is cleared below;
    // clearing first would leave both empty.
    m.original_count = s.packet_cids.size();
    m.compressed_count = 1;
    m.evicted_cids = s.packet_cids;
    // With no packets the ratio is set to 1 instead of dividing by zero. Three packets give a
    // third, which needs a full float32 (fa), while 0.5 and 1.0 fit a half float (f9).
    m.ratio = c.packets == 0 ? 1.0f : 1.0f / static_cast<float>(c.packets);
    m.compressed_at = 10;
    m.compressor_agent = "pid:000001";
    s.compression = m;
    s.packet_cids.clear();

    const std::string json = to_json(s);
    EXPECT_NE(json.find(R"("ratio":)" + c.json_text + ","), std::string::npos) << json;
    EXPECT_EQ(read_ok<SessionEnvelope>(json), s);
    EXPECT_TRUE(contains_bytes(cbor_of(s), hex_bytes("65 72 61 74 69 6f " + c.cbor))) << c.cbor;
  }
}

TEST(SessionEnvelope, CborIsAMapOfEighteen) {
  const auto bytes = cbor_of(new_session());
  // b2 is 0xa0 plus 18 entries. Then come `type` with "session" and `version` with 1, each text
  // led by 0x60 plus its length.
  const auto prefix = hex_bytes("b2 64 74 79 70 65 67 73 65 73 73 69 6f 6e 67 76 65 72 73 69 6f 6e 01");
  // This form of std::equal takes no end for the second range, so the encoding must be at least as
  // long as the prefix.
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin()));
  // started_at -7 as a negative integer, then ended_at null.
  EXPECT_TRUE(contains_bytes(bytes, hex_bytes("6a 73 74 61 72 74 65 64 5f 61 74 26 68 65 6e 64 65 64 5f 61 74 f6")));
  // compression null; metadata an empty map at the end.
  EXPECT_TRUE(contains_bytes(bytes, hex_bytes("6b 63 6f 6d 70 72 65 73 73 69 6f 6e f6")));
  // 0xa0 is a map with no entries.
  EXPECT_EQ(bytes.back(), 0xa0);
}

}  // namespace
}  // namespace qel
