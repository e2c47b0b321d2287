// A result's lines read for the first time with one allocation made while
// they are made failing: the first, the second and so on until the making
// needs fewer. The failed read throws; every read after it, through the
// result or through a copy made before, gives exactly the lines due, once
// each, whatever the making had put together before it failed.
#include "engine/results/result_lines.h"

#include <gtest/gtest.h>

#include <cstddef>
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

class ResultLinesAllocationTest : public ::testing::Test, public ResultKernelFixture {};

TEST_F(ResultLinesAllocationTest, AFailedFirstReadLeavesNoLineBehind) {
  for (const char* pid : {"pid:000001", "pid:000002", "pid:000003"})
    log(KernelOperation::MemWrite, AuditOutcome::Success, {}, pid);
  const auto snapshot = kernel.audit_log().snapshot();
  const Lines due = {"entry 0 by pid:000001 and the rest of its line",
                     "entry 1 by pid:000002 and the rest of its line",
                     "entry 2 by pid:000003 and the rest of its line",
                     "a line added to the result and read after them"};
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

}  // namespace
}  // namespace qel::testing
