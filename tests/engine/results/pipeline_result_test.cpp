/*
 * Fills a kernel's audit log through the fixture's helpers, builds a PipelineResult from it, and
 * checks the counters, warning and error lines, trust figures and trace. A result covers the
 * kernel's whole log up to the moment it is built, so a test that needs exact counts starts from a
 * new kernel, while others let the log grow between two results. Moving the fixture's clock back
 * between entries is how tests lower the trust total.
 */
#include "engine/results/pipeline_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/results/result_display.h"
#include "engine/results/result_kernel_fixture.h"
#include "engine/results/result_renderings.h"
#include "engine/results/run_trace.h"
#include "engine/results/trust_score.h"

namespace qel {
namespace {

// GoogleTest makes a new object of this class for each test; the empty-log test relies on getting
// a kernel that no other test has logged to.
class PipelineResultTest : public ::testing::Test, public ResultKernelFixture {};

TEST_F(PipelineResultTest, AgentRunShapedLogCountsAndExplains) {
  const std::string pid = add_agent();
  write(pid, "hi");
  write(pid, "Hello!");
  const PipelineResult r = build_pipeline_result(kernel, "Hello!", "pipe:a", 1, {"gdpr"}, 7);

  EXPECT_EQ(r.text, "Hello!");
  // The sum of the five parts in the explanation below: 20 + 20 + 0 + 20 + 20.
  EXPECT_EQ(r.trust, 80u);
  EXPECT_EQ(r.trust_grade, "B");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.actors, 1u);
  // add_agent() logs two entries and each write one, so 2 + 2 = 4, of which the two writes alone
  // count as created.
  EXPECT_EQ(r.steps, 4u);
  EXPECT_EQ(r.authorized, 4u);
  EXPECT_EQ(r.created, 2u);
  EXPECT_EQ(r.recalled, 0u);
  EXPECT_EQ(r.total_packets, 2u);
  EXPECT_EQ(r.events.size(), 4u);
  EXPECT_EQ(r.compliance, std::vector<std::string>{"gdpr"});
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.total_tokens, 0u);
  EXPECT_EQ(r.total_cost_usd, 0.0);
  EXPECT_EQ(r.trace.trace_id, "pipe:a");
  EXPECT_EQ(r.trace.pipeline, "a");
  EXPECT_EQ(r.trace.spans.size(), 4u);
  EXPECT_EQ(r.trace.explanation,
            "20/20 memory integrity, 20/20 audit completeness, 0/20 authorization coverage, "
            "20/20 decision provenance, 20/20 operational health");
  EXPECT_EQ(r.trace.summary, "actor_0 ran in 7ms. Trust: 80/100 (B). 4 authorized, 0 denied, 0 pending");
}

TEST_F(PipelineResultTest, EachOutcomeAddsItsLineAndCounter) {
  // The three counters are what the row's own entry adds; the two entries of add_agent() are added
  // in the check of `authorized`.
  struct Case {
    AuditOutcome outcome;
    std::optional<std::string> error;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    bool ok;
    uint64_t denied, pending_approval, authorized;
  };
  const std::string em = "\u2014";
  // Denied gives a warning and Failed an error, yet both clear `ok`; Skipped warns and leaves it
  // set. An entry without error text gets a stock reason after the dash, and a Skipped one drops
  // its text, so "ignored" appears nowhere. It is Skipped, not Pending, that raises
  // pending_approval.
  const std::vector<Case> cases = {
      {AuditOutcome::Success, std::nullopt, {}, {}, true, 0, 0, 1},
      {AuditOutcome::Denied, std::nullopt,
       {"Stored memory DENIED for pid:000001 " + em + " authorization failed"}, {}, false, 1, 0, 0},
      {AuditOutcome::Denied, "no write access",
       {"Stored memory DENIED for pid:000001 " + em + " no write access"}, {}, false, 1, 0, 0},
      {AuditOutcome::Failed, std::nullopt, {},
       {"Stored memory FAILED for pid:000001 " + em + " operation error"}, false, 0, 0, 0},
      {AuditOutcome::Failed, "disk on fire", {},
       {"Stored memory FAILED for pid:000001 " + em + " disk on fire"}, false, 0, 0, 0},
      {AuditOutcome::Skipped, "ignored", {"Stored memory requires approval for pid:000001"}, {},
       true, 0, 1, 0},
      {AuditOutcome::Pending, std::nullopt, {}, {}, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Without a new kernel, the entries of earlier rows would add up and break the count of three
    // events expected in each row.
    kernel = Kernel(clock);
    add_agent();  // two successful entries keep the trust total above the low-trust line
    log(KernelOperation::MemWrite, c.outcome, c.error);
    const PipelineResult r = build_pipeline_result(kernel, "", "pipe:a", 1, {}, 0);
    SCOPED_TRACE(static_cast<int>(c.outcome));
    // At or below this total a low-trust line would join the warnings, and the exact comparison
    // that follows would fail for a reason unrelated to the outcome.
    ASSERT_GT(r.trust, kLowTrustTotal);
    EXPECT_EQ(r.warnings, c.warnings);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.denied, c.denied);
    EXPECT_EQ(r.pending_approval, c.pending_approval);
    EXPECT_EQ(r.authorized, 2 + c.authorized);
    EXPECT_EQ(r.events.size(), 3u);
    // The operation is MemWrite in each row, so this shows that a write that did not succeed is
    // not counted as created.
    EXPECT_EQ(r.created, c.outcome == AuditOutcome::Success ? 1u : 0u);
  }
}

