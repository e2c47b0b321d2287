// Kernel benchmarks. Each comparison runs its floor in the same process and
// prints the ratio at the end:
//   MemWrite dispatch (identifier included) / compute_cid of the same packet
//   MemWrite with a full audit log / MemWrite with an empty one
//   MemRead by identifier among 1M packets / among 1k packets
// QEL_BENCH_KERNEL_PACKETS overrides the large packet count (default 1M,
// which takes a few GB of memory).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "core/kernel/kernel.h"
#include "core/kernel/syscall_payloads.h"
#include "core/records/memory/record_cid.h"
#include "ratio_reporter.h"

namespace qel {
namespace {

MemPacket sample_packet(uint64_t n) {
  MemPacket p = MemPacket::create(
      PacketType::Input, JsonValue{{"text", "benchmark packet " + std::to_string(n)}},
      Cid(), "subject", "pipeline", Source{SourceKind::User, "user"}, 0);
  p.index.packet_cid = Cid();
  return p;
}

SyscallResult run(Kernel& kernel, const std::string& pid, KernelOperation op,
                  SyscallPayload payload) {
  SyscallRequest request;
  request.operation = op;
  request.payload = std::move(payload);
  request.agent_pid = pid;
  return kernel.dispatch(std::move(request));
}

std::string active_agent(Kernel& kernel) {
  const std::string pid = *run(kernel, "", KernelOperation::AgentRegister,
                               payload::AgentRegister{"bench", "ns:bench", {}, {}, {}})
                               .value.as_agent_pid();
  run(kernel, pid, KernelOperation::AgentStart, {});
  return pid;
}

void BM_ComputeCidFloor(benchmark::State& state) {
  MemPacket p = sample_packet(1);
  p.namespace_ = "ns:bench";
  uint64_t n = 0;
  for (auto _ : state) {
    p.index.ts = static_cast<int64_t>(++n);
    benchmark::DoNotOptimize(compute_cid(p));
  }
}
BENCHMARK(BM_ComputeCidFloor);

// Writes distinct packets, built beforehand, into a kernel whose audit log
// already holds `prefill` entries.
constexpr int64_t kWrites = 100000;

void mem_write_loop(benchmark::State& state, uint64_t prefill) {
  Kernel kernel;
  const std::string pid = active_agent(kernel);
  while (kernel.audit_log().size() < prefill)
    run(kernel, pid, KernelOperation::AccessCheck,
        payload::AccessCheck{"ns:bench", "read"});
  std::vector<SyscallRequest> requests;
  requests.reserve(kWrites);
  for (int64_t i = 0; i < kWrites; ++i) {
    SyscallRequest request;
    request.operation = KernelOperation::MemWrite;
    request.payload = payload::MemWrite{sample_packet(static_cast<uint64_t>(i))};
    request.agent_pid = pid;
    requests.push_back(std::move(request));
  }
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(kernel.dispatch(std::move(requests[i++])));
}

void BM_MemWriteEmptyLog(benchmark::State& state) { mem_write_loop(state, 0); }
BENCHMARK(BM_MemWriteEmptyLog)->Iterations(kWrites);

void BM_MemWriteFullLog(benchmark::State& state) {
  mem_write_loop(state, Kernel::kDefaultAuditCap);
}
BENCHMARK(BM_MemWriteFullLog)->Iterations(kWrites);

void mem_read_loop(benchmark::State& state, uint64_t packets) {
  Kernel kernel;
  const std::string pid = active_agent(kernel);
  std::vector<Cid> cids;
  cids.reserve(packets);
  const MemPacket base = sample_packet(1);
  for (uint64_t i = 0; i < packets; ++i) {
    MemPacket p = base;
    p.content.payload["n"] = i;
    cids.push_back(*run(kernel, pid, KernelOperation::MemWrite,
                        payload::MemWrite{std::move(p)})
                        .value.as_cid());
  }
  uint64_t i = 0;
  for (auto _ : state) {
    const Cid& cid = cids[(i++ * 7919) % cids.size()];
    benchmark::DoNotOptimize(
        run(kernel, pid, KernelOperation::MemRead, payload::MemRead{cid}));
  }
}

uint64_t large_packet_count() {
  if (const char* env = std::getenv("QEL_BENCH_KERNEL_PACKETS")) {
    const uint64_t n = std::strtoull(env, nullptr, 10);
    if (n > 0) return n;
  }
  return 1000000;
}

void BM_MemReadSmallStore(benchmark::State& state) { mem_read_loop(state, 1000); }
BENCHMARK(BM_MemReadSmallStore);

void BM_MemReadLargeStore(benchmark::State& state) {
  mem_read_loop(state, large_packet_count());
}
BENCHMARK(BM_MemReadLargeStore)->Iterations(200000);

}  // namespace
}  // namespace qel

int main(int argc, char** argv) {
  return qel::run_with_ratios(argc, argv, {
      {"MemWrite dispatch / compute_cid",
       "BM_MemWriteEmptyLog/iterations:100000",
       "BM_ComputeCidFloor", 2.0},
      {"MemWrite at a full log / an empty log",
       "BM_MemWriteFullLog/iterations:100000",
       "BM_MemWriteEmptyLog/iterations:100000", 1.2},
      {"MemRead among 1M packets / among 1k",
       "BM_MemReadLargeStore/iterations:200000",
       "BM_MemReadSmallStore", 1.0},
      {"LlmSchedule+LlmDequeue at 10k pending / at 10",
       "BM_LlmScheduleDequeue/10000/iterations:100000",
       "BM_LlmScheduleDequeue/10/iterations:100000", 1.5},
  });
}
