// Kernel store costs: put and get of one packet in both stores, and audit
// time ranges that select 1000 entries from tables of 10k and 100k entries.
// A range's cost should follow the size of its result, not of the table:
// the closing lines print the 100k/10k ratio (goal: near 1) and the range
// against the floor of decoding the same 1000 entries from JSON alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/schema/json_codec.h"
#include "ratio_reporter.h"
#include "core/store/in_memory_kernel_store.h"
#include "core/store/store_keys.h"
#include "engine/store/disk_kernel_store.h"

namespace {

using qel::DiskKernelStore;
using qel::InMemoryKernelStore;
using qel::KernelAuditEntry;
using qel::MemPacket;

constexpr int64_t kSelected = 1000;
constexpr int64_t kFirstTs = 1700000000000;

// A directory for the benchmark's files, removed at exit.
const std::filesystem::path& scratch_dir() {
  static const struct Dir {
    std::filesystem::path path;
    Dir() {
      std::string pattern = "/tmp/qel-bench-store-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      path = pattern;
    }
    ~Dir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } dir;
  return dir.path;
}

MemPacket packet(uint32_t n) {
  std::vector<uint8_t> digest(32, 0);
  for (int i = 0; i < 4; ++i) digest[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
  const qel::Cid cid = qel::Cid::new_v1(0x71, qel::Multihash::wrap(0x12, digest));
  MemPacket p = MemPacket::create(
      qel::PacketType::Input, qel::JsonValue{{"text", "the quick brown fox"}}, cid,
      "user:ada", "pipe:main", qel::Source{qel::SourceKind::User, "user:ada"},
      kFirstTs + n);
  p.namespace_ = "ns:bench";
  return p;
}

KernelAuditEntry audit(int64_t n) {
  KernelAuditEntry e;
  e.audit_id = "audit:" + std::to_string(100000000 + n).substr(1);
  e.timestamp = kFirstTs + n;
  e.operation = qel::KernelOperation::MemWrite;
  e.agent_pid = "pid:" + std::to_string(n % 50);
  e.target = "ns:bench";
  e.duration_us = 42;
  return e;
}

DiskKernelStore open_disk(const std::string& name) {
  auto store = DiskKernelStore::open((scratch_dir() / name).string());
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().to_string().c_str());
    std::abort();
  }
  return std::move(store).value();
}

// A store file holding `entries` audit entries, written in one transaction
// straight into the file's audit table (one commit per append would take
// minutes); the rows have exactly the form append_audit writes.
DiskKernelStore& disk_with_audit(int64_t entries) {
  static std::map<int64_t, std::unique_ptr<DiskKernelStore>> stores;
  auto& slot = stores[entries];
  if (slot) return *slot;
  const std::string name = "audit-" + std::to_string(entries) + ".qeldb";
  { DiskKernelStore created = open_disk(name); }
  sqlite3* db = nullptr;
  sqlite3_open((scratch_dir() / name).c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO audit (k, v, ts, pid) VALUES (?, ?, ?, ?)", -1,
                     &insert, nullptr);
  for (int64_t n = 0; n < entries; ++n) {
    const KernelAuditEntry e = audit(n);
    const std::string key = qel::audit_key(e.timestamp, e.audit_id);
    const std::string value = qel::to_json(e);
    sqlite3_bind_blob(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, e.timestamp);
    sqlite3_bind_blob(insert, 4, e.agent_pid.data(), static_cast<int>(e.agent_pid.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  slot = std::make_unique<DiskKernelStore>(open_disk(name));
  return *slot;
}

// The range that selects kSelected entries from the middle of the table.
std::pair<int64_t, int64_t> middle_range(int64_t entries) {
  const int64_t from = kFirstTs + entries / 2;
  return {from, from + kSelected - 1};
}

void BM_MemoryPutPacket(benchmark::State& state) {
  InMemoryKernelStore store;
  uint32_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(store.put_packet(packet(n++ % 4096)));
}
BENCHMARK(BM_MemoryPutPacket);

void BM_MemoryGetPacket(benchmark::State& state) {
  InMemoryKernelStore store;
  const MemPacket p = packet(7);
  (void)store.put_packet(p);
  for (auto _ : state) benchmark::DoNotOptimize(store.get_packet(p.index.packet_cid));
}
BENCHMARK(BM_MemoryGetPacket);

// Every put is one synced transaction.
void BM_DiskPutPacket(benchmark::State& state) {
  DiskKernelStore store = open_disk("put.qeldb");
  uint32_t n = 0;
  for (auto _ : state) {
    auto put = store.put_packet(packet(n++ % 4096));
    if (!put) state.SkipWithError(put.error().message().c_str());
  }
}
BENCHMARK(BM_DiskPutPacket)->UseRealTime();

void BM_DiskGetPacket(benchmark::State& state) {
  DiskKernelStore store = open_disk("get.qeldb");
  const MemPacket p = packet(7);
  (void)store.put_packet(p);
  for (auto _ : state) {
    auto got = store.get_packet(p.index.packet_cid);
    if (!got || !got.value()) state.SkipWithError("packet missing");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_DiskGetPacket);

// The floor: decoding the JSON of the entries a range returns.
void BM_DecodeSelectedAudit(benchmark::State& state) {
  std::vector<std::string> values;
  for (int64_t n = 0; n < kSelected; ++n) values.push_back(qel::to_json(audit(n)));
  for (auto _ : state) {
    for (const auto& v : values)
      benchmark::DoNotOptimize(qel::from_json<KernelAuditEntry>(std::string_view(v)));
  }
}
BENCHMARK(BM_DecodeSelectedAudit);

void BM_DiskAuditRange(benchmark::State& state) {
  const int64_t entries = state.range(0);
  DiskKernelStore& store = disk_with_audit(entries);
  const auto [from, to] = middle_range(entries);
  for (auto _ : state) {
    auto found = store.list_audit_range(from, to);
    if (!found || found.value().size() != static_cast<size_t>(kSelected))
      state.SkipWithError("wrong range result");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DiskAuditRange)->Arg(10000)->Arg(100000);

void BM_MemoryAuditRange(benchmark::State& state) {
  const int64_t entries = state.range(0);
  InMemoryKernelStore store;
  for (int64_t n = 0; n < entries; ++n) (void)store.append_audit(audit(n));
  const auto [from, to] = middle_range(entries);
  for (auto _ : state) benchmark::DoNotOptimize(store.list_audit_range(from, to));
}
BENCHMARK(BM_MemoryAuditRange)->Arg(100000);

}  // namespace

int main(int argc, char** argv) {
  return qel::run_with_ratios(
      argc, argv,
      {{"audit range, 100k table / 10k table", "BM_DiskAuditRange/100000",
        "BM_DiskAuditRange/10000", 1.0},
       {"audit range over 100k / decoding its 1000 entries", "BM_DiskAuditRange/100000",
        "BM_DecodeSelectedAudit", 0.0}});
}