TEST_F(PipelineResultTest, PidsInLinesAreCutToTwentyBytesOnACharacterStart) {
  struct Case {
    std::string pid;
    std::string shown;
  };
  // In the fourth row eighteen letters and the two bytes of "é" make exactly 20, so the character
  // stays whole.
  const Case cases[] = {
      {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrst"},
      {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},
      // "é" takes bytes 20 and 21 (from 1): the cut backs off before it.
      {"abcdefghijklmnopqrs\u00e9xyz", "abcdefghijklmnopqrs"},
      {"abcdefghijklmnopqr\u00e9xyz", "abcdefghijklmnopqr\u00e9"},
      // A four-byte character over bytes 18 to 21.
      {"abcdefghijklmnopq\U0001F600xyz", "abcdefghijklmnopq"},
  };
  for (const Case& c : cases) {
    kernel = Kernel(clock);
    log(KernelOperation::AgentSuspend, AuditOutcome::Skipped, {}, c.pid);
    const PipelineResult r = build_pipeline_result(kernel, "", "pipe:a", 0, {}, 0);
    // Stops here if there is no line, since the next check indexes the first. Just that line is
    // compared, because a low-trust line may follow it.
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_EQ(r.warnings[0], "Suspended agent requires approval for " + c.shown) << c.pid;
  }
}

TEST_F(PipelineResultTest, LowTrustWarningComesLastAtFortyNineOrBelow) {
  // One registered, never started agent: operational health 0, authorization
  // coverage 0; every later entry stamped earlier lowers audit completeness.
  add_agent("a", false);
  clock->wall -= 10;
  log(KernelOperation::AgentSuspend, AuditOutcome::Skipped);
  PipelineResult r = build_pipeline_result(kernel, "", "pipe:a", 1, {}, 0);
  // One point above the highest total that warns, so the single warning is the one for the Skipped
  // entry.
  EXPECT_EQ(r.trust, 50u);  // 20 + 10 + 0 + 20 + 0
  EXPECT_EQ(r.warnings.size(), 1u);

  clock->wall -= 10;
  log(KernelOperation::AgentSuspend, AuditOutcome::Skipped);
  r = build_pipeline_result(kernel, "", "pipe:a", 1, {}, 0);
  // The second step back costs three more points: 50 - 3 = 47, which is below the limit.
  EXPECT_EQ(r.trust, 47u);
  // Two lines for the two Skipped entries, then the low-trust one.
  ASSERT_EQ(r.warnings.size(), 3u);
  EXPECT_EQ(r.warnings.back(), "Low trust score: 47/100 \u2014 review kernel integrity");
}

TEST_F(PipelineResultTest, EmptyLogGivesOnlyTheLowTrustLine) {
  const PipelineResult r = build_pipeline_result(kernel, "x", "pipe:a", 0, {}, 0);
  EXPECT_EQ(r.steps, 0u);
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(r.errors.empty());
  // A trust total of 0 warns but does not clear `ok`.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.trust_grade, "N/A");
  EXPECT_EQ(r.warnings,
            std::vector<std::string>{"Low trust score: 0/100 \u2014 review kernel integrity"});
  // With no actors and no entries, the summary names the pipeline where the agent run above names
  // actor_0.
  EXPECT_EQ(r.trace.summary, "Pipeline 'a' completed in 0ms with trust 0/100 (N/A)");
}

TEST_F(PipelineResultTest, EarlierActivityCountsInLaterResults) {
  const std::string first = add_agent("first");
  write(first, "one");
  // Reads a default-made Cid. Whatever lines this leaves are in both results, which is why errors
  // and `ok` are compared with `before` and not with fixed values.
  call(first, KernelOperation::MemRead, payload::MemRead{Cid()});
  const PipelineResult before = build_pipeline_result(kernel, "", "pipe:a", 1, {}, 0);
  const std::string second = add_agent("second");
  write(second, "two");
  const PipelineResult after = build_pipeline_result(kernel, "", "pipe:a", 1, {}, 0);
  // Two entries from add_agent() and one from the write.
  EXPECT_EQ(after.steps, before.steps + 3);
  EXPECT_EQ(after.created, 2u);
  EXPECT_EQ(after.errors, before.errors);
  EXPECT_EQ(after.ok, before.ok);
}

// The result walks the log once for its counts, its trust score and its
// trace: each must match what compute_trust and build_trace find on their
// own, over a log with every outcome, clock steps back and long targets.
TEST_F(PipelineResultTest, OneWalkMatchesTheTrustScoreAndTraceBuiltApart) {
  // The entries below differ in operation, outcome, pid and target length, so a difference between
  // the two ways of building shows up in at least one span.
  const std::string pid = add_agent();
  write(pid, "one");
  call(pid, KernelOperation::MemRead, payload::MemRead{Cid()});
  clock->wall -= 5;
  log(KernelOperation::IntegrityCheck, AuditOutcome::Failed, "bad chain");
  log(KernelOperation::ToolDispatch, AuditOutcome::Denied, {}, pid, "pid:000009");
  log(KernelOperation::MemWrite, AuditOutcome::Skipped, {}, pid,
      "bafy" + std::string(60, 'q'));
  log(KernelOperation::PortSend, AuditOutcome::Pending, {}, "pid:000002", "ns:long-namespace-x");
  write(pid, "two");

  const std::vector<std::string> compliance{"soc2"};
  // The id "pipe:run:x" gives the name "run", which build_trace() below is handed ready-made.
  const PipelineResult r = build_pipeline_result(kernel, "", "pipe:run:x", 2, compliance, 9);
  // Nothing may be logged between building the result and these two calls, or they would describe
  // different logs.
  const TrustBreakdown trust = compute_trust(kernel);
  // The result is given just a count of 2 actors, so the names it makes from that count are
  // spelled out here.
  const Trace apart = build_trace(kernel.audit_log().snapshot(), "run", "pipe:run:x",
                                  {"actor_0", "actor_1"}, compliance, 9, trust);
  EXPECT_EQ(r.trust, trust.total);
  EXPECT_EQ(r.trust_grade, trust.grade);
  EXPECT_FALSE(r.ok);
  const Trace& t = r.trace;
  EXPECT_EQ(t.trace_id, apart.trace_id);
  EXPECT_EQ(t.pipeline, apart.pipeline);
  EXPECT_EQ(t.summary, apart.summary);
  EXPECT_EQ(t.explanation, apart.explanation);
  EXPECT_EQ(t.authorization, apart.authorization);
  EXPECT_EQ(t.grade, apart.grade);
  EXPECT_EQ(t.trust, apart.trust);
  EXPECT_EQ(t.span_count, apart.span_count);
  EXPECT_EQ(t.tool_calls, apart.tool_calls);
  EXPECT_EQ(t.memory_ops, apart.memory_ops);
  EXPECT_EQ(t.status, apart.status);
  // Steps are compared by number alone; spans are compared field by field below.
  EXPECT_EQ(t.steps.size(), apart.steps.size());
  // Checked against the log as well, since two traces that both dropped an entry would still
  // agree. Both size checks must stop the test, as the loop indexes the two lists together.
  ASSERT_EQ(t.spans.size(), kernel.audit_log().size());
  ASSERT_EQ(t.spans.size(), apart.spans.size());
  for (std::size_t i = 0; i < t.spans.size(); ++i) {
    const TraceSpan& a = t.spans[i];
    const TraceSpan& b = apart.spans[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(a.span_id, b.span_id);
    EXPECT_EQ(a.trace_id, b.trace_id);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.start_time, b.start_time);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.operation, b.operation);
    EXPECT_EQ(a.agent_id, b.agent_id);
    EXPECT_EQ(a.cid, b.cid);
    EXPECT_EQ(a.cid_label, b.cid_label);
    EXPECT_EQ(a.merkle_root, b.merkle_root);
  }
}

