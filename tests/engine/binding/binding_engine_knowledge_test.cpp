#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/kernel/kernel_fixture.h"
#include "engine/binding/binding_engine.h"

namespace qel {
namespace {

using ::testing::ElementsAre;

class BindingEngineKnowledgeTest : public KernelFixture {
 protected:
  BindingEngine engine{clock};

  // A started agent whose home namespace is `ns`.
  std::string agent(const std::string& name, const std::string& ns) {
    return add_active(name, ns);
  }

  void write(const std::string& pid, std::vector<std::string> entities, JsonValue payload,
             PacketType type = PacketType::Input) {
    MemPacket p = MemPacket::create(type, std::move(payload), Cid(), "u", "p",
                                    Source{SourceKind::User, "u"}, 5);
    p.content.entities = std::move(entities);
    stored(pid, std::move(p));
  }
};

TEST_F(BindingEngineKnowledgeTest, IngestOfAnEmptyNamespaceChangesNothing) {
  const IngestReport report = engine.ingest_namespace(kernel, "ns:nothing", "pid:000001");
  EXPECT_THAT(report.warnings, ElementsAre("No packets in namespace"));
  EXPECT_EQ(report.entities_upserted, 0u);
  EXPECT_EQ(report.total_entities, 0u);
  EXPECT_EQ(report.interference_score, 0.0);
  EXPECT_FALSE(report.contradiction_detected);
  EXPECT_EQ(engine.ingest_epoch(), 0u);
  EXPECT_FALSE(engine.previous_state().has_value());
}

TEST_F(BindingEngineKnowledgeTest, IngestFeedsTheGraphAndKeepsTheCompiledState) {
  const std::string pid = agent("a", "ns:a");
  write(pid, {"e1", "e2"}, "first?");
  write(pid, {"e3", "e4", "e5"}, nullptr);
  write(pid, {"e1"}, nullptr);

  IngestReport first = engine.ingest_namespace(kernel, "ns:a", pid);
  EXPECT_TRUE(first.warnings.empty());
  EXPECT_EQ(first.entities_upserted, 5u);
  EXPECT_EQ(first.total_entities, 5u);
  EXPECT_EQ(first.interference_score, 0.0);
  EXPECT_EQ(engine.ingest_epoch(), 1u);
  ASSERT_TRUE(engine.previous_state().has_value());
  const StateVector& kept = *engine.previous_state();
  EXPECT_EQ(kept.sn, 1u);
  EXPECT_EQ(kept.agent_pid, pid);
  EXPECT_EQ(kept.namespace_, "ns:a");
  EXPECT_EQ(kept.source_packet_count, 3u);
  EXPECT_EQ(kept.source_rw_root, Root32{});
  EXPECT_THAT(engine.graph().entity("e1")->epochs, ElementsAre(0u));

  // Same packets again: nothing new, yet min(entities, packets) is reported.
  const IngestReport second = engine.ingest_namespace(kernel, "ns:a", pid);
  EXPECT_EQ(second.entities_upserted, 3u);
  EXPECT_EQ(second.total_entities, 5u);
  EXPECT_FALSE(second.contradiction_detected);
  EXPECT_EQ(engine.ingest_epoch(), 2u);
  EXPECT_EQ(engine.previous_state()->sn, 2u);
  EXPECT_THAT(engine.graph().entity("e1")->epochs, ElementsAre(0u, 1u));
}

TEST_F(BindingEngineKnowledgeTest, InterferenceFromRemovalsAndContradictions) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> first_names;   // one packet each, namespace A
    std::vector<std::vector<std::string>> second_names;  // namespace B
    bool contradiction;                                  // B also holds one
    double score;
    std::vector<std::string> ingest_warnings;
    std::vector<std::string> check_warnings;
  };
  const Case cases[] = {
      {"one contradiction among four changes",
       {{"r1", "r2", "k"}}, {{"k", "n"}}, true, 0.45,
       {"Contradiction detected: 1 contradictions, 2 entities removed"},
       {"Belief conflict: 1 contradictions"}},
      {"twelve removals",
       {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}}, {{}}, false, 1.0,
       {"Contradiction detected: 0 contradictions, 12 entities removed"},
       {"Belief conflict: 0 contradictions"}},
      {"two removals only", {{"a", "b", "c"}}, {{"c"}}, false, 0.2, {}, {}},
  };
  for (const Case& c : cases) {
    Kernel k{clock};
    kernel = std::move(k);
    BindingEngine fresh{clock};
    const std::string a = agent("a", "ns:a");
    const std::string b = agent("b", "ns:b");
    for (const auto& names : c.first_names) write(a, names, nullptr);
    for (const auto& names : c.second_names) write(b, names, nullptr);
    if (c.contradiction) write(b, {"k"}, {{"old", 1}, {"new", 2}}, PacketType::Contradiction);

    fresh.ingest_namespace(kernel, "ns:a", a);
    // The check compares the kept state with namespace B and changes nothing.
    const std::size_t entities = fresh.graph().entity_count();
    const StateVector kept = *fresh.previous_state();
    for (int round = 0; round < 2; ++round) {
      const ContradictionReport check = fresh.check_contradictions(kernel, "ns:b", b);
      EXPECT_EQ(check.warnings, c.check_warnings) << c.name;
      EXPECT_DOUBLE_EQ(check.interference_score, c.score) << c.name;
      EXPECT_EQ(check.has_contradictions, !c.check_warnings.empty()) << c.name;
      EXPECT_EQ(check.phase_delta, 0.9) << c.name;
    }
    EXPECT_EQ(fresh.ingest_epoch(), 1u);
    EXPECT_EQ(fresh.graph().entity_count(), entities);
    EXPECT_EQ(*fresh.previous_state(), kept);

    const IngestReport report = fresh.ingest_namespace(kernel, "ns:b", b);
    EXPECT_DOUBLE_EQ(report.interference_score, c.score) << c.name;
    EXPECT_EQ(report.warnings, c.ingest_warnings) << c.name;
    EXPECT_EQ(report.contradiction_detected, !c.ingest_warnings.empty()) << c.name;
  }
}

