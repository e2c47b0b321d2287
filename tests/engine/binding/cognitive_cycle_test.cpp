#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "binding_fixture.h"
#include "core/kernel/number_text.h"
#include "core/sync/shared_handle_test_access.h"
#include "engine/binding/binding_engine.h"

namespace qel {
namespace {

using Strings = std::vector<std::string>;

class CognitiveCycleTest : public BindingFixture {
 protected:
  BindingEngine engine;

  FacadeResult<CycleResult> cycle(const std::string& pid, const std::string& input,
                                  const Strings& steps = {}) {
    return engine.cognitive_cycle(unlocked(handle), pid, input, "u1", "pipe:c", std::nullopt,
                                  nullptr, "process input", steps);
  }
};

TEST_F(CognitiveCycleTest, AnAgentWhosePidNamesItsNamespaceRetrievesWhatItObserved) {
  const std::string pid = add_active("000001", "ns:000001");
  ASSERT_EQ(pid, "pid:000001");
  FacadeResult<CycleResult> r = cycle(pid, "Meet Alice Brown today");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().cycle_number, 1u);
  EXPECT_EQ(r.value().facts_retrieved, 1u);
  EXPECT_EQ(r.value().reasoning_steps, 2u);
  EXPECT_FALSE(r.value().contradiction_detected);
  EXPECT_EQ(engine.phase(), CognitivePhase::Complete);
  EXPECT_EQ(cognitive_phase_name(engine.phase()), "complete");

  const Strings texts = texts_in("ns:000001");
  const std::string q = std::to_string(r.value().quality_score);
  EXPECT_EQ(texts, (Strings{"Meet Alice Brown today",
                            "STEP 1: Observed: Meet Alice Brown today (quality=" + q + ")",
                            "STEP 2: Retrieved 1 facts from knowledge graph",
                            texts.back()}));
  const std::string conf =
      fixed_decimal(std::min(r.value().quality_score / 100.0, 1.0), 2);
  EXPECT_EQ(texts.back(), "CONCLUSION (conf=" + conf + "): Processed input with quality=" + q);
  EXPECT_EQ(text_of(r.value().observation_cid), "Meet Alice Brown today");
  EXPECT_EQ(text_of(r.value().decision_cid), texts.back());

  // The engine's own graph now answers retrieval for the perceived entity.
  const RetrievalResult again =
      engine.retrieve_context(unlocked(handle), {"Meet Alice Brown"}, {}, 4096, 20, nullptr);
  EXPECT_EQ(again.facts_included, 1u);
  EXPECT_EQ(again.source_cids, Strings{r.value().observation_cid});
}

TEST_F(CognitiveCycleTest, AnAgentRegisteredByNameIngestsAnEmptyNamespace) {
  const std::string pid = add_active("alpha", "ns:alpha");
  FacadeResult<CycleResult> r = cycle(pid, "Meet Alice Brown today");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().facts_retrieved, 0u);
  EXPECT_EQ(r.value().reasoning_steps, 1u);
  EXPECT_EQ(engine.graph().entity_count(), 0u);
}

TEST_F(CognitiveCycleTest, StepsWriteAPlanBeforeTheFirstReasoningStep) {
  const std::string pid = add_active("alpha", "ns:alpha");
  ASSERT_TRUE(cycle(pid, "x", {"a", "b"}).ok());
  const Strings texts = texts_in("ns:alpha");
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[1], "PLAN: process input\n  1. a\n  2. b");
  EXPECT_EQ(texts[2].rfind("STEP 1: Observed: x (quality=", 0), 0u);
}

TEST_F(CognitiveCycleTest, TheObservedInputIsCutOnACharacterBoundary) {
  const std::string pid = add_active("alpha", "ns:alpha");
  const std::string input = std::string(99, 'a') + "\xC3\xA9" + std::string(150, 'b');
  ASSERT_TRUE(cycle(pid, input).ok());
  EXPECT_EQ(texts_in("ns:alpha")[1].rfind("STEP 1: Observed: " + std::string(99, 'a') +
                                              " (quality=",
                                          0),
            0u);
}

TEST_F(CognitiveCycleTest, AFailedPerceptionCountsTheCycleAndKeepsNothing) {
  FacadeResult<CycleResult> r = cycle("pid:000099", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Agent pid:000099 not registered");
  EXPECT_EQ(engine.phase(), CognitivePhase::Perceiving);
  EXPECT_EQ(engine.cycle_count(), 1u);
  const CognitiveReport report = engine.cognitive_report("a", "b");
  EXPECT_EQ(report.total_cycles, 1u);
  EXPECT_EQ(report.total_decisions, 0u);
  EXPECT_EQ(report.final_quality_score, 0u);
}

TEST_F(CognitiveCycleTest, TheReportSumsKeptCyclesWhateverItIsAskedAbout) {
  const std::string pid = add_active("000001", "ns:000001");
  ASSERT_TRUE(cycle(pid, "Meet Alice Brown today").ok());
  ASSERT_FALSE(cycle("pid:000099", "x").ok());
  FacadeResult<CycleResult> last = cycle(pid, "nothing to see");
  ASSERT_TRUE(last.ok());
  const CognitiveReport report = engine.cognitive_report("pid:1", "ns:1");
  EXPECT_EQ(report.agent_pid, "pid:1");
  EXPECT_EQ(report.namespace_, "ns:1");
  EXPECT_EQ(report.total_cycles, 3u);
  EXPECT_EQ(report.total_observations, 3u);
  EXPECT_EQ(report.total_decisions, 2u);
  EXPECT_EQ(report.total_reasoning_steps,
            2u + static_cast<uint32_t>(last.value().reasoning_steps));
  EXPECT_EQ(report.final_quality_score, last.value().quality_score);
  const CognitiveReport other = engine.cognitive_report("x", "y");
  EXPECT_EQ(other.total_reasoning_steps, report.total_reasoning_steps);
}

}  // namespace
}  // namespace qel