// Every reading of a result, as one text.
std::string everything_read(const PipelineResult& r) {
  std::string out = result_to_json(r) + result_to_otel(r) + result_to_llm(r) +
                    result_provenance(r) + render_result_display(r);
  // The prefixes make a line that moves from warnings to errors change the text.
  for (const std::string& line : r.warnings) out += "W " + line + "\n";
  for (const std::string& line : r.errors) out += "E " + line + "\n";
  for (const TraceSpan& span : r.trace.spans) out += span.name + " " + span.agent_id + "\n";
  return out;
}

// A result covers the entries in the log when it was built: 200,000 later
// entries, which push every one of those out to the archive, change none of
// its readings, whether they were read before or only after.
TEST_F(PipelineResultTest, ReadsTheSameAfterTheLogMovesOnPastIt) {
  const std::string pid = add_agent();
  write(pid, "hi");
  log(KernelOperation::MemRead, AuditOutcome::Denied, "no read access", pid);
  log(KernelOperation::ToolDispatch, AuditOutcome::Failed, std::string(90, 'e'),
      "pid:" + std::string(30, 'p'), std::string(100, 't'));
  log(KernelOperation::AgentSuspend, AuditOutcome::Skipped);
  write(pid, "Hello!");
  // Both results come from the same log with the same arguments, so the text of the first can
  // serve as the expected text of the second.
  const PipelineResult read_early =
      build_pipeline_result(kernel, "Hello!", "pipe:a", 1, {"gdpr"}, 5);
  const PipelineResult read_late =
      build_pipeline_result(kernel, "Hello!", "pipe:a", 1, {"gdpr"}, 5);
  const std::string before = everything_read(read_early);
  // The warnings come from the Denied and the Skipped entry, the error from the Failed one.
  ASSERT_EQ(read_early.warnings.size(), 2u);
  ASSERT_EQ(read_early.errors.size(), 1u);

  for (int i = 0; i < 200000; ++i)
    log(i % 3 == 0 ? KernelOperation::MemWrite : KernelOperation::PortSend,
        i % 5 == 0 ? AuditOutcome::Denied : AuditOutcome::Failed, "later " + std::to_string(i),
        "pid:" + std::string(25, 'q'), std::string(80, 'u'));
  // The result had 7 steps, so 200,007 entries were logged in all, and those no longer in the live
  // log must be in the archive.
  ASSERT_EQ(kernel.archived_count(), 200000u + read_early.steps - kernel.audit_log().size());
  // Confirms the set-up: if fewer entries had been archived than the result covers, the
  // comparisons below could pass without testing anything.
  ASSERT_GT(kernel.archived_count(), read_early.steps);

  EXPECT_EQ(everything_read(read_early), before);
  EXPECT_EQ(everything_read(read_late), before);
}

TEST(PipelineNameTest, PieceAfterTheFirstColon) {
  // A second colon ends the piece, an id without a colon is its own name, and nothing after the
  // colon gives an empty name.
  const std::pair<std::string, std::string> cases[] = {
      {"pipe:a", "a"}, {"pipe:a:b", "a"}, {"pipe:", ""}, {"plain", "plain"}, {":x", "x"}};
  for (const auto& [id, name] : cases) EXPECT_EQ(pipeline_name(id), name) << id;
}

}  // namespace
}  // namespace qel