TEST_F(BindingEngineKnowledgeTest, CheckWithoutAKeptStateSaysSo) {
  const std::string pid = agent("a", "ns:a");
  write(pid, {"x"}, nullptr);
  const ContradictionReport check = engine.check_contradictions(kernel, "ns:a", pid);
  EXPECT_THAT(check.warnings, ElementsAre("No previous state to compare"));
  EXPECT_EQ(check.interference_score, 0.0);
  EXPECT_EQ(check.phase_delta, 0.0);
  EXPECT_FALSE(check.has_contradictions);

  engine.ingest_namespace(kernel, "ns:a", pid);
  const ContradictionReport same = engine.check_contradictions(kernel, "ns:a", pid);
  EXPECT_TRUE(same.warnings.empty());
  EXPECT_EQ(same.phase_delta, 1.0);
}

TEST_F(BindingEngineKnowledgeTest, CompileWritesTheInsightAndAddsCompiledEntities) {
  const std::string pid = agent("a", "ns:a");
  write(pid, {"known"}, nullptr);
  engine.ingest_namespace(kernel, "ns:a", pid);  // epoch 1; "known" has no type

  const FacadeResult<CompiledKnowledge> r =
      engine.compile_knowledge(kernel, pid, "insight text", {"bafy1"}, {"known", "fresh"}, 0.9, 2);
  ASSERT_TRUE(r.ok()) << r.error();
  const CompiledKnowledge& ck = r.value();
  EXPECT_EQ(ck.insight, "insight text");
  EXPECT_THAT(ck.source_cids, ElementsAre("bafy1"));
  EXPECT_THAT(ck.entities, ElementsAre("known", "fresh"));
  EXPECT_EQ(ck.confidence, 0.9);
  EXPECT_EQ(ck.reasoning_steps, 2u);
  ASSERT_EQ(engine.compiled().size(), 1u);
  EXPECT_EQ(engine.compiled()[0].cid, ck.cid);

  const std::optional<MemPacket> packet = kernel.get_packet(Cid::parse(ck.cid).value());
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(packet->content.packet_type, PacketType::Decision);
  EXPECT_EQ(packet->content.payload, (JsonValue{{"text", "insight text"}}));
  EXPECT_THAT(packet->content.tags, ElementsAre("compiled_knowledge", "confidence:0.90"));
  EXPECT_THAT(packet->content.entities, ElementsAre("known", "fresh"));
  EXPECT_EQ(packet->pipeline_id, "pipe:knowledge_compilation");
  EXPECT_EQ(packet->provenance.source.principal_id, "system:compiler");
  EXPECT_FALSE(packet->session_id.has_value());

  const KnowledgeEntity fresh = *engine.graph().entity("fresh");
  EXPECT_EQ(fresh.entity_type, "compiled");
  EXPECT_THAT(fresh.tags, ElementsAre("compiled_knowledge"));
  EXPECT_THAT(fresh.epochs, ElementsAre(1u));
  EXPECT_TRUE(fresh.source_cids.empty());
  EXPECT_TRUE(fresh.attributes.empty());
  EXPECT_EQ(fresh.first_seen, clock->wall);
  EXPECT_FALSE(engine.graph().entity("known")->entity_type.has_value());

  const std::size_t before = engine.graph().entity_count();
  ASSERT_TRUE(engine.compile_knowledge(kernel, pid, "none", {}, {}, 0.125, 1).ok());
  EXPECT_EQ(engine.graph().entity_count(), before);
}

TEST_F(BindingEngineKnowledgeTest, AFailedCompileChangesNothingElse) {
  const FacadeResult<CompiledKnowledge> r =
      engine.compile_knowledge(kernel, "pid:999999", "x", {}, {"e"}, 0.5, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Agent pid:999999 not registered");
  EXPECT_TRUE(engine.compiled().empty());
  EXPECT_EQ(engine.graph().entity_count(), 0u);
}

}  // namespace
}  // namespace qel
