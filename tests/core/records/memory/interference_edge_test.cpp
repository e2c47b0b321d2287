/*
 * Checks InterferenceEdge in its JSON and CBOR forms, alone and in lists. A filled sample edge is
 * written and read back, and broken texts built from a common JSON stem are matched with their
 * messages. The last test pins down the byte layout, the width chosen for the confidence and the
 * effect of ie_cid on the computed identifier.
 */
#include "core/records/memory/interference_edge.h"

#include <gtest/gtest.h>

#include <string>

#include "core/records/memory/record_cid.h"
#include "core/records/memory/record_test_util.h"

namespace qel {
namespace {

using testing::cbor_of;
using testing::contains_bytes;
using testing::hex_bytes;
using testing::read_outcome;

constexpr std::string_view kEmptyDelta =
    R"({"entities_added":[],"entities_changed":[],"entities_removed":[],"intents_opened":[],)"
    R"("intents_closed":[],"decisions_made":[],"contradictions_detected":[],"observations_updated":[]})";

// The tail must be empty or begin with a comma, as it continues the object. The stem lacks ie_cid
// and created_at, so an empty tail gives an edge with a required field missing.
std::string edge_json(std::string_view tail) {
  return R"({"agent_pid":"p","from_sn":1,"to_sn":2,"delta":)" + std::string(kEmptyDelta) +
         R"(,"cause_evidence_cids":[],"confidence":1.0)" + std::string(tail) + "}";
}

InterferenceEdge sample_edge() {
  InterferenceEdge e;
  e.agent_pid = "pid:000002";
  e.from_sn = 1;
  e.to_sn = 2;
  EntityState added;
  added.entity_id = "x";
  added.source_cids = {Cid{}};
  e.delta.entities_added = {added};
  e.delta.entities_changed = {EntityChange{"y", {"a"}, {"b"}}};
  e.delta.entities_removed = {"z"};
  e.delta.intents_closed = {"intent:q"};
  // A confidence of 0.5 is exact in binary, so the float comes back unchanged from its decimal
  // text.
  e.delta.decisions_made = {DecisionRecord{"do", std::nullopt, 0.5f, 3, Cid{}}};
  e.cause_evidence_cids = {Cid{}, Cid{}};
  e.confidence = 0.9;
  e.created_at = -5;
  return e;
}

TEST(InterferenceEdgeJson, ListsRoundTripAndAbsentIdentifierIsNull) {
  std::string out;
  write_interference_edges_json({}, out);
  EXPECT_EQ(out, "[]");

  // The default edge beside the filled one puts empty lists and zero values through the same round
  // trip.
  const std::vector<InterferenceEdge> edges = {sample_edge(), InterferenceEdge{}};
  out.clear();
  write_interference_edges_json(edges, out);
  EXPECT_NE(out.find(R"("ie_cid":null,"created_at":-5})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("entities_changed":[{"entity_id":"y","changed_keys":["a"],"removed_keys":["b"]}])"),
            std::string::npos);
  const auto back = read_interference_edges_json(out);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(back.value(), edges);

  const auto empty = read_interference_edges_json(" [ ] ");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
}

TEST(InterferenceEdgeJson, ReadingErrors) {
  std::string no_observations(kEmptyDelta);
  // The 26 characters include the leading comma, so the shortened delta is still valid JSON and
  // only the field is missing.
  no_observations.replace(no_observations.find(R"(,"observations_updated":[])"), 26, "");
  // Errors inside delta surface unchanged, and before the missing fields of the edge itself are
  // noticed. A bad from_sn likewise stops the read at once. Leaving out ie_cid and giving it as
  // null are both accepted.
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {edge_json(R"(,"created_at":3)"), ""},
      {edge_json(R"(,"ie_cid":null,"created_at":3)"), ""},
      {edge_json(""), "missing field `created_at`"},
      {edge_json(R"(,"created_at":3,"to_sn":2)"), "duplicate field `to_sn`"},
      {R"({"agent_pid":"p","from_sn":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"agent_pid":"p","from_sn":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"delta":)" + no_observations + "}", "missing field `observations_updated`"},
      {R"({"delta":{"entities_changed":[{"entity_id":"e","changed_keys":[]}]}})", "missing field `removed_keys`"},
      {R"({"delta":{"entities_changed":[["e",[]]]}})", "invalid length 2, expected struct EntityChange with 3 elements"},
      {R"({"delta":[[],[],[],[],[],[],[]]})", "invalid length 7, expected struct StateDelta with 8 elements"},
      {R"(["p",1,2])", "invalid length 3, expected struct InterferenceEdge with 8 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<InterferenceEdge>(c.json), c.message) << c.json;

  // The first failing element fails the whole list.
  const auto list = read_interference_edges_json("[" + edge_json(R"(,"created_at":3)") + ",{}]");
  // The first element is complete, so the message about agent_pid can come only from the {} after
  // it.
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message, "missing field `agent_pid`");
  // A single valid edge outside brackets is refused, not taken as a list of one.
  const auto not_list = read_interference_edges_json(edge_json(R"(,"created_at":3)"));
  ASSERT_FALSE(not_list.ok());
  EXPECT_EQ(not_list.error().message, "invalid type: map, expected a sequence");
}

TEST(InterferenceEdgeCbor, LayoutAndConfidenceWidths) {
  InterferenceEdge e = sample_edge();
  auto bytes = cbor_of(e);
  EXPECT_EQ(bytes[0], 0xa8);
  EXPECT_TRUE(contains_bytes(bytes, hex_bytes("65 64 65 6c 74 61 a8")));  // "delta": map of 8
  // The value 0.9 has no exact shorter form, so it takes the full eight bytes after fb.
  EXPECT_TRUE(contains_bytes(bytes, hex_bytes("6a 63 6f 6e 66 69 64 65 6e 63 65 fb 3f ec cc cc cc cc cc cd")));
  // The entry ends with 24, which is -1 - 4, the -5 of created_at.
  EXPECT_TRUE(contains_bytes(bytes, hex_bytes("66 69 65 5f 63 69 64 f6 6a 63 72 65 61 74 65 64 5f 61 74 24")));
  e.confidence = 1.0;
  bytes = cbor_of(e);
  // As 1.0 fits a half-width float exactly, two bytes after f9 are enough. Changing this choice
  // would change identifiers.
  EXPECT_TRUE(contains_bytes(bytes, hex_bytes("6a 63 6f 6e 66 69 64 65 6e 63 65 f9 3c 00")));

  const Cid id = compute_cid(e).value();
  e.ie_cid = id;
  EXPECT_NE(compute_cid(e).value(), id);
  // Clearing the field restores the earlier identifier, so a check of a stored edge has to reset
  // ie_cid first.
  e.ie_cid.reset();
  EXPECT_EQ(compute_cid(e).value(), id);
}

}  // namespace
}  // namespace qel
