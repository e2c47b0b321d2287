/*
 * Checks how audit entries become trace spans and how a whole log becomes a Trace. The first tests
 * call the small parts directly: time formatting, the span made from one entry, and the
 * description and category of an operation. A randomized test then drives the places where text is
 * shortened, to show that no character is split. The last group fills a kernel log through the
 * fixture and builds traces from its snapshot, so counts, status, steps and summary can be
 * compared with the entries logged.
 */
#include "engine/results/run_trace.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text/unicode_text.h"
#include "engine/results/pipeline_result.h"
#include "engine/results/result_display.h"
#include "engine/results/result_kernel_fixture.h"
#include "engine/results/rfc3339_time.h"

namespace qel {
namespace {

// Makes an entry without a kernel. Timestamp and Merkle root keep their defaults, so a test that
// needs them sets them afterwards.
KernelAuditEntry entry(std::optional<std::string> target, KernelOperation op = KernelOperation::MemWrite,
                       AuditOutcome outcome = AuditOutcome::Success) {
  KernelAuditEntry e;
  e.operation = op;
  e.agent_pid = "pid:000001";
  e.target = std::move(target);
  e.outcome = outcome;
  return e;
}

TEST(Rfc3339Test, MillisecondsSinceTheEpoch) {
  // The fraction is left out when the milliseconds are zero and otherwise has three digits: 1500
  // gives 01.500. The two dates in 2000 are a day apart and check the leap day of a century year.
  // The 64-bit extremes check that the fallback prints the number itself.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1500, "1970-01-01T00:00:01.500+00:00"},
      {1, "1970-01-01T00:00:00.001+00:00"},
      {86399999, "1970-01-01T23:59:59.999+00:00"},
      {951782400001, "2000-02-29T00:00:00.001+00:00"},
      {951868800000, "2000-03-01T00:00:00+00:00"},
      {1700000000000, "2023-11-14T22:13:20+00:00"},
      {253402300799999, "9999-12-31T23:59:59.999+00:00"},
      // Past year 9999 and before the epoch: no four-digit year, so the
      // plain number of milliseconds.
      {253402300800000, "253402300800000"},
      {-1, "-1"},
      {INT64_MIN, "-9223372036854775808"},
      {INT64_MAX, "9223372036854775807"},
  };
  for (const auto& [millis, text] : cases) EXPECT_EQ(rfc3339_from_millis(millis), text) << millis;
}

// A target of up to 20 bytes is shown whole; a longer one keeps its first 8 and last 4 bytes
// around three dots, so 21 letters become abcdefgh...rstu. The label comes from the prefix of the
// full target, which is why the shortened bafy target still has one, and "ns" or "sess" without
// the colon has none.
TEST(SpanFromAuditEntryTest, NamesAndLabelsFromTheTarget) {
  struct Case {
    std::optional<std::string> target;
    std::string name;
    std::optional<std::string_view> label;
  };
  // No target means no colon after the description. Of the last two rows, the accented letter
  // starts exactly at the fourth byte from the end and is kept, while the 4-byte character starts
  // one byte earlier and is dropped whole, leaving only the x.
  const Case cases[] = {
      {std::nullopt, "Stored memory", std::nullopt},
      {"ns:a", "Stored memory: ns:a", "namespace"},
      {"ns:", "Stored memory: ns:", "namespace"},
      {"ns", "Stored memory: ns", std::nullopt},
      {"sess", "Stored memory: sess", std::nullopt},
      {"sess:1", "Stored memory: sess:1", "session"},
      {"pid:000001", "Stored memory: pid:000001", "agent"},
      {"bafyx", "Stored memory: bafyx", "memory"},
      {"other", "Stored memory: other", std::nullopt},
      {"abcdefghijklmnopqrst", "Stored memory: abcdefghijklmnopqrst", std::nullopt},
      {"abcdefghijklmnopqrstu", "Stored memory: abcdefgh...rstu", std::nullopt},
      {"bafyreiabcdefghijklmnopqrstuvwxyz", "Stored memory: bafyreia...wxyz", "memory"},
      // A character over bytes 7 and 8 moves the head cut back; one that
      // straddles the last four bytes moves the tail cut forward.
      {"abcdefg\u00e9hijklmnopqrstu", "Stored memory: abcdefg...rstu", std::nullopt},
      {"abcdefghijklmnopqrstuv\u00e9xy", "Stored memory: abcdefgh...\u00e9xy", std::nullopt},
      {"abcdefghijklmnopqrstu\U0001F600x", "Stored memory: abcdefgh...x", std::nullopt},
  };
  for (const Case& c : cases) {
    const TraceSpan s = span_from_audit_entry(entry(c.target), "pipe:a", 0);
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.cid, c.target);  // always the whole target
    EXPECT_EQ(s.cid_label, c.label) << s.name;
  }
}

