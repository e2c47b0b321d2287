/*
 * Checks the text that render_result_display makes of a PipelineResult, down to its blank lines,
 * badges and separators. Some results come from build_pipeline_result over a kernel log that the
 * fixture filled first, so their counts follow from the logged calls. Others come from plain(),
 * where hand-set fields single out one layout rule at a time. Events and run failures are added to
 * a finished result, after which it is rendered again.
 */
#include "engine/results/result_display.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/results/result_events_test_access.h"
#include "engine/results/result_kernel_fixture.h"
#include "engine/results/result_renderings.h"

namespace qel {
namespace {

// Closes each display that is compared whole. As a string_view it has to be turned into a
// std::string before it can be joined to the literals in front of it.
constexpr std::string_view kFooter =
    "\n  \u21B3 .dashboard() .explain() .security_view() .share() for more\n";

class ResultDisplayTest : public ::testing::Test, public ResultKernelFixture {
 protected:
  // A result with the kernel state left alone and its fields set by hand.
  PipelineResult plain(std::string text) {
    PipelineResult r;
    r.text = std::move(text);
    r.trust = 80;
    r.trust_grade = "B";
    r.actors = 1;
    // One step keeps the steps segment off the agent line; AgentLineSegments raises this to 2 to
    // make it appear.
    r.steps = 1;
    return r;
  }
  // The "  │ " lines of the display.
  static std::string text_lines(const std::string& display) {
    std::string lines;
    std::size_t at = 0;
    while ((at = display.find("  \u2502 ", at)) != std::string::npos) {
      const std::size_t end = display.find('\n', at);
      // The marker is 6 bytes long: two spaces, three bytes for U+2502 and one space. The "|" put
      // after each line lets a comparison tell an empty line from no line.
      lines += display.substr(at + 6, end - at - 6) + "|";
      at = end;
    }
    return lines;
  }
};

// Registering, starting and two writes make the 4 steps and 4 events; only the writes count as
// memories.
TEST_F(ResultDisplayTest, AgentRunDisplay) {
  const std::string pid = add_agent();
  write(pid, "hi");
  write(pid, "Hello!");
  const PipelineResult r = build_pipeline_result(kernel, "Hello!", "pipe:a", 1, {}, 42);
  EXPECT_EQ(render_result_display(r),
            "\n  \u2705 Agent complete \u2014 Trust: 80/100 (B) \U0001F535\n\n"
            "  \u2502 Hello!\n\n"
            "  1 agent \u00B7 42ms \u00B7 2 memories \u00B7 4 steps\n"
            "  \U0001F512 4/4 events verified \u00B7 zero-fake: \u2705\n" +
                std::string(kFooter));
}

TEST_F(ResultDisplayTest, FailedRunWithWarningsErrorsAndCompliance) {
  const std::string pid = add_agent();
  log(KernelOperation::MemRead, AuditOutcome::Denied, "nope", pid);
  // Logged without an error text, so the display falls back to "operation error", while the denied
  // read above shows its own "nope".
  log(KernelOperation::MemWrite, AuditOutcome::Failed, std::nullopt, pid);
  PipelineResult r = build_pipeline_result(kernel, "", "pipe:a", 1, {"hipaa", "gdpr"}, 3);
  // The log gives four kernel events; this fifth one of another origin turns the count into 4/5
  // and the zero-fake mark into a warning.
  ResultEventsTestAccess::add(r.events, ValueOrigin::Llm);
  EXPECT_EQ(render_result_display(r),
            "\n  \u274C Agent failed \u2014 Trust: 79/100 (B) \U0001F535\n\n\n"
            "  1 agent \u00B7 3ms \u00B7 4 steps\n"
            "  HIPAA \u2713  GDPR \u2713\n"
            "  \U0001F512 4/5 events verified \u00B7 zero-fake: \u26A0\uFE0F\n"
            "\n  \u26A0 Recalled memory DENIED for pid:000001 \u2014 nope\n"
            "\n  \u2717 Stored memory FAILED for pid:000001 \u2014 operation error\n" +
                std::string(kFooter));
}

TEST_F(ResultDisplayTest, FailedLlmCallsShowAsFailureWithTheirErrorLines) {
  const std::string pid = add_agent();
  write(pid, "hi");
  log(KernelOperation::MemWrite, AuditOutcome::Failed, std::nullopt, pid);
  PipelineResult r = build_pipeline_result(kernel, "[LLM error: LLM[openai]: no choices]",
                                           "pipe:a", 1, {}, 5);
  const std::string before = render_result_display(r);
  report_run_failures(r, {});
  EXPECT_EQ(render_result_display(r), before);  // nothing failed: unchanged

  // This failure is not in the audit log. Its line joins the error block after the logged write
  // failure, with no blank line between them.
  report_run_failures(r, {"LLM[openai]: no choices"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(render_result_display(r),
            "\n  \u274C Agent failed \u2014 Trust: 70/100 (B) \U0001F535\n\n"
            "  \u2502 [LLM error: LLM[openai]: no choices]\n\n"
            "  1 agent \u00B7 5ms \u00B7 1 memories \u00B7 4 steps\n"
            "  \U0001F512 4/4 events verified \u00B7 zero-fake: \u2705\n"
            "\n  \u2717 Stored memory FAILED for pid:000001 \u2014 operation error\n"
            "  \u2717 LLM[openai]: no choices\n" +
                std::string(kFooter));
  EXPECT_NE(result_to_llm(r).find("\n  \"status\": \"error\",\n"), std::string::npos)
      << result_to_llm(r);
}

// With no entries the agent line stops after the duration, and 0 of 0 events still earns the check
// mark, as none is unverified.
TEST_F(ResultDisplayTest, EmptyLogShowsZeroOfZeroVerified) {
  const PipelineResult r = build_pipeline_result(kernel, "x", "pipe:a", 1, {}, 0);
  const std::string d = render_result_display(r);
  EXPECT_NE(d.find("  1 agent \u00B7 0ms\n"), std::string::npos) << d;
  EXPECT_NE(d.find("\U0001F512 0/0 events verified \u00B7 zero-fake: \u2705\n"), std::string::npos);
  EXPECT_NE(d.find("\U0001F534"), std::string::npos);
}

TEST_F(ResultDisplayTest, BadgesByTrust) {
  // Both sides of each threshold are listed: 90, 70 and 50 are the lowest scores of their badges.
  // 101 is out of range and gets the lowest badge, not the highest.
  const std::pair<uint32_t, std::string_view> cases[] = {
      {100, "\U0001F6E1\uFE0F"}, {90, "\U0001F6E1\uFE0F"}, {89, "\U0001F535"}, {70, "\U0001F535"},
      {69, "\U0001F7E1"},        {50, "\U0001F7E1"},        {49, "\U0001F534"}, {0, "\U0001F534"},
      {101, "\U0001F534"}};
  for (const auto& [trust, badge] : cases) EXPECT_EQ(trust_badge(trust), badge) << trust;
}

TEST_F(ResultDisplayTest, AnswerLinesAndPreview) {
  const std::string a120(120, 'a');
  const std::string a121(121, 'a');
  // "é" over bytes 116 and 117: the cut backs off before it.
  const std::string accented = std::string(116, 'b') + "\u00e9" + std::string(10, 'c');
  // Text of up to 120 bytes stays whole. At 121 bytes it is cut to 117 plus the 3-byte ellipsis,
  // which is 120 again. A final newline opens no further line, and a lone carriage return does not
  // break one.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"one", "one|"},
      {"one\ntwo\n", "one|two|"},
      {"one\r\ntwo", "one|two|"},
      {"one\rtwo", "one\rtwo|"},
      {"a\n\nb", "a||b|"},
      {"\n", "|"},
      {a120, a120 + "|"},
      {a121, std::string(117, 'a') + "\u2026|"},
      {accented, std::string(116, 'b') + "\u2026|"},
  };
  for (const auto& [text, lines] : cases)
    EXPECT_EQ(text_lines(render_result_display(plain(text))), lines) << text;
  // Empty text yields no marked line at all, but the blank lines around its place remain.
  EXPECT_NE(render_result_display(plain("")).find("(B) \U0001F535\n\n\n  1 agent"),
            std::string::npos);
}

TEST_F(ResultDisplayTest, AgentLineSegments) {
  PipelineResult r = plain("x");
  EXPECT_NE(render_result_display(r).find("  1 agent \u00B7 0ms\n"), std::string::npos);
  r.recalled = 1;
  r.steps = 2;
  EXPECT_NE(render_result_display(r).find("  1 agent \u00B7 0ms \u00B7 1 memories \u00B7 2 steps\n"),
            std::string::npos);
}

TEST_F(ResultDisplayTest, ComplianceInRootLocaleUpperCase) {
  PipelineResult r = plain("x");
  // The sharp s grows into two letters and the accented letters change too, so byte-wise ASCII
  // upper-casing would fail here.
  r.compliance = {"stra\u00dfe", "soc2", "\u00e9t\u00e9"};
  EXPECT_NE(render_result_display(r).find("\n  STRASSE \u2713  SOC2 \u2713  \u00c9T\u00c9 \u2713\n"),
            std::string::npos);
}

}  // namespace
}  // namespace qel
