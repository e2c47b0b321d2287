/*
 * Exercises plans, reasoning chains and the grading of chains. Plans, steps and conclusions are
 * stored as packets through an agent, while the Plan and ReasoningChain objects hold the working
 * state that later calls change. Grading combines evidence coverage, coherence between steps and
 * completeness into a score, and also consults the kernel's own judgment. Because of that, the
 * kernel's log affects the result: two tests use a separate empty kernel instead of the fixture's.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding_fixture.h"
#include "core/sync/shared_handle_test_access.h"
#include "engine/binding/plan.h"
#include "engine/binding/reasoning_chain.h"
#include "engine/binding/reflection_report.h"

namespace qel {
namespace {

using Strings = std::vector<std::string>;

class ReasoningTest : public BindingFixture {
 protected:
  std::string pid = add_active("a", "ns:a");
};

TEST_F(ReasoningTest, PlanPacketTextsAndProgress) {
  // Steps are numbered from 1 in the text, while PlanStep's index starts at 0. Lines are joined by
  // newlines with none at the end, except that a plan without steps keeps the one after its goal.
  const struct {
    Strings steps;
    const char* text;
  } cases[] = {
      {{"a", "b"}, "PLAN: g\n  1. a\n  2. b"},
      {{}, "PLAN: g\n"},
      {{"only"}, "PLAN: g\n  1. only"},
  };
  for (const auto& c : cases) {
    FacadeResult<Plan> plan = create_plan(unlocked(handle), pid, "g", c.steps);
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(text_of(plan.value().plan_cid), c.text);
    const MemPacket& p = packet(plan.value().plan_cid);
    EXPECT_EQ(p.content.entities, Strings{"plan"});
    EXPECT_EQ(p.content.tags, Strings{"plan"});
    EXPECT_EQ(p.content.packet_type, PacketType::Decision);
    EXPECT_EQ(p.provenance.source.principal_id, "system:planner");
    ASSERT_EQ(plan.value().steps.size(), c.steps.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(plan.value().steps[i],
                (PlanStep{c.steps[i], i, PlanStepState::Pending}));
    }
    // A plan without steps counts as complete, so progress is 1.0 and not a division by zero.
    EXPECT_EQ(plan.value().progress(), c.steps.empty() ? 1.0 : 0.0);
  }
}

TEST(PlanReflectionTest, OnlyAReportedContradictionRevisesTheOpenSteps) {
  ContradictionReport flagged;
  flagged.has_contradictions = true;
  const ContradictionReport calm;
  const Plan fresh{
      "g", {{"a", 0, PlanStepState::Pending}, {"b", 1, PlanStepState::Completed}}, "c"};
  const struct {
    Plan plan;
    const ContradictionReport* check;
    bool revised;
    PlanStepState first;
  } cases[] = {
      {fresh, &flagged, true, PlanStepState::Revised},
      {fresh, &calm, false, PlanStepState::Pending},
      {fresh, nullptr, false, PlanStepState::Pending},
      {Plan{"g", {}, "c"}, &flagged, false, PlanStepState::Pending},
  };
  // Copied per row on purpose, because reflect_on_plan changes the plan it is given.
  for (auto c : cases) {
    EXPECT_EQ(reflect_on_plan(c.plan, c.check), c.revised);
    if (!c.plan.steps.empty()) {
      EXPECT_EQ(c.plan.steps[0].state, c.first);
      EXPECT_EQ(c.plan.steps[1].state, PlanStepState::Completed);
    }
  }
}

TEST_F(ReasoningTest, StepsAndConclusionAreWrittenWithTheirEvidence) {
  ReasoningChain chain("why");
  ASSERT_TRUE(record_reasoning_step(unlocked(handle), pid, chain, "first", {}, {}, {"e1"}).ok());
  ASSERT_TRUE(
      record_reasoning_step(unlocked(handle), pid, chain, "second", "act", "res", {}).ok());
  FacadeResult<std::string> third =
      record_reasoning_step(unlocked(handle), pid, chain, "third", {}, {}, {"e2", "e1"});
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(text_of(third.value()), "STEP 3: third");
  // A step's packet carries just that step's evidence, in the order given.
  EXPECT_EQ(packet(third.value()).content.entities, (Strings{"e2", "e1"}));
  EXPECT_EQ(packet(third.value()).content.tags, Strings{"reasoning"});
  EXPECT_EQ(packet(third.value()).content.packet_type, PacketType::Extraction);
  // The chain appends the evidence of each step without removing repeats, so "e1" appears twice,
  // and the conclusion's packet takes over this list as it is.
  EXPECT_EQ(chain.evidence_cids, (Strings{"e1", "e2", "e1"}));
  EXPECT_EQ(chain.steps[1].action, "act");
  EXPECT_EQ(chain.steps[2].cid, third.value());
  // The index starts at 0, so the third step has index 2 while its text says "STEP 3".
  EXPECT_EQ(chain.steps[2].index, 2u);

  const struct {
    double confidence;
    const char* text;
  } conclusions[] = {{0.66, "CONCLUSION (conf=0.66): ok"},
                     {1.0, "CONCLUSION (conf=1.00): ok"},
                     {0.8, "CONCLUSION (conf=0.80): ok"}};
  // A placeholder that the first pass replaces. Declared outside the loop because the last
  // conclusion's packet is inspected after it.
  FacadeResult<std::string> done = FacadeResult<std::string>::failure("none");
  for (const auto& c : conclusions) {
    // The same chain is concluded three times; each call overwrites the confidence. The text shows
    // it with two decimals.
    done = record_conclusion(unlocked(handle), pid, chain, "ok", c.confidence);
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(text_of(done.value()), c.text);
    EXPECT_EQ(chain.confidence, c.confidence);
  }
  EXPECT_EQ(packet(done.value()).content.entities, (Strings{"e1", "e2", "e1"}));
  EXPECT_EQ(packet(done.value()).content.tags, Strings{"conclusion"});
  EXPECT_EQ(packet(done.value()).provenance.source.principal_id, "system:reasoner");
}

TEST_F(ReasoningTest, FailedWritesKeepWhatWasChanged) {
  const std::string error = "Agent pid:000099 not registered";
  EXPECT_EQ(create_plan(unlocked(handle), "pid:000099", "g", {"a"}).error(), error);
  ReasoningChain chain("q");
  EXPECT_EQ(record_reasoning_step(unlocked(handle), "pid:000099", chain, "t", {}, {}, {"e"})
                .error(),
            error);
  // The step is added before the write, and its identifier and evidence are attached only once the
  // write has succeeded. After an error the chain therefore holds a step without either. A
  // conclusion and its confidence likewise stay set although their packet was not stored.
  ASSERT_EQ(chain.steps.size(), 1u);
  EXPECT_FALSE(chain.steps[0].cid);
  EXPECT_TRUE(chain.steps[0].evidence_cids.empty());
  EXPECT_TRUE(chain.evidence_cids.empty());
  EXPECT_EQ(record_conclusion(unlocked(handle), "pid:000099", chain, "c", 0.5).error(), error);
  EXPECT_EQ(chain.conclusion, "c");
  EXPECT_EQ(chain.confidence, 0.5);
}

TEST_F(ReasoningTest, GradesChains) {
  // Recorded steps make the kernel's judgment warning-free (a write is
  // logged), so reconsideration follows the score alone.
  const struct {
    Strings thoughts;
    bool evidence;
    double confidence;  // < 0: no conclusion
    uint32_t score;
    const char* grade;
    Strings weaknesses;
  } cases[] = {
      {{"one"}, true, -1, 70, "B", {"No conclusion"}},
      {{"one"}, true, 1.0, 100, "A+", {}},
      {{"one"}, false, 0.5, 60, "C", {"Low evidence coverage"}},
      {{"The cat sat", "the cat sat"}, true, 1.0, 70, "B", {"Steps disconnected"}},
      {{"a b c d", "x a b c"}, true, 1.0, 100, "A+", {}},
      {{"a b c", "a b x", "a b c y"}, true, 1.0, 70, "B", {"Steps disconnected"}},
      {{"a b c", "a b c x", "y z"}, true, -1, 55, "D", {"No conclusion"}},
      {{}, false, 0.0, 50, "D", {"Low evidence coverage"}},
  };
  // Printed on failure, counting from 1, to tell which row was being graded.
  int row = 0;
  for (const auto& c : cases) {
    ++row;
    ReasoningChain chain("q");
    for (const std::string& t : c.thoughts)
      ASSERT_TRUE(record_reasoning_step(unlocked(handle), pid, chain, t, {}, {},
                                        c.evidence ? Strings{"e"} : Strings{})
                      .ok());
    // A confidence of 0.0 still records a conclusion, so the last row lacks evidence but has no
    // "No conclusion" weakness.
    if (c.confidence >= 0) {
      ASSERT_TRUE(record_conclusion(unlocked(handle), pid, chain, "c", c.confidence).ok());
    }
    const ReflectionReport r = grade_reasoning(unlocked(handle), chain, JudgmentProfile{});
    EXPECT_EQ(r.quality_score, c.score) << "row " << row;
    EXPECT_EQ(r.grade, c.grade) << "row " << row;
    EXPECT_EQ(r.weaknesses, c.weaknesses) << "row " << row;
    // A score of exactly 50, as in the last row, does not ask for reconsideration.
    EXPECT_EQ(r.should_reconsider, c.score < 50) << "row " << row;
  }
}

TEST_F(ReasoningTest, AnEmptyChainOnAFreshKernel) {
  // The fixture's kernel already has audit entries from adding its agent, so an untouched one is
  // created here.
  Kernel kernel;
  const ReflectionReport r = grade_reasoning(kernel, ReasoningChain("reflection"), {});
  // The points come from coherence alone: with no neighbouring steps to compare it is 1.0, worth
  // 30. Suggestions follow the order of the weaknesses.
  EXPECT_EQ(r.quality_score, 30u);
  EXPECT_EQ(r.grade, "F");
  EXPECT_EQ(r.evidence_coverage, 0.0);
  EXPECT_EQ(r.coherence, 1.0);
  EXPECT_EQ(r.completeness, 0.0);
  EXPECT_EQ(r.weaknesses, (Strings{"Low evidence coverage", "No conclusion"}));
  EXPECT_EQ(r.suggestions, (Strings{"Retrieve more facts", "Add conclusion"}));
  EXPECT_TRUE(r.should_reconsider);
}

TEST_F(ReasoningTest, JudgmentWarningsAskForReconsiderationAtAnyScore) {
  Kernel kernel;  // empty log: "Only 0 ops (min 1)"
  // The chain is filled by hand because the recording functions write to a kernel, and a logged
  // write would remove the warning this test depends on.
  ReasoningChain chain("q");
  chain.add_step("t", {}, {});
  // Set on the step and not in the chain's own list, so the full score shows that coverage is
  // counted from the steps.
  chain.steps[0].evidence_cids = {"e"};
  chain.conclusion = "c";
  chain.confidence = 1.0;
  const ReflectionReport r = grade_reasoning(kernel, chain, {});
  EXPECT_EQ(r.quality_score, 100u);
  // A perfect score does not outweigh the judgment's warning; either condition is enough.
  EXPECT_TRUE(r.should_reconsider);
}

}  // namespace
}  // namespace qel