TEST(SpanFromAuditEntryTest, IdsStatusOperationAndCopiedFields) {
  KernelAuditEntry e = entry("ns:a", KernelOperation::MemRead, AuditOutcome::Denied);
  e.timestamp = 1500;
  e.merkle_root = "root";
  // Position 0 gives span_0000: ids count from zero, unlike step numbers, which start at 1.
  TraceSpan s = span_from_audit_entry(e, "pipe:p", 0);
  EXPECT_EQ(s.span_id, "span_0000");
  EXPECT_EQ(s.trace_id, "pipe:p");
  EXPECT_EQ(s.start_time, "1970-01-01T00:00:01.500+00:00");
  EXPECT_EQ(s.status, StepStatus::Denied);
  EXPECT_EQ(s.operation, SpanOperation::MemoryRead);
  EXPECT_EQ(s.agent_id, "pid:000001");
  EXPECT_EQ(s.merkle_root, "root");
  EXPECT_EQ(s.parent_span_id, std::nullopt);
  EXPECT_EQ(s.end_time, std::nullopt);

  // Positions are padded to four digits and grow wider after 9999. They are never cut, so ids stay
  // distinct in long logs.
  const std::pair<uint64_t, std::string> ids[] = {
      {7, "span_0007"}, {9999, "span_9999"}, {10000, "span_10000"}, {123456, "span_123456"}};
  for (const auto& [position, id] : ids)
    EXPECT_EQ(span_from_audit_entry(e, "p", position).span_id, id);

  // All five outcomes keep a status of their own here; it is the JSON status code that merges some
  // of them.
  const std::pair<AuditOutcome, StepStatus> statuses[] = {
      {AuditOutcome::Success, StepStatus::Ok},         {AuditOutcome::Denied, StepStatus::Denied},
      {AuditOutcome::Failed, StepStatus::Error},       {AuditOutcome::Skipped, StepStatus::Skipped},
      {AuditOutcome::Pending, StepStatus::Pending}};
  for (const auto& [outcome, status] : statuses) {
    e.outcome = outcome;
    EXPECT_EQ(span_from_audit_entry(e, "p", 0).status, status);
  }
}

