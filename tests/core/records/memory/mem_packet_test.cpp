/*
 * Follows a MemPacket from creation through its CBOR and JSON forms to its identifier. Nearly
 * everything starts from one worked packet, whose exact JSON text, byte count and identifier are
 * fixed here, so a change in field order, defaults or encoding shows up at once. The other tests
 * alter that packet or its text and check what changes: the identifier, the values read, or the
 * error message. The identifier is computed from the encoded bytes, which makes the encoding tests
 * a guard for stored identifiers too.
 */
#include "core/records/memory/mem_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/records/memory/record_cid.h"
#include "core/records/memory/record_test_util.h"

namespace qel {
namespace {

using testing::cbor_of;
using testing::contains_bytes;
using testing::hex_bytes;
using testing::read_error;
using testing::read_ok;

// The time is an argument, not a clock reading, so repeated calls give equal packets. The expected
// texts, bytes and identifiers below depend on these values.
MemPacket worked_packet() {
  return MemPacket::create(PacketType::Input, JsonValue{{"text", "hello"}}, Cid{}, "u1", "p1",
                           Source{SourceKind::User, "u1"}, 1700000000000);
}

// Compared character for character, so key order counts and absent optionals appear as null.
// Several tests edit copies of this text by searching for a fragment, and they depend on its
// spelling.
constexpr std::string_view kWorkedJson =
    R"({"type":"mem_packet","version":1,)"
    R"("content":{"packet_type":"input","payload":{"text":"hello"},"payload_cid":[1,0,0,0],)"
    R"("schema_version":"1.0","encoding":"json","entities":[],"tags":[],"chapter_hint":null},)"
    R"("provenance":{"source":{"kind":"user","principal_id":"u1"},"trust_tier":1,)"
    R"("evidence_refs":[],"confidence":null,"epistemic":"observed","supersedes":null,)"
    R"("reasoning":null,"domain_code":null},)"
    R"("authority":{"vakya_id":null,"actor":null,"capability_ref":null,"delegation":[],)"
    R"("signature":null,"policy_ref":null,"ttl_secs":0},)"
    R"("index":{"packet_cid":[1,0,0,0],"block_no":-1,"prolly_key":[],"merkle_proof":null,)"
    R"("ts":1700000000000,"seq_index":0},)"
    R"("pipeline_id":"p1","subject_id":"u1","tier":"hot","scope":"working",)"
    R"("session_id":null,"namespace":null,"tool_interaction":null,"state_snapshot":null,)"
    R"("metadata":{}})";

TEST(MemPacketCreate, FillsEveryFieldWithItsStartingValue) {
  const MemPacket p = worked_packet();
  EXPECT_EQ(p.type_, "mem_packet");
  EXPECT_EQ(p.version, 1u);
  EXPECT_EQ(p.content.packet_type, PacketType::Input);
  EXPECT_EQ(p.content.payload, (JsonValue{{"text", "hello"}}));
  EXPECT_EQ(p.content.payload_cid, Cid{});
  EXPECT_EQ(p.content.schema_version, "1.0");
  EXPECT_EQ(p.content.encoding, "json");
  EXPECT_TRUE(p.content.entities.empty());
  EXPECT_TRUE(p.content.tags.empty());
  EXPECT_FALSE(p.content.chapter_hint);
  EXPECT_EQ(p.provenance.source, (Source{SourceKind::User, "u1"}));
  EXPECT_EQ(p.provenance.epistemic, EpistemicStatus::Observed);
  EXPECT_FALSE(p.provenance.confidence);
  EXPECT_EQ(p.authority, AuthorityPlane{});
  EXPECT_EQ(p.index.packet_cid, Cid{});
  EXPECT_EQ(p.index.block_no, -1);
  EXPECT_TRUE(p.index.prolly_key.empty());
  EXPECT_EQ(p.index.ts, 1700000000000);
  EXPECT_EQ(p.index.seq_index, 0u);
  // Arguments take subject before pipeline.
  EXPECT_EQ(p.subject_id, "u1");
  EXPECT_EQ(p.pipeline_id, "p1");
  EXPECT_EQ(p.tier, MemoryTier::Hot);
  // Any one of these optionals holding a value would make the whole expression true.
  EXPECT_FALSE(p.session_id || p.namespace_ || p.tool_interaction || p.state_snapshot);
  EXPECT_TRUE(p.metadata.empty());

  // Both arguments are strings, so the compiler wouldn't notice an exchange. The unlike words make
  // one visible.
  const MemPacket swapped = MemPacket::create(PacketType::Input, nullptr, Cid{}, "subject",
                                              "pipeline", Source{}, 0);
  EXPECT_EQ(swapped.subject_id, "subject");
  EXPECT_EQ(swapped.pipeline_id, "pipeline");
}

TEST(MemPacketCreate, TrustTierFollowsSourceKind) {
  // The caller does not pass a tier: it is derived from the source kind. Web and Untrusted share
  // the lowest, 0, and SelfSource has the highest, 3.
  const struct {
    SourceKind kind;
    uint8_t tier;
  } cases[] = {{SourceKind::SelfSource, 3}, {SourceKind::User, 1}, {SourceKind::Tool, 2},
               {SourceKind::Web, 0},        {SourceKind::Untrusted, 0}};
  for (const auto& c : cases) {
    const MemPacket p =
        MemPacket::create(PacketType::Input, nullptr, Cid{}, "s", "p", Source{c.kind, "x"}, 0);
    EXPECT_EQ(p.provenance.trust_tier, c.tier) << snake_name(c.kind);
  }
}

TEST(MemPacketCreate, ScopeFollowsPacketType) {
  // The scope is derived from the packet type as well. Input, raw model output and tool results
  // are Working, extractions and contradictions are Semantic, and the other five types are
  // Episodic.
  const struct {
    PacketType type;
    MemoryScope scope;
  } cases[] = {
      {PacketType::Input, MemoryScope::Working},
      {PacketType::LlmRaw, MemoryScope::Working},
      {PacketType::Extraction, MemoryScope::Semantic},
      {PacketType::Decision, MemoryScope::Episodic},
      {PacketType::ToolCall, MemoryScope::Episodic},
      {PacketType::ToolResult, MemoryScope::Working},
      {PacketType::Action, MemoryScope::Episodic},
      {PacketType::Feedback, MemoryScope::Episodic},
      {PacketType::Contradiction, MemoryScope::Semantic},
      {PacketType::StateChange, MemoryScope::Episodic},
  };
  for (const auto& c : cases) {
    const MemPacket p = MemPacket::create(c.type, nullptr, Cid{}, "s", "p", Source{}, 0);
    EXPECT_EQ(p.scope, c.scope) << snake_name(c.type);
  }
}

TEST(MemPacketCbor, WorkedPacketEncodesToItsPublishedBytesAndCid) {
  const std::vector<uint8_t> bytes = cbor_of(worked_packet());
  // A wrong size ends the test here, because the comparisons with std::equal below have no end
  // bound for the encoded bytes and would run past a shorter buffer.
  ASSERT_EQ(bytes.size(), 583u);

  // The packet opens as a map of 15 entries, af, with "type" and "version" first. The final a8
  // begins the content, a map of 8.
  const auto prefix = hex_bytes(
      "af 64 74 79 70 65 6a 6d 65 6d 5f 70 61 63 6b 65 74 67 76 65 72 73 69 6f 6e 01 67 63 "
      "6f 6e 74 65 6e 74 a8");
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin()));

