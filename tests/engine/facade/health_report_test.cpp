/*
 * Checks what engine_kernel_health derives from the agents' quotas and use and from the length of
 * the audit log. Memory pressure is the sum of used packets over the sum of quotas, while warnings
 * judge each agent against its own quota. The tests approach the limits from both sides, first
 * with real writes, then with forced use counts and a filled log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sync/shared_handle_test_access.h"
#include "engine/facade/health_report.h"
#include "facade_fixture.h"

namespace qel {
namespace {

using HealthReportTest = FacadeFixture;

// With no agents the sum of quotas is zero, and the report must still equal a default one.
TEST_F(HealthReportTest, FreshKernelIsHealthy) {
  EXPECT_EQ(engine_kernel_health(handle), KernelHealth{});
}

// The limit is strict: 90 of 100 packets gives exactly 0.9 and no warning, while the 91st write
// gives 0.91 and a warning.
TEST_F(HealthReportTest, WarnsAboveNinetyPercentOfAQuotaSetByMemAlloc) {
  const std::string pid = add_active("a", "ns:a");
  ASSERT_EQ(call(pid, KernelOperation::MemAlloc, payload::MemAlloc{100, 0, 0, {}}).outcome,
            AuditOutcome::Success);
  for (int i = 0; i < 90; ++i) stored(pid, "p" + std::to_string(i));
  KernelHealth at90 = engine_kernel_health(handle);
  EXPECT_TRUE(at90.healthy);
  EXPECT_TRUE(at90.warnings.empty());
  EXPECT_DOUBLE_EQ(at90.memory_pressure, 0.9);

  stored(pid, "p90");
  KernelHealth at91 = engine_kernel_health(handle);
  EXPECT_FALSE(at91.healthy);
  EXPECT_EQ(at91.warnings,
            std::vector<std::string>{"Agent " + pid + " at 91% memory capacity"});
  EXPECT_EQ(at91.total_packets, 91u);
  EXPECT_EQ(at91.total_agents, 1u);
  EXPECT_EQ(at91.total_audit_entries, log_size());
}

TEST_F(HealthReportTest, PressureAndWarningsOverSeveralAgents) {
  struct Region {
    uint64_t quota;
    uint64_t used;
  };
  struct Case {
    std::vector<Region> regions;
    double pressure;
    std::vector<std::string> percents;  // one per warning, agents by pid
  };
  // A zero quota never warns, yet its use still counts in the sum: 1000 + 10 packets over a total
  // quota of 10 give a pressure of 101, so pressure is not capped at 1.
  const Case cases[] = {
      {{{100, 50}, {300, 100}}, 0.375, {}},
      {{{0, 1000}, {0, 5}}, 0.0, {}},
      {{{0, 1000}, {10, 10}}, 1010.0 / 10.0, {"100"}},
      {{{100, 91}, {100, 90}, {100, 200}}, 381.0 / 300.0, {"91", "200"}},
      // Halves round to the even neighbour: 181/2 = 90.5 and 183/2 = 91.5.
      {{{200, 181}, {200, 183}}, 364.0 / 400.0, {"90", "92"}},
      {{{1000, 999}}, 0.999, {"100"}},
  };
  for (const Case& c : cases) {
    // A new kernel for each case keeps the agents of earlier cases out of the sums.
    handle = KernelHandle::make(clock);
    std::vector<std::string> pids;
    for (const Region& r : c.regions) {
      pids.push_back(add_active("x", "ns:x"));
      ASSERT_EQ(call(pids.back(), KernelOperation::MemAlloc,
                     payload::MemAlloc{r.quota, 0, 0, {}})
                    .outcome,
                AuditOutcome::Success);
      // Set directly because a region at its quota refuses writes, so 200 packets of 100 could not
      // be reached by writing.
      agent(pids.back()).memory_region.used_packets = r.used;
    }
    std::vector<std::string> expected;
    std::size_t next = 0;
    for (std::size_t i = 0; i < c.regions.size(); ++i) {
      const Region& r = c.regions[i];
      // at() throws when a case lists too few percents; the check after the loop catches too many.
      if (r.quota != 0 && static_cast<double>(r.used) / static_cast<double>(r.quota) > 0.9)
        expected.push_back("Agent " + pids[i] + " at " + c.percents.at(next++) +
                           "% memory capacity");
    }
    ASSERT_EQ(next, c.percents.size());
    const KernelHealth health = engine_kernel_health(handle);
    EXPECT_DOUBLE_EQ(health.memory_pressure, c.pressure);
    EXPECT_EQ(health.warnings, expected);
    EXPECT_EQ(health.healthy, expected.empty());
  }
}

// The agent stays at 10 of 10 packets throughout, so the last check also fixes the order: its
// warning precedes the one about the log.
TEST_F(HealthReportTest, WarnsAboutTheAuditLogAboveNinetyThousandEntriesAfterAgents) {
  const std::string pid = add_active("a", "ns:a");
  ASSERT_EQ(call(pid, KernelOperation::MemAlloc, payload::MemAlloc{10, 0, 0, {}}).outcome,
            AuditOutcome::Success);
  agent(pid).memory_region.used_packets = 10;
  Kernel& kernel = unlocked(handle);
  // Appends a MemRead entry without doing a read, which is enough to grow the log.
  const auto log_read = [&] {
    kernel.commit(kernel.prepare_audit(KernelOperation::MemRead, pid, std::nullopt,
                                       AuditOutcome::Success, std::nullopt, std::nullopt,
                                       std::nullopt),
                  0);
  };
  while (kernel.audit_log().size() < kAuditWarnEntries) log_read();
  // Exactly kAuditWarnEntries entries do not warn yet; one more does.
  EXPECT_EQ(engine_kernel_health(handle).warnings,
            std::vector<std::string>{"Agent " + pid + " at 100% memory capacity"});
  log_read();
  const KernelHealth health = engine_kernel_health(handle);
  EXPECT_EQ(health.warnings,
            (std::vector<std::string>{"Agent " + pid + " at 100% memory capacity",
                                      "Audit log at 90001 entries (max 100K)"}));
  EXPECT_EQ(health.total_audit_entries, 90001u);
}

}  // namespace
}  // namespace qel
