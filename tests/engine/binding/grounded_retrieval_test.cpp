/*
 * Checks the path from stored packets to a rendered context block: packets are written to the
 * kernel, ingested into a graph, looked up by entity, cut to a token budget and turned into text.
 * The fixture owns the graph, which learns of packets when ingest() runs, so a test has to write
 * first, ingest next and retrieve last. Retrieval takes both the graph, which leads from an entity
 * to packets, and the kernel, which has to hold those packets for their text to appear.
 */
#include "engine/binding/grounded_retrieval.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding_fixture.h"
#include "core/kernel/syscall_payloads.h"
#include "core/sync/shared_handle_test_access.h"

namespace qel {
namespace {

using Strings = std::vector<std::string>;
// A result carries this text bare in its warnings; the rendered context puts it in square
// brackets.
constexpr const char* kNoFacts = "No relevant facts found in kernel memory";

class RetrievalTest : public BindingFixture {
 protected:
  std::string pid = add_active("a", "ns:a");
  KnowledgeGraph graph;

  // Returns the packet's identifier as text so that tests can compare it with source_cids. A
  // failed write is recorded as a test failure and yields an empty string, so the test runs on.
  std::string write(const std::string& text, Strings entities) {
    FacadeResult<Cid> r = engine_memory_write(unlocked(handle), pid, text, "u", "p",
                                              PacketType::Input, std::nullopt,
                                              std::move(entities), {});
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value().to_string() : std::string();
  }
  void ingest() {
    // A named local keeps the packets alive while the graph reads them through pointers.
    const std::vector<MemPacket> packets = unlocked(handle).packets_in_namespace("ns:a");
    graph.ingest_packets(pointers_to(packets), 0);
  }
  RetrievalResult retrieve(Strings entities, uint64_t budget = 4096,
                           const GroundingTable* table = nullptr) {
    RetrievalConfig config;
    config.token_budget = budget;
    return retrieve_context(config, graph, unlocked(handle), entities, {}, table);
  }
};

TEST_F(RetrievalTest, AnEmptyGraphFindsNothing) {
  const RetrievalResult r = retrieve({"Diabetes"});
  EXPECT_TRUE(r.facts.empty());
  EXPECT_EQ(r.total_retrieved, 0u);
  EXPECT_EQ(r.warnings, Strings{kNoFacts});
  EXPECT_EQ(build_grounded_context(r), "[No relevant facts found in kernel memory]");
}

TEST_F(RetrievalTest, OneFactPerPacketForTheFirstHitGroundedInTheTable) {
  const std::string both = write("Patient has diabetes and asthma", {"Diabetes", "Asthma"});
  const std::string one = write("Diabetes again", {"Diabetes"});
  ingest();
  FacadeResult<GroundingTable> table = GroundingTable::from_json(
      R"({"conditions": {"diabetes": {"icd10": "E11.9"}},
          "procedures": {"asthma": {"cpt": "94010", "desc": "Spirometry"}}})");
  ASSERT_TRUE(table.ok());

  const RetrievalResult r = retrieve({"Diabetes"}, 4096, &table.value());
  ASSERT_EQ(r.facts.size(), 2u);
  EXPECT_EQ(r.source_cids, (Strings{both, one}));
  // "Asthma" was not asked for; it comes in with the first packet, which carries both entities.
  // That packet still yields one fact, under the entity that was queried.
  EXPECT_EQ(r.entities, (Strings{"Diabetes", "Asthma"}));
  EXPECT_EQ(r.channels_used, Strings{"graph"});
  EXPECT_TRUE(r.warnings.empty());
  for (const Fact& f : r.facts) {
    EXPECT_EQ(f.entity_id, "Diabetes");
    EXPECT_EQ(f.grounded_code, "E11.9");
    // The table entry has no "desc", so the description is empty and the rendered code ends in a
    // bare colon, "[E11.9:]".
    EXPECT_EQ(f.grounded_desc, "");
    EXPECT_EQ(f.tier, "Hot");
    EXPECT_EQ(f.namespace_, "ns:a");
  }
  EXPECT_EQ(r.facts[0].token_estimate, 8u);  // 31 bytes
  // The estimate is bytes / 4 rounded up: 31 bytes give 8, and the 14 bytes of "Diabetes again"
  // give 4.
  EXPECT_EQ(r.tokens_used, 8u + 4u);
  EXPECT_EQ(build_grounded_context(r),
            "=== GROUNDED CONTEXT (2 facts, 2 sources) ===\n"
            "[1] Patient has diabetes and asthma [E11.9:] (cid:" + both + ", entity:Diabetes)\n"
            "[2] Diabetes again [E11.9:] (cid:" + one + ", entity:Diabetes)\n"
            "=== END CONTEXT ===");