  // The default identifier is the four-byte string 44 01 00 00 00. The byte 20 is the -1 of
  // block_no, 80 an empty list, and the eight bytes after 1b are the time, 1700000000000.
  const auto index_entry = hex_bytes(
      "65 69 6e 64 65 78 a6 6a 70 61 63 6b 65 74 5f 63 69 64 44 01 00 00 00 68 62 6c 6f 63 "
      "6b 5f 6e 6f 20 6a 70 72 6f 6c 6c 79 5f 6b 65 79 80 6c 6d 65 72 6b 6c 65 5f 70 72 6f "
      "6f 66 f6 62 74 73 1b 00 00 01 8b cf e5 68 00 69 73 65 71 5f 69 6e 64 65 78 00");
  // Checks the expected bytes themselves, so that a slip in typing them is told apart from an
  // encoding error.
  ASSERT_EQ(index_entry.size(), 82u);
  EXPECT_TRUE(contains_bytes(bytes, index_entry));

  // ... "session_id" null, "namespace" null, "tool_interaction" null,
  // "state_snapshot" null, "metadata" {} closes the packet.
  std::vector<uint8_t> tail;
  for (std::string_view key : {"session_id", "namespace", "tool_interaction", "state_snapshot"}) {
    // The length fits in the header byte only up to 23, which these keys respect: "session_id" has
    // 10 characters and gives 6a.
    tail.push_back(static_cast<uint8_t>(0x60 + key.size()));
    tail.insert(tail.end(), key.begin(), key.end());
    tail.push_back(0xf6);
  }
  for (uint8_t b : hex_bytes("68 6d 65 74 61 64 61 74 61 a0")) tail.push_back(b);
  // Comparing backwards from both ends shows that these entries come last, without working out an
  // offset.
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), bytes.rbegin()));

  const auto cid = compute_cid(worked_packet());
  ASSERT_TRUE(cid.ok());
  EXPECT_EQ(cid->to_string(), "bafyreic27azz5qnt2aytg2txzk7kqxfgtcfluuvhcqdb4pkslklw4kffxe");
}

