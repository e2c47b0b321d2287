// A result's lines read for the first time with one allocation made while
// they are made failing: the first, the second and so on until the making
// needs fewer. The failed read throws; every read after it, through the
// result or through a copy made before, gives exactly the lines due, once
// each, whatever the making had put together before it failed.
#include "engine/results/result_lines.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/results/result_kernel_fixture.h"
#include "support/allocation/failing_allocator.h"

namespace qel::testing {
namespace {

using Lines = std::vector<std::string>;

// One line per entry, too long to be kept inside its string: each line
// made is an allocation of its own.
void entry_lines(const AuditLog& log, std::vector<std::string>& out) {
  for (std::size_t i = 0; i < log.size(); ++i)
    out.push_back("entry " + std::to_string(i) + " by " + std::string(log.agent_pid_at(i)) +
                  " and the rest of its line");
}

class ResultLinesAllocationTest : public ::testing::Test, public ResultKernelFixture {
 protected:
  // A snapshot of a log of three entries, whose lines are `three_lines`.
  std::shared_ptr<const AuditLog> three_entries() {
    for (const char* pid : {"pid:000001", "pid:000002", "pid:000003"})
      log(KernelOperation::MemWrite, AuditOutcome::Success, {}, pid);
    return kernel.audit_log().snapshot();
  }
  const Lines three_lines = {"entry 0 by pid:000001 and the rest of its line",
                             "entry 1 by pid:000002 and the rest of its line",
                             "entry 2 by pid:000003 and the rest of its line"};
};

TEST_F(ResultLinesAllocationTest, AFailedFirstReadLeavesNoLineBehind) {
  const auto snapshot = three_entries();
  Lines due = three_lines;
  due.push_back("a line added to the result and read after them");
  bool made = false;
  for (long failing = 0; !made; ++failing) {
    ASSERT_LT(failing, 100) << "the lines were never made";
    SCOPED_TRACE("allocation " + std::to_string(failing) + " failed");
    ResultLines lines(snapshot, &entry_lines, 3);
    lines.push_back(due.back());
    const ResultLines copy = lines;  // shares the lines once made
    try {
      AllocationFailureScope failure(failing);
      static_cast<void>(lines.lines());
      made = allocation_failure_pending();  // the making needed fewer
    } catch (const std::bad_alloc&) {
    }
    for (int read = 0; read < 2; ++read) {
      EXPECT_EQ(lines.lines(), due);
      EXPECT_EQ(copy.lines(), due);
    }
    ASSERT_EQ(lines.size(), due.size());
  }
}

// A line added with one of its allocations failing, to lines read before
// (made) or not: the add throws and leaves the lines as they were, every
// count matching what a read gives; the same add then goes in.
TEST_F(ResultLinesAllocationTest, AFailedAddLeavesTheLinesAsTheyWere) {
  const auto snapshot = three_entries();
  const Lines& made = three_lines;
  const std::string added = "a line added to the result after they were read";
  for (const bool read_first : {true, false}) {
    bool went_in = false;
    for (long failing = 0; !went_in; ++failing) {
      ASSERT_LT(failing, 100) << "the line never went in";
      SCOPED_TRACE("allocation " + std::to_string(failing) + " failed" +
                   (read_first ? ", the lines read first" : ""));
      ResultLines lines(snapshot, &entry_lines, 3);
      if (read_first) {
        ASSERT_EQ(lines.lines(), made);
      }
      std::string line = added;
      try {
        AllocationFailureScope failure(failing);
        lines.push_back(std::move(line));
        went_in = true;
      } catch (const std::bad_alloc&) {
      }
      Lines due = made;
      if (went_in) due.push_back(added);
      ASSERT_EQ(lines.size(), due.size());
      ASSERT_EQ(lines.lines(), due);
      EXPECT_EQ(lines[lines.size() - 1], due.back());
      if (!went_in) {
        lines.push_back(added);
        due.push_back(added);
        EXPECT_EQ(lines.size(), due.size());
        EXPECT_EQ(lines.lines(), due);
      }
    }
  }
}

}  // namespace
}  // namespace qel::testing
