// Kernel benchmarks. Each comparison runs its floor in the same process and
// prints the ratio at the end:
//   MemWrite dispatch (identifier included) / compute_cid of the same packet
//   MemRead dispatch / compute_cid of the same packet
//   MemWrite with a full audit log / MemWrite with an empty one
//   MemWrite among 1M packets / into an empty kernel
//   MemRead by identifier among 1M packets / among 1k packets
// and the heap and resident memory per stored packet at 1M packets (its
// audit entry and index entries included), with the heap that one entry
// moved to the audit archive takes.
// QEL_BENCH_KERNEL_PACKETS overrides the large packet count (default 1M,
// which takes a few GB of memory).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel/audit_archive.h"
#include "core/kernel/kernel.h"
#include "core/kernel/kernel_request.h"
#include "core/kernel/syscall_payloads.h"
#include "core/kernel/table_memory.h"
#include "core/records/memory/record_cid.h"
#include "ratio_reporter.h"

namespace qel {
namespace {

// A packet whose text is 60 bytes long, numbered `n`.
MemPacket sample_packet(uint64_t n) {
  std::string text = "benchmark packet " + std::to_string(n) + " ";
  text.resize(60, 'x');
  MemPacket p = MemPacket::create(
      PacketType::Input, JsonValue{{"text", std::move(text)}},
      Cid(), "subject", "pipeline", Source{SourceKind::User, "user"}, 0);
  p.index.packet_cid = Cid();
  return p;
}

SyscallResult run(Kernel& kernel, const std::string& pid, KernelOperation op,
                  SyscallPayload payload) {
  return send_request(kernel, op, std::move(payload), pid);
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

uint64_t large_packet_count();

// Fills `kernel` with `count` distinct packets written by `pid`; returns
// their identifiers.
std::vector<Cid> fill(Kernel& kernel, const std::string& pid, uint64_t count) {
  std::vector<Cid> cids;
  cids.reserve(count);
  const MemPacket base = sample_packet(1);
  for (uint64_t i = 0; i < count; ++i) {
    MemPacket p = base;
    p.content.payload["n"] = i;
    cids.push_back(*run(kernel, pid, KernelOperation::MemWrite,
                        payload::MemWrite{std::move(p)})
                        .value.as_cid());
  }
  return cids;
}

void mem_write_loop(benchmark::State& state, uint64_t prefill,
                    uint64_t packets = 0) {
  Kernel kernel;
  const std::string pid = active_agent(kernel);
  while (kernel.audit_log().size() < prefill)
    run(kernel, pid, KernelOperation::AccessCheck,
        payload::AccessCheck{"ns:bench", "read"});
  fill(kernel, pid, packets);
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

void BM_MemWriteLargeStore(benchmark::State& state) {
  mem_write_loop(state, 0, large_packet_count());
}
BENCHMARK(BM_MemWriteLargeStore)->Iterations(kWrites);

// Memory per packet of the large read benchmark's kernel.
double g_heap_per_packet = 0;
double g_resident_per_packet = 0;
// Heap per entry of the audit archive, for entries like those that kernel
// moved out of its log.
double g_archive_per_entry = 0;

double resident_bytes() {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%*s %ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return static_cast<double>(pages) * 4096.0;
}

// How many reads the read loops take turns over.
constexpr uint64_t kReadOrder = 200000;

void mem_read_loop(benchmark::State& state, uint64_t packets,
                   bool measure_memory = false) {
  malloc_trim(0);
  // The heap counts the kernel's large tables too, which are mapped apart
  // from the allocator.
  const auto heap_bytes = [] {
    return static_cast<double>(mallinfo2().uordblks + TableMemory::mapped_bytes());
  };
  const double heap_before = heap_bytes();
  const double resident_before = resident_bytes();
  Kernel kernel;
  const std::string pid = active_agent(kernel);
  const std::vector<Cid> cids = fill(kernel, pid, packets);
  if (measure_memory) {
    const double n = static_cast<double>(packets);
    // The identifiers the benchmark keeps are not the kernel's.
    const double ours = static_cast<double>(cids.capacity() * sizeof(Cid));
    g_heap_per_packet = (heap_bytes() - heap_before - ours) / n;
    g_resident_per_packet = (resident_bytes() - resident_before - ours) / n;

    const double archive_before = static_cast<double>(mallinfo2().uordblks);
    AuditArchive archive;
    for (const KernelAuditEntry& entry : kernel.audit_log()) archive.push_back_own_hash(entry);
    g_archive_per_entry = (static_cast<double>(mallinfo2().uordblks) - archive_before) /
                          static_cast<double>(archive.size());
  }
  // The identifiers to read, in the order they are read: the kernel looks
  // each one up at random, while the benchmark's own list is read front to
  // back and its misses are not counted against the kernel.
  std::vector<Cid> order;
  order.reserve(std::min<uint64_t>(packets, kReadOrder));
  for (uint64_t i = 0; i < std::min<uint64_t>(packets, kReadOrder); ++i)
    order.push_back(cids[(i * 7919) % cids.size()]);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        run(kernel, pid, KernelOperation::MemRead, payload::MemRead{order[i]}));
    if (++i == order.size()) i = 0;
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
  mem_read_loop(state, large_packet_count(), true);
}
BENCHMARK(BM_MemReadLargeStore)->Iterations(200000);

}  // namespace
}  // namespace qel

int main(int argc, char** argv) {
  const int status = qel::run_with_ratios(argc, argv, {
      {"MemWrite dispatch / compute_cid",
       "BM_MemWriteEmptyLog/iterations:100000",
       "BM_ComputeCidFloor", 2.0},
      {"MemRead dispatch / compute_cid",
       "BM_MemReadSmallStore", "BM_ComputeCidFloor", 1.0},
      {"MemWrite among 1M packets / into an empty kernel",
       "BM_MemWriteLargeStore/iterations:100000",
       "BM_MemWriteEmptyLog/iterations:100000", 1.2},
      {"MemWrite at a full log / an empty log",
       "BM_MemWriteFullLog/iterations:100000",
       "BM_MemWriteEmptyLog/iterations:100000", 1.2},
      {"MemRead among 1M packets / among 1k",
       "BM_MemReadLargeStore/iterations:200000",
       "BM_MemReadSmallStore", 1.2},
      {"LlmSchedule+LlmDequeue at 10k pending / at 10",
       "BM_LlmScheduleDequeue/10000/iterations:100000",
       "BM_LlmScheduleDequeue/10/iterations:100000", 1.5},
  });
  if (qel::g_heap_per_packet > 0)
    std::printf("%-48s %6.0f B heap, %6.0f B resident  (goal: at most 1024 B)\n",
                "memory per packet at the large packet count", qel::g_heap_per_packet,
                qel::g_resident_per_packet);
  if (qel::g_archive_per_entry > 0)
    std::printf("%-48s %6.0f B heap\n", "audit archive per archived entry",
                qel::g_archive_per_entry);
  return status;
}