// The encoding buffer is reused from call to call: an identifier must not
// depend on what an earlier, longer or shorter, record left in it, nor on
// the thread computing it.
TEST(MemPacketCid, DoesNotDependOnEarlierRecordsOrTheThread) {
  const std::string worked = "bafyreic27azz5qnt2aytg2txzk7kqxfgtcfluuvhcqdb4pkslklw4kffxe";
  MemPacket big = worked_packet();
  big.content.payload = JsonValue{{"text", std::string(200000, 'x')}};
  MemPacket small = worked_packet();
  small.content.payload = nullptr;

  const std::string big_cid = compute_cid(big)->to_string();
  const std::string small_cid = compute_cid(small)->to_string();
  // The order leaves the buffer after a long record, then a short one, then a long one again.
  // Leftover bytes or a stale length would alter the worked identifier.
  for (const MemPacket* before : {&big, &small, &big}) {
    ASSERT_TRUE(compute_cid(*before).ok());
    EXPECT_EQ(compute_cid(worked_packet())->to_string(), worked);
  }
  EXPECT_EQ(compute_cid(big)->to_string(), big_cid);
  EXPECT_EQ(compute_cid(small)->to_string(), small_cid);
  EXPECT_NE(big_cid, small_cid);

  std::string from_thread;
  // The join comes before the string is read, so the other thread has finished writing it.
  std::thread([&] { from_thread = compute_cid(worked_packet())->to_string(); }).join();
  EXPECT_EQ(from_thread, worked);
}

TEST(MemPacketCid, CoversEveryFieldAndIsStable) {
  const MemPacket base = worked_packet();
  const Cid base_cid = compute_cid(base).value();
  EXPECT_EQ(compute_cid(worked_packet()).value(), base_cid);
  // The 36 bytes are 288 bits, which take 58 characters of five bits each; the leading b brings
  // the text to 59.
  EXPECT_EQ(base_cid.to_string().size(), 59u);
  EXPECT_EQ(base_cid.to_string().rfind("bafyrei", 0), 0u);
  // The JSON form lists the bytes as numbers: four of header, the last of them the digest length
  // 32, then the digest itself.
  const JsonValue json_form = base_cid.to_json();
  ASSERT_EQ(json_form.size(), 36u);
  EXPECT_EQ(json_form[0], 1);
  EXPECT_EQ(json_form[1], 113);
  EXPECT_EQ(json_form[2], 18);
  EXPECT_EQ(json_form[3], 32);

  // Each copy differs from the base in one field, taken from the index, the provenance, the
  // content and the packet itself. An equal identifier would mean that the field is left out of
  // the hash.
  MemPacket later = base;
  later.index.ts += 1;
  MemPacket with_domain = base;
  with_domain.provenance.domain_code = "d";
  MemPacket with_payload_cid = base;
  with_payload_cid.content.payload_cid = base_cid;
  MemPacket with_session = base;
  with_session.session_id = "s";
  for (const MemPacket* changed : {&later, &with_domain, &with_payload_cid, &with_session})
    EXPECT_NE(compute_cid(*changed).value(), base_cid);
}

TEST(MemPacketJson, WritesEveryKeyAndReadsBack) {
  const MemPacket p = worked_packet();
  EXPECT_EQ(to_json(p), kWorkedJson);
  EXPECT_EQ(read_ok<MemPacket>(kWorkedJson), p);
}

TEST(MemPacketJson, MissingIndexCountersReadAsZeroNotMinusOne) {
  // A new packet starts with block_no -1, but a text without that key reads as 0. The two defaults
  // differ, so a reader must not begin from the values that create sets.
  const PacketIndex from_object =
      read_ok<PacketIndex>(R"({"packet_cid":[1,0,0,0],"prolly_key":[7],"merkle_proof":null,"ts":-3})");
  EXPECT_EQ(from_object.block_no, 0);
  EXPECT_EQ(from_object.seq_index, 0u);
  EXPECT_EQ(from_object.ts, -3);
  EXPECT_EQ(from_object.prolly_key, std::vector<uint8_t>{7});

  // The array follows field order, with block_no second. Only the last element, seq_index, is left
  // out here, and it reads as 0.
  const PacketIndex from_array = read_ok<PacketIndex>(R"([[1,0,0,0],-1,[],"proof",5])");
  EXPECT_EQ(from_array.block_no, -1);
  EXPECT_EQ(from_array.merkle_proof, "proof");
  EXPECT_EQ(from_array.seq_index, 0u);
}

