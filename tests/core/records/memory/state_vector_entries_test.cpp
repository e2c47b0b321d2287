/*
 * Pins the CBOR bytes and JSON texts of the four entry records Observation, DecisionRecord, Intent
 * and ContradictionRecord. The CBOR tests fill a record, encode it with cbor_of and compare it
 * with fixed hex, whole or in part. The JSON tests start from text: read_outcome gives an empty
 * string or the error message, and read_ok gives a record that is then written back. Changing a
 * key, the order of the fields or the type of a field changes these expectations.
 */
#include "core/records/memory/state_vector_entries.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/records/memory/record_test_util.h"

namespace qel {
namespace {

using testing::cbor_of;
using testing::hex_bytes;
using testing::read_ok;
using testing::read_outcome;

using Reader = std::string (*)(std::string_view);

TEST(StateVectorEntriesCbor, PublishedByteStrings) {
  Observation o;
  o.entity_id = "e";
  o.updated_at = 5;
  // A4 is a map of four entries. The empty summary is written as 60 and the empty source_cids list
  // as 80, so neither key is dropped.
  EXPECT_EQ(cbor_of(o),
            hex_bytes("A4 69 65 6E 74 69 74 79 5F 69 64 61 65 67 73 75 6D 6D 61 72 79 60 6A 75 "
                      "70 64 61 74 65 64 5F 61 74 05 6B 73 6F 75 72 63 65 5F 63 69 64 73 80"));

  DecisionRecord d;
  d.decided_at = -5;
  // Absent optionals are written as F6 (null) and still count toward the five entries of A5. The
  // time -5 is the single byte 24, because CBOR stores a negative number as -1 - n and n is 4
  // here.
  EXPECT_EQ(cbor_of(d),
            hex_bytes("A5 6B 64 65 73 63 72 69 70 74 69 6F 6E 60 69 72 65 61 73 6F 6E 69 6E 67 "
                      "F6 6A 63 6F 6E 66 69 64 65 6E 63 65 F6 6A 64 65 63 69 64 65 64 5F 61 74 "
                      "24 6A 73 6F 75 72 63 65 5F 63 69 64 F6"));

  Intent i;
  // Only the head is checked for the two larger records: a6 is a map of six entries, 69 opens a
  // nine-byte key, which fits intent_id, and a7 is a map of seven.
  EXPECT_EQ(cbor_of(i)[0], 0xa6);
  EXPECT_EQ(cbor_of(i)[1], 0x69);
  EXPECT_EQ(cbor_of(ContradictionRecord{})[0], 0xa7);
}

TEST(StateVectorEntriesCbor, ConfidenceWidths) {
  // 0.5 is exact as a half float and takes the two bytes after F9. 0.8 is not, so it needs the
  // four bytes after FA. Writing one fixed width would change the encoded bytes.
  const struct {
    float confidence;
    std::string bytes;
  } cases[] = {{0.5f, "F9 38 00"}, {0.8f, "FA 3F 4C CC CD"}};
  for (const auto& c : cases) {
    DecisionRecord d;
    d.confidence = c.confidence;
    const auto bytes = cbor_of(d);
    // The key bytes are part of the search, so the float can only match as the value of
    // confidence.
    EXPECT_TRUE(testing::contains_bytes(bytes, hex_bytes("6A 63 6F 6E 66 69 64 65 6E 63 65 " + c.bytes)))
        << c.bytes;
  }
  DecisionRecord d;
  // JSON has no infinity, so the value is written as null, and null reads back as an absent
  // optional. A non-finite confidence is therefore lost in a JSON round trip.
  d.confidence = std::numeric_limits<float>::infinity();
  const std::string json = to_json(d);
  EXPECT_NE(json.find(R"("confidence":null)"), std::string::npos);
  EXPECT_FALSE(read_ok<DecisionRecord>(json).confidence);
}

TEST(StateVectorEntriesJson, RequiredOptionalAndPositional) {
  // An optional key may be missing from an object, but an array needs a slot for it: the
  // four-element DecisionRecord lacks only its optional last field and is refused. A number of the
  // wrong kind and one out of range differ too: 1.5 is an invalid type, while 9223372036854775808,
  // one above the int64 maximum, is an invalid value.
  const struct {
    Reader read;
    std::string json;
    std::string message;  // empty: reads
  } cases[] = {
      {&read_outcome<Intent>, R"({"intent_id":"i","description":"d","open":true,"created_at":1,"evidence_cids":[]})", ""},
      {&read_outcome<Intent>, R"({"intent_id":"i","description":"d","open":true,"created_at":1})",
       "missing field `evidence_cids`"},
      {&read_outcome<Intent>, "{}", "missing field `intent_id`"},
      {&read_outcome<Intent>, R"(["i","d",true,1,null])", "invalid length 5, expected struct Intent with 6 elements"},
      {&read_outcome<Intent>, R"(["i","d",true,1,null,[]])", ""},
      {&read_outcome<Intent>, R"(["i","d","yes",1,null,[]])", R"(invalid type: string "yes", expected a boolean)"},
      {&read_outcome<Intent>, R"(["i","d",true,1.5,null,[]])", "invalid type: floating point `1.5`, expected i64"},
      {&read_outcome<Intent>, R"(["i","d",true,9223372036854775808,null,[]])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {&read_outcome<Intent>, R"({"intent_id":"i","intent_id":"i"})", "duplicate field `intent_id`"},
      {&read_outcome<Intent>, "null", "invalid type: null, expected struct Intent"},
      {&read_outcome<DecisionRecord>, R"({"description":"d","decided_at":-5})", ""},
      {&read_outcome<DecisionRecord>, "{}", "missing field `description`"},
      {&read_outcome<DecisionRecord>, R"(["d",null,null,1])",
       "invalid length 4, expected struct DecisionRecord with 5 elements"},
      {&read_outcome<ContradictionRecord>,
       R"({"entity_id":"e","old_claim":"\"a\"","new_claim":"b","detected_at":0})", ""},
      {&read_outcome<ContradictionRecord>, "{}", "missing field `entity_id`"},
      {&read_outcome<ContradictionRecord>, R"(["e","o","n",null,0,null])",
       "invalid length 6, expected struct ContradictionRecord with 7 elements"},
      {&read_outcome<ContradictionRecord>, "[]",
       "invalid length 0, expected struct ContradictionRecord with 7 elements"},
      {&read_outcome<ContradictionRecord>, "7", "invalid type: integer `7`, expected struct ContradictionRecord"},
      {&read_outcome<Observation>, "{}", "missing field `entity_id`"},
      {&read_outcome<Observation>, R"(["e","s",1])", "invalid length 3, expected struct Observation with 4 elements"},
      {&read_outcome<Observation>, R"(["e","s",1,[[1]]])",
       "Failed to deserialize CID: failed to fill whole buffer"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.message) << c.json;
}

TEST(StateVectorEntriesJson, AbsentOptionalsWriteNullAndReadBackAbsent) {
  const Intent open_intent = read_ok<Intent>(
      R"({"intent_id":"intent:b","description":"d","open":true,"created_at":1,"evidence_cids":[[1,0,0,0]]})");
  EXPECT_FALSE(open_intent.resolved_at);
  EXPECT_EQ(to_json(open_intent),
            R"({"intent_id":"intent:b","description":"d","open":true,"created_at":1,)"
            R"("resolved_at":null,"evidence_cids":[[1,0,0,0]]})");
  // CBOR keeps the absent field as well: the eleven-byte key resolved_at is followed by F6.
  EXPECT_TRUE(testing::contains_bytes(cbor_of(open_intent),
                                      hex_bytes("6B 72 65 73 6F 6C 76 65 64 5F 61 74 F6")));

  const ContradictionRecord c = read_ok<ContradictionRecord>(
      R"({"entity_id":"e","old_claim":"\"a\"","new_claim":"b","detected_at":0})");
  // The claim is plain text, so the quotes inside it stay as characters and are not parsed as
  // nested JSON.
  EXPECT_EQ(c.old_claim, "\"a\"");
  EXPECT_FALSE(c.resolution || c.old_cid || c.new_cid);
  EXPECT_EQ(read_ok<ContradictionRecord>(to_json(c)), c);
}

}  // namespace
}  // namespace qel