// Each operation has its own description but shares its span name with others. The category often
// cannot be told from the operation's name: ContextSnapshot belongs to security.verify, while
// GetContextPressure belongs to session. An operation put in the wrong category would therefore
// show only in a table like this.
TEST(SpanOperationTest, DescriptionsAndKindsAtEveryRangeEdge) {
  struct Case {
    KernelOperation op;
    std::string_view description;
    std::string_view span;
  };
  const Case cases[] = {
      {KernelOperation::AgentRegister, "Registered agent", "agent.lifecycle"},
      {KernelOperation::AgentTerminate, "Terminated agent", "agent.lifecycle"},
      {KernelOperation::MemAlloc, "Allocated memory", "memory.write"},
      {KernelOperation::MemRead, "Recalled memory", "memory.read"},
      {KernelOperation::MemSeal, "Sealed memory (immutable)", "memory.write"},
      {KernelOperation::SessionCompress, "Compressed session", "session"},
      {KernelOperation::ContextSnapshot, "Saved context snapshot", "security.verify"},
      {KernelOperation::AccessCheck, "Checked access", "authorize"},
      {KernelOperation::IntegrityCheck, "Verified integrity", "internal"},
      {KernelOperation::PortDelegate, "Delegated via port", "handoff"},
      {KernelOperation::ToolDispatch, "Called tool", "execute_tool"},
      {KernelOperation::RegisterSignalHandler, "Registered signal handler", "agent.lifecycle"},
      {KernelOperation::RecordComputeUsage, "Recorded compute usage", "internal"},
      {KernelOperation::LlmSchedulerConfig, "Configured LLM scheduler", "chat"},
      {KernelOperation::ResolveAgentCard, "Resolved agent card", "security.verify"},
      {KernelOperation::McpDeregisterBridge, "Deregistered MCP bridge", "execute_tool"},
      {KernelOperation::A2ACloseChannel, "Closed A2A channel", "handoff"},
      {KernelOperation::GetContextPressure, "Checked context pressure", "session"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(operation_description(c.op), c.description);
    // Two lookups in a row, from operation to category and from category to name, so a mismatch
    // may come from either.
    EXPECT_EQ(span_operation_name(span_operation(c.op)), c.span) << c.description;
  }
}

// Random valid UTF-8 of 1- to 4-byte characters.
std::string random_utf8(std::mt19937& rng, std::size_t chars) {
  // Includes characters at the edges of the encoded lengths: U+07FF is the last with two bytes,
  // U+0800 the first with three and U+10FFFF the last of all. None is a surrogate, which the
  // three-byte branch below would encode into ill-formed text.
  static const char32_t kPicks[] = {U'a', U'\u00e9', U'\u0800', U'\u2192', U'\U0001F600',
                                    U'\U0010FFFF', U'z', U'\u07FF'};
  std::string out;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPicks) - 1);
  for (std::size_t i = 0; i < chars; ++i) {
    const char32_t c = kPicks[pick(rng)];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The lead byte holds the upper bits and each following byte six more: U+00E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+2192 becomes E2 86 92.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Four bytes carry 3, 6, 6 and 6 bits: U+1F600 becomes F0 9F 98 80.
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Pid, span-name and preview cuts on random texts: every result text stays
// well-formed UTF-8.
TEST(Utf8CutTest, RandomTextsAreNeverSplitInsideACharacter) {
  // The fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 rng(20261212);
  // Counts characters, not bytes: 40 characters can take up to 160 bytes, so texts fall on both
  // sides of the name limit. Length 0 is included.
  std::uniform_int_distribution<std::size_t> length(0, 40);
  for (int round = 0; round < 1000; ++round) {
    const std::string text = random_utf8(rng, length(rng));
    // Checks the generator first; with ill-formed input the checks below would say nothing about
    // the cuts.
    ASSERT_TRUE(is_well_formed_utf8(text));
    const std::string name = span_from_audit_entry(entry(text), "p", 0).name;
    EXPECT_TRUE(is_well_formed_utf8(name)) << text;
    // Either the text appears whole in the name or it was over the limit, so short texts must not
    // be shortened.
    EXPECT_TRUE(name.find(text) != std::string::npos || text.size() > kSpanTargetBytes);
    EXPECT_LE(name.size(), std::string_view("Stored memory: ").size() + kSpanTargetBytes);

    // A new kernel each round keeps this round's entry the only one, so warning 0 below belongs to
    // it.
    Kernel kernel;
    // The random text stands in the place of the agent pid, to reach the cut made on pids. The
    // Skipped outcome is what produces the warning read below; without one, at(0) would throw.
    kernel.commit(kernel.prepare_audit(KernelOperation::MemWrite, text, std::nullopt,
                                       AuditOutcome::Skipped, std::nullopt, std::nullopt,
                                       std::nullopt),
                  0);
    // Four copies take the answer past the 120-byte preview limit in many rounds, so the preview
    // cut is reached as well.
    PipelineResult result = build_pipeline_result(kernel, text + text + text + text, "pipe:a", 1, {}, 0);
    EXPECT_TRUE(is_well_formed_utf8(result.warnings.at(0))) << text;
    EXPECT_TRUE(is_well_formed_utf8(render_result_display(result))) << text;
  }
}

class BuildTraceTest : public ::testing::Test, public ResultKernelFixture {
 protected:
  // The trace of the kernel's log as it stands.
  Trace trace(std::string pipeline, const std::string& pipeline_id,
              const std::vector<std::string>& actor_labels,
              const std::vector<std::string>& compliance, uint64_t duration_ms) {
    // Snapshot and trust are both taken at the moment of the call. A trace does not follow later
    // entries, so a test that logs more has to call this again.
    return build_trace(kernel.audit_log().snapshot(), std::move(pipeline), pipeline_id,
                       actor_labels, compliance, duration_ms, compute_trust(kernel));
  }
};

TEST_F(BuildTraceTest, EmptyLogWithoutActors) {
  const Trace t = trace("p", "pipe:p", {}, {}, 5);
  EXPECT_TRUE(t.spans.empty());
  EXPECT_EQ(t.span_count, 0u);
  EXPECT_EQ(t.tool_calls, 0u);
  EXPECT_EQ(t.memory_ops, 0u);
  EXPECT_EQ(t.authorization, "0 authorized, 0 denied, 0 pending");
  EXPECT_EQ(t.status, StepStatus::Ok);
  EXPECT_TRUE(t.steps.empty());
  // Without actors the summary uses a different sentence, with the pipeline name in place of the
  // chain of actors. An empty log has trust 0 and grade N/A, yet its status is Ok.
  EXPECT_EQ(t.summary, "Pipeline 'p' completed in 5ms with trust 0/100 (N/A)");
}

TEST_F(BuildTraceTest, StepsShareTheDurationRoundedDown) {
  // 1000 ms over three actors gives 333 each; the steps add up to 999, so their sum can fall short
  // of the duration in the summary.
  const Trace t = trace("p", "pipe:p", {"actor_0", "actor_1", "actor_2"}, {"soc2"}, 1000);
  ASSERT_EQ(t.steps.size(), 3u);
  EXPECT_EQ(t.actors, 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(t.steps[i].step, i + 1);
    EXPECT_EQ(t.steps[i].duration_ms, 333u);
    EXPECT_EQ(t.steps[i].authorization, "all allowed");
    EXPECT_TRUE(t.steps[i].tools_used.empty());
  }
  EXPECT_EQ(t.steps[1].action, "Agent 'actor_1' processed input");
  EXPECT_EQ(t.compliance, std::vector<std::string>{"soc2"});
  EXPECT_EQ(t.summary,
            "actor_0 \u2192 actor_1 \u2192 actor_2 ran in 1000ms. Trust: 0/100 (N/A). "
            "0 authorized, 0 denied, 0 pending");
}

TEST_F(BuildTraceTest, CountsAndStatusFollowTheLog) {
  log(KernelOperation::MemWrite, AuditOutcome::Success);
  log(KernelOperation::MemRead, AuditOutcome::Failed);
  log(KernelOperation::ToolDispatch, AuditOutcome::Skipped);
  log(KernelOperation::McpInvokeTool, AuditOutcome::Pending);
  // Memory and tool counts go by operation whatever the outcome, so the failed read and the
  // skipped tool call are included. Authorization goes by outcome: skipped and pending both count
  // as pending, and the failed read is in none of the three, which is why they add up to 3 of 4
  // entries.
  Trace t = trace("p", "pipe:p", {}, {}, 0);
  EXPECT_EQ(t.span_count, 4u);
  EXPECT_EQ(t.memory_ops, 2u);
  EXPECT_EQ(t.tool_calls, 2u);
  EXPECT_EQ(t.authorization, "1 authorized, 0 denied, 2 pending");
  EXPECT_EQ(t.status, StepStatus::Ok);  // a failed entry alone leaves it Ok
  EXPECT_EQ(t.spans[3].span_id, "span_0003");

  // One denied entry is enough to change the status of the whole trace.
  log(KernelOperation::AccessGrant, AuditOutcome::Denied);
  t = trace("p", "pipe:p", {}, {}, 0);
  EXPECT_EQ(t.status, StepStatus::Denied);
  EXPECT_EQ(t.authorization, "1 authorized, 1 denied, 2 pending");
}

TEST_F(BuildTraceTest, AgentRunSpansNameTheirTargets) {
  const std::string pid = add_agent();
  const std::string cid = write(pid, "hi");
  const Trace t = trace("a", "pipe:a", {"actor_0"}, {}, 0);
  // Stops the test here if a call was not logged, before the spans are indexed.
  ASSERT_EQ(t.spans.size(), 3u);
  EXPECT_EQ(t.spans[0].name, "Registered agent: pid:000001");
  EXPECT_EQ(t.spans[0].cid_label, "agent");
  EXPECT_EQ(t.spans[1].name, "Started agent: pid:000001");
  // The CID is known only at run time, so the expected cut is derived from it: 8 bytes, dots, 4
  // bytes. If the write returned no CID, size() - 4 would wrap around and substr would throw.
  EXPECT_EQ(t.spans[2].name,
            "Stored memory: " + cid.substr(0, 8) + "..." + cid.substr(cid.size() - 4));
  EXPECT_EQ(t.spans[2].cid_label, "memory");
  // The fixture's clock supplies this time. It is the 1700000000000 ms case of the time table
  // above.
  EXPECT_EQ(t.spans[0].start_time, "2023-11-14T22:13:20+00:00");
}

}  // namespace
}  // namespace qel