TEST(MemPacketJson, ReadingErrors) {
  std::string no_metadata(kWorkedJson);
  // The 14 characters take the comma before the key with them, so the text remains valid JSON.
  no_metadata.replace(no_metadata.find(R"(,"metadata":{})"), 14, "");
  std::string type_underscore(kWorkedJson);
  // The search includes the opening quote and so passes over "packet_type". The member is called
  // type_, but only the key "type" is recognised.
  type_underscore.replace(type_underscore.find(R"("type")"), 6, R"("type_")");
  std::string duplicate(kWorkedJson);
  // Inserted just before the closing brace, so the second tier is met after the first.
  duplicate.insert(duplicate.size() - 1, R"(,"tier":"hot")");

  using Reader = std::string (*)(std::string_view);
  // Giving both readers one function pointer type lets a single table hold cases for packets and
  // for indexes.
  const Reader packet = &read_error<MemPacket>;
  const Reader index = &read_error<PacketIndex>;
  // A missing block_no is allowed but a null one is an error. An index array of four elements
  // stops short of ts, which is required, and so fails where five would do.
  const struct {
    Reader read;
    std::string json;
    std::string message;
  } cases[] = {
      {packet, no_metadata, "missing field `metadata`"},
      {packet, "{}", "missing field `type`"},
      {packet, type_underscore, "missing field `type`"},
      {packet, duplicate, "duplicate field `tier`"},
      {packet, R"("packet")", R"(invalid type: string "packet", expected struct MemPacket)"},
      {packet, R"(["mem_packet",1])",
       "invalid length 2, expected struct MemPacket with 15 elements"},
      {index, R"({"packet_cid":[1,0,0,0],"prolly_key":[256],"ts":0})",
       "invalid value: integer `256`, expected u8"},
      {index, R"({"packet_cid":"baeaaaaa","prolly_key":[],"ts":0})",
       "Failed to deserialize CID: Unrecognized CID version"},
      {index, R"({"packet_cid":[1,0,0,0],"prolly_key":[],"ts":0,"block_no":null})",
       "invalid type: null, expected i64"},
      {index, R"([[1,0,0,0],-1,[],null])",
       "invalid length 4, expected struct PacketIndex with 6 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.message) << c.json;
}

TEST(MemPacketJson, UnknownKeysAreSkippedAndOrderIsFree) {
  std::string extra(kWorkedJson);
  // Position 1 is just after the opening brace, so the unknown key comes first, and its nested
  // value has to be skipped whole before "type" is read.
  extra.insert(1, R"("zz_unknown":{"deep":[1,{"x":null}]},)");
  EXPECT_EQ(read_ok<MemPacket>(extra), worked_packet());
}

TEST(MemPacketJson, EnumerationsReadFromTextOrUnitObject) {
  std::string warm(kWorkedJson);
  // Besides plain text, a variant may be an object whose single key is its name and whose value is
  // null. The quote before tier keeps the search off "trust_tier".
  warm.replace(warm.find(R"("tier":"hot")"), 12, R"("tier":{"warm":null})");
  EXPECT_EQ(read_ok<MemPacket>(warm).tier, MemoryTier::Warm);

  std::string bad(kWorkedJson);
  bad.replace(bad.find(R"("tier":"hot")"), 12, R"("tier":"lukewarm")");
  EXPECT_EQ(read_error<MemPacket>(bad),
            "unknown variant `lukewarm`, expected one of `hot`, `warm`, `cold`, `archive`");
}

TEST(MemPacketMetadata, NamesComeOutInByteOrderInBothForms) {
  MemPacket p = worked_packet();
  std::string json(kWorkedJson);
  // The names are given out of order and "a" twice, to test sorting and repetition in one read.
  json.replace(json.find(R"("metadata":{})"), 13, R"("metadata":{"b":2,"a":1,"B":3,"a":4})");
  p = read_ok<MemPacket>(json);
  ASSERT_EQ(p.metadata.size(), 3u);
  EXPECT_EQ(p.metadata.at("a"), 4);  // a repeated name keeps its later value
  const std::string written = to_json(p);
  // Byte order puts capitals first: B is 0x42, a is 0x61 and b is 0x62.
  EXPECT_NE(written.find(R"("metadata":{"B":3,"a":4,"b":2})"), std::string::npos);

  const auto cbor = cbor_of(p);
  // The map of three has the same order in CBOR, so the identifier doesn't depend on the order in
  // which names arrived.
  EXPECT_TRUE(contains_bytes(cbor, hex_bytes("a3 61 42 03 61 61 04 61 62 02")));
}

TEST(MemPacketCopy, SharesNothingWithItsSource) {
  const MemPacket original = worked_packet();
  MemPacket copy = original;
  // Writing through the copy would show in the original if the payload were held by a shared
  // pointer. The metadata is tested likewise, by adding a name.
  copy.content.payload["text"] = "changed";
  copy.metadata["k"] = JsonValue::array({1});
  EXPECT_EQ(original.content.payload["text"], "hello");
  EXPECT_TRUE(original.metadata.empty());
}

}  // namespace
}  // namespace qel
