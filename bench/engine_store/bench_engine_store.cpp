// Folder costs at 1,000 and 100,000 entries: reading one entry (and making
// its text), and listing the 100 keys of one prefix. Both should follow the
// size of what they return, not of the folder: the closing lines print the
// 100k/1k ratios of the read and the listing (goal: within 2x).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "engine/engine_store/folder_value.h"
#include "engine/engine_store/in_memory_engine_store.h"
#include "ratio_reporter.h"

namespace {

using qel::InMemoryEngineStore;
using qel::JsonValue;

constexpr std::string_view kFolder = "agent:pid:000001/notes";

// Entry keys "key:{group:05}:{n:02}": groups of 100 keys that share the
// prefix "key:{group:05}:".
std::string entry_key(int64_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "key:%05lld:%02lld", static_cast<long long>(n / 100),
                static_cast<long long>(n % 100));
  return buffer;
}

std::string group_prefix(int64_t group) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "key:%05lld:", static_cast<long long>(group));
  return buffer;
}

// One store per size, filled once.
InMemoryEngineStore& store_with(int64_t entries) {
  static std::map<int64_t, std::unique_ptr<InMemoryEngineStore>> stores;
  auto& slot = stores[entries];
  if (!slot) {
    slot = std::make_unique<InMemoryEngineStore>();
    for (int64_t n = 0; n < entries; ++n) {
      (void)slot->folder_put(kFolder, entry_key(n), JsonValue{{"n", n}, {"text", "a note"}});
    }
  }
  return *slot;
}

void BM_FolderGet(benchmark::State& state) {
  const int64_t entries = state.range(0);
  InMemoryEngineStore& store = store_with(entries);
  int64_t n = 0;
  for (auto _ : state) {
    const std::string key = entry_key((n += 7919) % entries);
    bool found = false;
    const auto done = store.folder_read(kFolder, key, [&](const JsonValue* value) {
      benchmark::DoNotOptimize(value);
      found = value != nullptr;
    });
    if (!done.ok() || !found) state.SkipWithError("entry missing");
  }
}
BENCHMARK(BM_FolderGet)->Arg(1000)->Arg(100000);

// The same read made into the value's text, as the Python method returns
// it: the text is built from the value's nodes, wherever they lie.
void BM_FolderGetText(benchmark::State& state) {
  const int64_t entries = state.range(0);
  InMemoryEngineStore& store = store_with(entries);
  int64_t n = 0;
  for (auto _ : state) {
    const std::string key = entry_key((n += 7919) % entries);
    std::string text;
    const auto done = store.folder_read(kFolder, key, [&](const JsonValue* value) {
      if (value != nullptr) text = qel::folder_value_text(*value);
    });
    if (!done.ok() || text.empty()) state.SkipWithError("entry missing");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FolderGetText)->Arg(1000)->Arg(100000);

void BM_FolderKeysPrefix(benchmark::State& state) {
  const int64_t entries = state.range(0);
  InMemoryEngineStore& store = store_with(entries);
  const int64_t groups = entries / 100;
  int64_t group = 0;
  for (auto _ : state) {
    const std::string prefix = group_prefix((group += 7) % groups);
    auto keys = store.folder_keys(kFolder, prefix);
    if (!keys.ok() || keys.value().size() != 100) state.SkipWithError("wrong key count");
    benchmark::DoNotOptimize(keys);
  }
}
BENCHMARK(BM_FolderKeysPrefix)->Arg(1000)->Arg(100000);

}  // namespace

int main(int argc, char** argv) {
  return qel::run_with_ratios(argc, argv, {
      {"folder_get, 100k entries / 1k entries", "BM_FolderGet/100000", "BM_FolderGet/1000", 2.0},
      {"folder_keys, 100-key prefix, 100k / 1k",
       "BM_FolderKeysPrefix/100000",
       "BM_FolderKeysPrefix/1000", 2.0},
  });
}
