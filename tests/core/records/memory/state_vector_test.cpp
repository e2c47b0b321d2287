/*
 * Checks how a StateVector and its EntityState entries are read, written, encoded and identified.
 * Most JSON cases start from vector_json, which builds a complete document around an all-zero root
 * and lets a test splice in one deviation. The CBOR checks look for byte fragments in the encoded
 * vector. The last vector test follows compute_cid through setting and clearing sv_cid, the field
 * that holds the result.
 */
#include "core/records/memory/state_vector.h"

#include <gtest/gtest.h>

#include <string>

#include "core/records/memory/record_cid.h"
#include "core/records/memory/record_test_util.h"

namespace qel {
namespace {

using testing::cbor_of;
using testing::contains_bytes;
using testing::hex_bytes;
using testing::read_error;
using testing::read_ok;
using testing::read_outcome;

// Builds the text of a JSON array of n zeros. The separator goes before each element but the
// first, so n = 0 gives [] and n = 2 gives [0,0].
std::string zeros(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += i ? ",0" : "0";
  return out + "]";
}

const std::string kRoot = zeros(32);

// Every required key of a vector; `extra` is spliced in first.
std::string vector_json(const std::string& extra = "", const std::string& entities = "{}") {
  // A non-empty extra has to end with a comma. Its key then occurs twice in the document: a bad
  // value is reported first because the reader meets it before the regular key, while a good value
  // leads on to the duplicate field error.
  return "{" + extra + R"("sn":1,"agent_pid":"pid:000001","namespace":"ns","entities":)" +
         entities + R"(,"intents":[],)"
         R"("decisions":[],"contradictions":[],"observations":[],"source_packet_count":0,)"
         R"("source_token_count":0,"source_rw_root":)" +
         kRoot + R"(,"created_at":5})";
}

TEST(StateVectorJson, EmptyVectorWritesEveryKey) {
  StateVector v = read_ok<StateVector>(vector_json());
  EXPECT_FALSE(v.summary);
  EXPECT_FALSE(v.sv_cid);
  // The absent summary and sv_cid are written as null and the empty containers as {} or [], so the
  // set of keys does not depend on the contents.
  EXPECT_EQ(to_json(v),
            R"({"sn":1,"agent_pid":"pid:000001","namespace":"ns","entities":{},"intents":[],)"
            R"("decisions":[],"contradictions":[],"observations":[],"summary":null,)"
            R"("source_packet_count":0,"source_token_count":0,"source_rw_root":)" +
                kRoot + R"(,"sv_cid":null,"created_at":5})");
}

TEST(StateVectorJson, ReadingErrors) {
  // substr(1) drops the opening bracket of zeros(31), so 256 or -1 plus 31 zeros make exactly 32
  // elements and only the value is at fault. With 33 elements the reader takes 32 and then objects
  // to what follows, hence trailing characters and not a length error.
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {"{}", "missing field `sn`"},
      {vector_json(R"("entities":{},)"), "duplicate field `entities`"},
      {vector_json(R"("source_rw_root":)" + zeros(31) + ","),
       "invalid length 31, expected an array of length 32"},
      {vector_json(R"("source_rw_root":)" + zeros(33) + ","), "trailing characters"},
      {vector_json(R"("source_rw_root":[256,)" + zeros(31).substr(1) + ","),
       "invalid value: integer `256`, expected u8"},
      {vector_json(R"("source_rw_root":[-1,)" + zeros(31).substr(1) + ","),
       "invalid value: integer `-1`, expected u8"},
      {vector_json(R"("source_rw_root":"x",)"),
       R"(invalid type: string "x", expected an array of length 32)"},
      {"[1]", "invalid length 1, expected struct StateVector with 14 elements"},
      {vector_json(R"("sn":-1,)"), "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<StateVector>(c.json), c.message) << c.json;
}

TEST(StateVectorJson, RepeatedNamesInsideMapsKeepTheLaterValue) {
  const std::string first =
      R"({"entity_id":"x","attributes":{},"last_seen":0,"mention_count":2,"source_cids":[[1,0,0,0]]})";
  const std::string later =
      R"({"entity_id":"a","attributes":{"k":1,"k":2},"last_seen":-1,"mention_count":1,"source_cids":[]})";
  // Both entries use the key "a". A repeated record field is an error, but a repeated map key
  // replaces the earlier entry as a whole: mention_count ends as 1, not 2. The same holds for "k"
  // inside attributes.
  const StateVector v = read_ok<StateVector>(vector_json("", R"({"a":)" + first + R"(,"a":)" + later + "}"));
  ASSERT_EQ(v.entities.size(), 1u);
  const EntityState& e = v.entities.at("a");
  EXPECT_EQ(e.entity_id, "a");  // the entry's id is not checked against its key
  EXPECT_EQ(e.attributes.at("k"), 2);
  EXPECT_EQ(e.mention_count, 1u);
}

TEST(StateVectorJson, EntitiesByteOrderAndRoundTrip) {
  StateVector v;
  v.sn = 3;
  v.agent_pid = "p";
  v.namespace_ = "ns";
  v.source_rw_root[31] = 255;
  // The keys are inserted as a, then B, but come out as B, then a, because 0x42 sorts before 0x61.
  // The attributes Z and z follow the same byte order.
  for (std::string key : {"a", "B"}) {
    EntityState e;
    e.entity_id = key;
    e.attributes["z"] = 1.0;
    e.attributes["Z"] = -1;
    e.last_seen = -4;
    e.mention_count = 2;
    // Two equal CIDs in one list: the comparison after reading fails if repeats are merged.
    e.source_cids = {Cid{}, Cid{}};
    v.entities[key] = e;
  }
  v.summary = "s";
  v.created_at = -9;
  const std::string json = to_json(v);
  EXPECT_LT(json.find(R"("B":)"), json.find(R"("a":)"));
  EXPECT_NE(json.find(R"("attributes":{"Z":-1,"z":1.0})"), std::string::npos);
  EXPECT_EQ(read_ok<StateVector>(json), v);

  const auto bytes = cbor_of(v);
  // ae is a map of 14 entries, followed by the two-byte key sn and the value 3.
  const auto prefix = hex_bytes("ae 62 73 6e 03");
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin()));
  // entities: map of 2, "B" first, each entity a map of 5.
  EXPECT_TRUE(contains_bytes(bytes, hex_bytes("68 65 6e 74 69 74 69 65 73 a2 61 42 a5")));
  // root: 98 20, 31 zeros, then 255 as 18 ff.
  std::string root = "6e 73 6f 75 72 63 65 5f 72 77 5f 72 6f 6f 74 98 20";
  for (int i = 0; i < 31; ++i) root += " 00";
  EXPECT_TRUE(contains_bytes(bytes, hex_bytes(root + " 18 ff")));
}

TEST(StateVectorCid, OwnFieldMustBeClearedToReproduce) {
  StateVector v = read_ok<StateVector>(vector_json());
  const Cid id = compute_cid(v).value();
  v.sv_cid = id;
  // The encoded record includes sv_cid, so storing the result changes the input of the next
  // computation. Whoever checks a stored CID has to clear the field first, as the reset below
  // does.
  EXPECT_NE(compute_cid(v).value(), id);
  v.sv_cid.reset();
  EXPECT_EQ(compute_cid(v).value(), id);
  // A change of one in created_at is enough to give another CID.
  v.created_at += 1;
  EXPECT_NE(compute_cid(v).value(), id);
}

TEST(EntityStateJson, AllFiveFieldsRequired) {
  EXPECT_EQ(read_error<EntityState>(R"({"entity_id":"a","attributes":{},"last_seen":0,"mention_count":0})"),
            "missing field `source_cids`");
  // In the array form the missing source_cids shows up as a length, 4 of 5, and not by name.
  EXPECT_EQ(read_error<EntityState>(R"(["a",{},0,0])"),
            "invalid length 4, expected struct EntityState with 5 elements");
}

}  // namespace
}  // namespace qel
