/*
 * Checks the JSON and CBOR forms of ContentPlane, ProvenancePlane, AuthorityPlane and the Source
 * and DelegationStep records nested in them. For each plane the tests cover what may be left out,
 * what null means, how the positional array form differs from the object form, and which error
 * text a bad document gives. Byte checks then pin map sizes, number widths and key encodings in
 * CBOR. Messages are compared without their position except in the last test, which is about
 * positions.
 */
#include "core/records/memory/packet_planes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/records/memory/record_test_util.h"

namespace qel {
namespace {

using testing::cbor_of;
using testing::contains_bytes;
using testing::hex_bytes;
using testing::read_error;
using testing::read_ok;

using Reader = std::string (*)(std::string_view);

// `payload` must be present even when it is null, whereas `encoding`, the two lists and
// `chapter_hint` may be missing. On writing, the defaults appear in full, so a short document
// comes out longer than it went in.
TEST(ContentPlaneJson, DefaultsAndTheRequiredNullablePayload) {
  const ContentPlane c = read_ok<ContentPlane>(
      R"({"packet_type":"decision","payload":null,"payload_cid":[1,0,0,0],"schema_version":"2"})");
  EXPECT_EQ(c.packet_type, PacketType::Decision);
  EXPECT_TRUE(c.payload.is_null());
  EXPECT_EQ(c.encoding, "json");
  EXPECT_TRUE(c.entities.empty() && c.tags.empty());
  EXPECT_FALSE(c.chapter_hint);
  EXPECT_EQ(to_json(c),
            R"({"packet_type":"decision","payload":null,"payload_cid":[1,0,0,0],)"
            R"("schema_version":"2","encoding":"json","entities":[],"tags":[],"chapter_hint":null})");

  EXPECT_EQ(read_error<ContentPlane>(
                R"({"packet_type":"input","payload_cid":[1,0,0,0],"schema_version":"1"})"),
            "missing field `payload`");
  // An enum value may also be given as a map with the variant name as its one key and null as its
  // value; it reads the same as the bare string.
  EXPECT_EQ(read_ok<ContentPlane>(
                R"({"packet_type":{"decision":null},"payload":1,"payload_cid":[1,0,0,0],"schema_version":"1"})")
                .packet_type,
            PacketType::Decision);
}

TEST(ContentPlaneJson, ArrayFormNeedsAllEightElements) {
  // The first four elements. `encoding`, `entities` and `tags` fall back to defaults when the
  // array ends early, but `chapter_hint` at index 7 does not, even though its key may be missing
  // in an object. Arrays of 4, 5, 6 or 7 elements thus all report length 7.
  const std::string head = R"(["input",{"a":1},[1,0,0,0],"1.0")";
  const struct {
    std::string rest;
    std::string message;  // empty: reads
  } cases[] = {
      {"]", "invalid length 7, expected struct ContentPlane with 8 elements"},
      {R"(,"json"])", "invalid length 7, expected struct ContentPlane with 8 elements"},
      {R"(,"json",["e"]])", "invalid length 7, expected struct ContentPlane with 8 elements"},
      {R"(,"json",["e"],["t"]])", "invalid length 7, expected struct ContentPlane with 8 elements"},
      {R"(,"json",["e"],["t"],null])", ""},
      {R"(,"json",["e"],["t"],"ch"])", ""},
      {R"(,"json",["e"],["t"],null,1])", "trailing characters"},
      {R"(,null,["e"],["t"],null])", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    const std::string json = head + c.rest;
    if (c.message.empty()) {
      const ContentPlane plane = read_ok<ContentPlane>(json);
      EXPECT_EQ(plane.entities, std::vector<std::string>{"e"});
      // The extra parentheses are needed because braces do not shield a comma from the
      // preprocessor, which would split the macro argument at `"a", 1`.
      EXPECT_EQ(plane.payload, (JsonValue{{"a", 1}}));
    } else {
      EXPECT_EQ(read_error<ContentPlane>(json), c.message) << json;
    }
  }
}

// `trust_tier` is an unsigned byte, so 255 reads while 256 and -1 are refused. A number written as
// 3.0 is refused too, as a wrong type, although its value is whole.
TEST(ProvenancePlaneJson, OptionalsDefaultsAndRanges) {
  const ProvenancePlane p = read_ok<ProvenancePlane>(
      R"({"source":{"kind":"self","principal_id":"sys"},"trust_tier":255,"epistemic":"verified"})");
  EXPECT_EQ(p.source.kind, SourceKind::SelfSource);
  EXPECT_EQ(p.trust_tier, 255);
  EXPECT_TRUE(p.evidence_refs.empty());
  EXPECT_FALSE(p.confidence || p.supersedes || p.reasoning || p.domain_code);

  // Ends in a comma, so every row that uses it must go on with another member.
  const std::string src = R"("source":{"kind":"user","principal_id":"u"},)";
  const struct {
    Reader read;
    std::string json;
    std::string message;
  } cases[] = {
      {&read_error<ProvenancePlane>, "{" + src + R"("trust_tier":256,"epistemic":"observed"})",
       "invalid value: integer `256`, expected u8"},
      {&read_error<ProvenancePlane>, "{" + src + R"("trust_tier":3.0,"epistemic":"observed"})",
       "invalid type: floating point `3.0`, expected u8"},
      {&read_error<ProvenancePlane>, "{" + src + R"("trust_tier":-1,"epistemic":"observed"})",
       "invalid value: integer `-1`, expected u8"},
      {&read_error<ProvenancePlane>, "{" + src + R"("trust_tier":1})", "missing field `epistemic`"},
      {&read_error<ProvenancePlane>,
       "{" + src + R"("trust_tier":1,"epistemic":"observed","supersedes":"baeaaaaa"})",
       "Failed to deserialize CID: Unrecognized CID version"},
      {&read_error<ProvenancePlane>,
       "{" + src + R"("trust_tier":1,"epistemic":"observed","evidence_refs":[[2,0,0,0]]})",
       "Failed to deserialize CID: Unrecognized CID version"},
      {&read_error<ProvenancePlane>,
       R"([{"kind":"user","principal_id":"u"},1,[],null,"observed",null,null])",
       "invalid length 7, expected struct ProvenancePlane with 8 elements"},
      {&read_error<ProvenancePlane>, "true", "invalid type: boolean `true`, expected struct ProvenancePlane"},
      {&read_error<Source>, "{}", "missing field `kind`"},
      {&read_error<Source>, R"({"kind":"Self","principal_id":"x"})",
       "unknown variant `Self`, expected one of `self`, `user`, `tool`, `web`, `untrusted`"},
      {&read_error<Source>, R"(["user"])", "invalid length 1, expected struct Source with 2 elements"},
  };
  // Rows call read_error for either the plane or Source alone, so each document here has to fail;
  // one that reads trips the check inside read_error as well.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.message) << c.json;
}

TEST(ProvenancePlaneJson, ConfidenceIsAFloat32) {
  ProvenancePlane p;
  p.confidence = 0.9f;
  const std::string json = to_json(p);
  // The text must be the shortest that identifies the float32. Widening 0.9f to a double before
  // printing would give 0.8999999761581421 instead.
  EXPECT_NE(json.find(R"("confidence":0.9,)"), std::string::npos) << json;
  EXPECT_EQ(read_ok<ProvenancePlane>(json).confidence, 0.9f);

  // NaN follows the same path as an unset confidence: written as null, read back as no value.
  p.confidence = std::numeric_limits<float>::quiet_NaN();
  const std::string nan_json = to_json(p);
  EXPECT_NE(nan_json.find(R"("confidence":null,)"), std::string::npos);
  EXPECT_FALSE(read_ok<ProvenancePlane>(nan_json).confidence);

  // CBOR: the float32 widened, then the narrowest exact width.
  const struct {
    std::optional<float> confidence;
    std::string bytes;
  } cases[] = {{0.5f, "f9 38 00"}, {0.8f, "fa 3f 4c cc cd"}, {0.9f, "fa 3f 66 66 66"}, {{}, "f6"}};
  for (const auto& c : cases) {
    p.confidence = c.confidence;
    // 6a opens the 10-byte key `confidence`, and the row supplies the value bytes. 0.5 fits a half
    // float (f9), 0.8f and 0.9f need all their float32 bits (fa), and an unset value is null (f6).
    auto expected = hex_bytes("6a 63 6f 6e 66 69 64 65 6e 63 65 " + c.bytes);
    EXPECT_TRUE(contains_bytes(cbor_of(p), expected)) << c.bytes;
  }
}

// In an object every member may be missing, so `{}` equals a default-constructed plane. In an
// array just `delegation` (index 3) and `ttl_secs` (index 6) may run out. Three elements therefore
// fill `delegation` by default and fail at index 4, the same as four elements do; five fail at
// index 5, and six read.
TEST(AuthorityPlaneJson, EverythingHasADefaultButThePositions) {
  const AuthorityPlane empty = read_ok<AuthorityPlane>("{}");
  EXPECT_EQ(empty, AuthorityPlane{});
  EXPECT_EQ(to_json(empty),
            R"({"vakya_id":null,"actor":null,"capability_ref":null,"delegation":[],)"
            R"("signature":null,"policy_ref":null,"ttl_secs":0})");

  const struct {
    std::string json;
    std::string message;  // empty: reads
  } cases[] = {
      {R"([null,null,null])", "invalid length 4, expected struct AuthorityPlane with 7 elements"},
      {R"([null,null,null,[]])", "invalid length 4, expected struct AuthorityPlane with 7 elements"},
      {R"([null,null,null,[],null])", "invalid length 5, expected struct AuthorityPlane with 7 elements"},
      {R"([null,"a",null,[],"sig",null])", ""},
      {R"([null,"a",null,[],"sig",null,7])", ""},
      {R"({"ttl_secs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"ttl_secs":null})", "invalid type: null, expected u64"},
      {R"({"delegation":null})", "invalid type: null, expected a sequence"},
      {R"({"delegation":[{"from":"a","to":"b"}]})", "missing field `ts`"},
  };
  for (const auto& c : cases) {
    if (c.message.empty()) {
      const AuthorityPlane a = read_ok<AuthorityPlane>(c.json);
      EXPECT_EQ(a.actor, "a");
      EXPECT_EQ(a.signature, "sig");
      // The two readable rows differ in the last element: the one ending in 7 sets `ttl_secs`, the
      // other leaves it at its default of 0.
      EXPECT_EQ(a.ttl_secs, c.json.ends_with("7]") ? 7u : 0u);
    } else {
      EXPECT_EQ(read_error<AuthorityPlane>(c.json), c.message) << c.json;
    }
  }
}

TEST(DelegationStepJson, SignedTimeAndOptionalReason) {
  // `ts` is signed, so a negative time reads. `reason` may be missing, but it is still written, as
  // null.
  const DelegationStep step = read_ok<DelegationStep>(R"({"from":"a","to":"b","ts":-5})");
  EXPECT_FALSE(step.reason);
  EXPECT_EQ(step.ts, -5);
  EXPECT_EQ(to_json(step), R"({"from":"a","to":"b","reason":null,"ts":-5})");
  // "ts" then the negative integer -5 (0x24).
  EXPECT_TRUE(contains_bytes(cbor_of(step), hex_bytes("62 74 73 24")));
  // Unlike `reason`, `ts` has no default.
  EXPECT_EQ(read_error<DelegationStep>(R"({"from":"a","to":"b"})"), "missing field `ts`");
}

TEST(PlanesCbor, EveryFieldIsAnEntryInDeclarationOrder) {
  AuthorityPlane a;
  // The step has no reason, yet its map still counts four entries (a4 below), because an absent
  // member is encoded as null rather than skipped.
  a.delegation.push_back({"x", "y", std::nullopt, 1});
  const auto bytes = cbor_of(a);
  ASSERT_FALSE(bytes.empty());
  // 0xa0 plus seven fields. The same sum gives 0xa8 for the two planes with eight fields and 0xa2
  // for Source with two.
  EXPECT_EQ(bytes[0], 0xa7);
  // delegation: an array of one map of 4.
  EXPECT_TRUE(contains_bytes(bytes, hex_bytes("6a 64 65 6c 65 67 61 74 69 6f 6e 81 a4 64 66 72 6f 6d")));
  EXPECT_EQ(cbor_of(ContentPlane{})[0], 0xa8);
  EXPECT_EQ(cbor_of(ProvenancePlane{})[0], 0xa8);
  EXPECT_EQ(cbor_of(Source{})[0], 0xa2);
}

TEST(PlanesJson, NestedErrorsArePositionedInTheWholeDocument) {
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {"{\"a\":1,\n\"source\":{\"kind\":\"user\"}}", "missing field `principal_id` at line 2 column 24"},
      {"{\"source\":{\"kind\":\"user\",\"principal_id\":\"u\"},\n\"trust_tier\":256}",
       "invalid value: integer `256`, expected u8 at line 2 column 16"},
  };
  for (const auto& c : cases) {
    // Calls from_json directly because read_error returns the message without its position.
    const auto result = from_json<ProvenancePlane>(c.json);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), c.error);
  }
}

}  // namespace
}  // namespace qel