  // Without a table nothing is grounded; "procedures" serves what
  // "conditions" does not hold.
  EXPECT_FALSE(retrieve({"Diabetes"}).facts[0].grounded_code);
  const RetrievalResult asthma = retrieve({"Asthma"}, 4096, &table.value());
  ASSERT_FALSE(asthma.facts.empty());
  EXPECT_EQ(asthma.facts[0].grounded_code, "94010");
  EXPECT_EQ(asthma.facts[0].grounded_desc, "Spirometry");
}

TEST_F(RetrievalTest, TheBudgetCutStopsAtTheFirstFactThatDoesNotFit) {
  write("twenty-one bytes text", {"E"});  // 6 tokens
  write("twenty-one bytes more", {"E"});  // 6 tokens
  write("x", {"E"});                      // 1 token
  ingest();
  // With budget 10 the first fact brings the sum to 6 and the second would make it 12, so the cut
  // falls there; the third, at 1 token, would still fit but is dropped too. Budget 13 is met
  // exactly by 6 + 6 + 1, so the limit is inclusive.
  const struct {
    uint64_t budget;
    uint64_t kept, tokens;
    const char* warning;
  } cases[] = {
      {10, 1, 6, "Token budget (10) reached after 1 facts, 2 facts dropped"},
      {13, 3, 13, nullptr},
      {0, 0, 0, "Token budget (0) reached after 0 facts, 3 facts dropped"},
  };
  for (const auto& c : cases) {
    const RetrievalResult r = retrieve({"E"}, c.budget);
    EXPECT_EQ(r.total_retrieved, 3u);
    EXPECT_EQ(r.facts_included, c.kept) << c.budget;
    EXPECT_EQ(r.facts.size(), c.kept) << c.budget;
    EXPECT_EQ(r.tokens_used, c.tokens) << c.budget;
    // Sources are not reduced by the cut, which is why the header below can read "1 facts, 3
    // sources".
    EXPECT_EQ(r.source_cids.size(), 3u);
    EXPECT_EQ(r.warnings, c.warning ? Strings{c.warning} : Strings{}) << c.budget;
  }
  EXPECT_EQ(build_grounded_context(retrieve({"E"}, 0)),
            "[No relevant facts found in kernel memory]");
  // rfind with position 0 can match only at the start, so a result of 0 means the context begins
  // with this text.
  EXPECT_EQ(build_grounded_context(retrieve({"E"}, 10)).rfind(
                "=== GROUNDED CONTEXT (1 facts, 3 sources) ===\n[1] twenty-one bytes text", 0),
            0u);
}

TEST_F(RetrievalTest, PacketsTheKernelDoesNotHoldAndBinaryPayloads) {
  MemPacket binary = MemPacket::create(PacketType::Input, JsonValue{{"n", 1}}, Cid(), "u", "p",
                                       Source{SourceKind::User, "u"}, 0);
  binary.content.entities = {"Bin"};
  // Sent as a kernel operation because write() takes text, while this payload is a JSON object.
  ASSERT_EQ(call(pid, KernelOperation::MemWrite, payload::MemWrite{binary}).outcome,
            AuditOutcome::Success);
  ingest();
  // An identifier of a packet never stored.
  graph.add_entity("Ghost", std::nullopt, {}, {}, 0, 0, binary.index.packet_cid);

  RetrievalResult r = retrieve({"Bin"});
  ASSERT_EQ(r.facts.size(), 1u);
  // The placeholder stands in for the payload and is also what gets estimated: 8 bytes, 2 tokens.
  EXPECT_EQ(r.facts[0].text, "[binary]");
  EXPECT_EQ(r.facts[0].token_estimate, 2u);

  // The graph knows the entity, so it is listed, but its packet cannot be fetched: no fact, no
  // source, and the same warning as for an empty graph.
  r = retrieve({"Ghost"});
  EXPECT_TRUE(r.facts.empty());
  EXPECT_TRUE(r.source_cids.empty());
  EXPECT_EQ(r.entities, Strings{"Ghost"});
  EXPECT_EQ(r.warnings, Strings{kNoFacts});
}

}  // namespace
}  // namespace qel
