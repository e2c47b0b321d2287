/*
 * Checks ResultLines, a list made of lines that a function derives from an audit log snapshot,
 * followed by lines pushed later, through its sizes, reads, copies and empty state.
 */
#include "engine/results/result_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/results/result_kernel_fixture.h"

namespace qel {
namespace {

using Lines = std::vector<std::string>;

// One line per entry of the log: its agent pid.
void pid_lines(const AuditLog& log, std::vector<std::string>& out) {
  // Appends exactly one line per entry, which is what lets two_entry_lines state the line count up
  // front.
  for (std::size_t i = 0; i < log.size(); ++i) out.emplace_back(log.agent_pid_at(i));
}

class ResultLinesTest : public ::testing::Test, public ResultKernelFixture {
 protected:
  ResultLines two_entry_lines() {
    log(KernelOperation::MemWrite, AuditOutcome::Success, {}, "pid:000001");
    log(KernelOperation::MemWrite, AuditOutcome::Success, {}, "pid:000002");
    // The 2 must equal the number of lines pid_lines appends for this snapshot; logging another
    // entry above means raising it as well.
    return ResultLines(kernel.audit_log().snapshot(), &pid_lines, 2);
  }
};

TEST_F(ResultLinesTest, EntryLinesComeFirstThenAddedOnes) {
  ResultLines lines = two_entry_lines();
  lines.push_back("added");
  // Asked before any line is read: two entry lines plus one pushed line.
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines, (Lines{"pid:000001", "pid:000002", "added"}));
  // A line added after a read is read too, after the others.
  lines.push_back("later");
  EXPECT_EQ(lines.back(), "later");
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.lines().size(), 4u);
}

TEST_F(ResultLinesTest, ACopyKeepsItsOwnAddedLines) {
  const ResultLines original = two_entry_lines();
  EXPECT_EQ(original[1], "pid:000002");  // made before the copy
  ResultLines copy = original;
  // Pushed after the original's lines were read, so a list shared between the two objects would
  // show up in the next comparison.
  copy.push_back("only in the copy");
  EXPECT_EQ(original, (Lines{"pid:000001", "pid:000002"}));
  EXPECT_EQ(copy, (Lines{"pid:000001", "pid:000002", "only in the copy"}));
}

TEST_F(ResultLinesTest, NoEntryLinesMakesNothing) {
  // Built with neither snapshot nor function, yet it must still compare, take pushed lines and
  // index them.
  ResultLines none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none, Lines{});
  none.push_back("x");
  EXPECT_EQ(none.at(0), "x");
}

}  // namespace
}  // namespace qel
