// Cognition benchmarks, each against a floor measured in the same run:
//   judgment_report on a full 100,000-entry audit log / a bare loop reading
//   each entry's operation, outcome and timestamp (goal: within 2x)
//   verify_claims with a quote of 65,535 'a' and a 'b' over 2 MiB of 'a' /
//   the same over 1 MiB (goal: within 2.2x, that is linear)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "core/kernel/kernel_request.h"
#include "core/kernel/syscall_payloads.h"
#include "engine/binding/judgment_report.h"
#include "engine/claims/claim.h"
#include "ratio_reporter.h"

namespace qel {
namespace {

// A kernel whose live audit log is full: one started agent and its writes.
const Kernel& full_kernel() {
  static Kernel* kernel = [] {
    auto* k = new Kernel();
    const std::string pid =
        *send_request(*k, KernelOperation::AgentRegister,
                      payload::AgentRegister{"bench", "ns:bench", {}, {}, {}}, "system", {})
             .value.as_agent_pid();
    send_request(*k, KernelOperation::AgentStart, {}, pid, {});
    while (k->audit_log().size() < k->audit_cap() && k->archived_count() == 0) {
      const std::string text = std::to_string(k->audit_log().size());
      send_request(*k, KernelOperation::MemWrite,
                   payload::MemWrite{MemPacket::create(PacketType::Input,
                                                       JsonValue{{"text", text}}, Cid(), "u",
                                                       "p", Source{SourceKind::User, "u"}, 0)},
                   pid, {});
    }
    std::printf("audit log: %zu entries\n", k->audit_log().size());
    return k;
  }();
  return *kernel;
}

void BM_JudgmentFullLog(benchmark::State& state) {
  const Kernel& kernel = full_kernel();
  const JudgmentProfile profile;
  for (auto _ : state) benchmark::DoNotOptimize(judgment_report(kernel, nullptr, profile));
}
BENCHMARK(BM_JudgmentFullLog);

void BM_AuditLogReadFloor(benchmark::State& state) {
  const Kernel& kernel = full_kernel();
  for (auto _ : state) {
    uint64_t ops = 0, outcomes = 0;
    int64_t last = 0;
    const AuditLog& log = kernel.audit_log();
    for (std::size_t i = 0; i < log.size(); ++i) {
      ops += static_cast<uint64_t>(log.operation_at(i));
      outcomes += static_cast<uint64_t>(log.outcome_at(i));
      last = std::max(last, log.timestamp_at(i));
    }
    benchmark::DoNotOptimize(ops);
    benchmark::DoNotOptimize(outcomes);
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_AuditLogReadFloor);

void BM_VerifyLongQuote(benchmark::State& state) {
  Claim claim;
  claim.item = "x";
  claim.support = ClaimSupport::Explicit;
  claim.code = "C";
  claim.quote = std::string(65535, 'a') + "b";
  const std::vector<Claim> claims{claim};
  const std::string source(static_cast<std::size_t>(state.range(0)) << 20, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(verify_claims(claims, source, "cid"));
}
BENCHMARK(BM_VerifyLongQuote)->Arg(1)->Arg(2);

}  // namespace
}  // namespace qel

int main(int argc, char** argv) {
  return qel::run_with_ratios(argc, argv, {
      {"judgment_report, 100k entries / bare log loop",
       "BM_JudgmentFullLog",
       "BM_AuditLogReadFloor", 2.0},
      {"verify_claims, long quote: 2 MiB / 1 MiB source",
       "BM_VerifyLongQuote/2",
       "BM_VerifyLongQuote/1", 2.2},
  });
}
