/*
 * Tests the process's interrupt check: what is answered with none installed, with one installed
 * and after its removal. A counting function stands in as the check, its answer set by the test
 * and its runs counted, and the fixture resets both and uninstalls it.
 */
#include "core/interrupt/interrupt_check.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/interrupt/interrupted.h"

namespace qel {
namespace {

int checks_run = 0;
bool answer = false;

bool counting_check() noexcept {
  ++checks_run;
  return answer;
}

class InterruptCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    checks_run = 0;
    answer = false;
  }
  void TearDown() override { set_interrupt_check(nullptr); }
};

TEST_F(InterruptCheckTest, NothingIsInterruptedWithoutACheck) {
  EXPECT_FALSE(interrupt_requested());
  EXPECT_NO_THROW(throw_if_interrupted());
}

TEST_F(InterruptCheckTest, TheInstalledCheckDecides) {
  set_interrupt_check(&counting_check);
  EXPECT_FALSE(interrupt_requested());
  EXPECT_NO_THROW(throw_if_interrupted());
  answer = true;
  EXPECT_TRUE(interrupt_requested());
  EXPECT_THROW(throw_if_interrupted(), Interrupted);
  // Two calls of interrupt_requested and two of throw_if_interrupted, each asking exactly once.
  EXPECT_EQ(checks_run, 4);
}

TEST_F(InterruptCheckTest, RemovingTheCheckStopsAsking) {
  set_interrupt_check(&counting_check);
  answer = true;
  // The answer is already true here, so a check that was still consulted would show in both
  // expectations.
  set_interrupt_check(nullptr);
  EXPECT_FALSE(interrupt_requested());
  EXPECT_EQ(checks_run, 0);
}

TEST_F(InterruptCheckTest, InterruptedIsNoRuntimeError) {
  // Code that turns runtime errors into error texts must let it through.
  bool passed_runtime_handler = false;
  try {
    try {
      // If Interrupted derived from std::runtime_error, the inner handler would swallow it and the
      // flag would stay false.
      throw Interrupted();
    } catch (const std::runtime_error&) {
    }
  } catch (const Interrupted& stop) {
    passed_runtime_handler = true;
    EXPECT_STREQ(stop.what(), "operation interrupted");
  }
  EXPECT_TRUE(passed_runtime_handler);
}

}  // namespace
}  // namespace qel
