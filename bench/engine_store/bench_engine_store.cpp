// Folder costs at 1,000, 100,000 and 1,000,000 entries: reading one entry's
// text (as Korvane.folder_get returns it) and its value, overwriting one
// entry from a text (as Korvane.folder_put does), listing the 100 keys of
// one prefix and the whole folder; and counting the folders of a store of
// 1,000 and of 100,000 folders (as Korvane.engine_stats does). Reads,
// writes, prefix listings and counts should follow the size of what they
// return, not of the folder or the store: the closing lines print their
// large/small ratios against the goals.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_store/engine_store_counts.h"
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
    const auto done =
        store.folder_read_text(kFolder, key, [&](std::optional<std::string_view> text) {
          benchmark::DoNotOptimize(text);
          found = text.has_value();
        });
    if (!done.ok() || !found) state.SkipWithError("entry missing");
  }
}
BENCHMARK(BM_FolderGet)->Arg(1000)->Arg(100000)->Arg(1000000);

// The same read as a value, for a caller that needs a tree: the tree is
// read from the stored text.
void BM_FolderGetValue(benchmark::State& state) {
  const int64_t entries = state.range(0);
  InMemoryEngineStore& store = store_with(entries);
  int64_t n = 0;
  for (auto _ : state) {
    const std::string key = entry_key((n += 7919) % entries);
    auto value = store.folder_get(kFolder, key);
    if (!value.ok() || !value.value()) state.SkipWithError("entry missing");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_FolderGetValue)->Arg(1000)->Arg(100000);

// Overwriting an entry from the text a caller gives, with spaces as
// json.dumps writes them.
void BM_FolderPut(benchmark::State& state) {
  const int64_t entries = state.range(0);
  InMemoryEngineStore& store = store_with(entries);
  int64_t n = 0;
  for (auto _ : state) {
    const int64_t i = (n += 7919) % entries;
    const std::string key = entry_key(i);
    const std::string text = "{\"n\": " + std::to_string(i) + ", \"text\": \"a note\"}";
    const auto done = store.folder_put_text(kFolder, key, qel::compact_folder_value(text));
    if (!done.ok()) state.SkipWithError("put failed");
  }
}
BENCHMARK(BM_FolderPut)->Arg(1000)->Arg(1000000);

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
BENCHMARK(BM_FolderKeysPrefix)->Arg(1000)->Arg(100000)->Arg(1000000);

void BM_FolderKeysAll(benchmark::State& state) {
  const int64_t entries = state.range(0);
  InMemoryEngineStore& store = store_with(entries);
  for (auto _ : state) {
    auto keys = store.folder_keys(kFolder, std::nullopt);
    if (!keys.ok() || keys.value().size() != static_cast<std::size_t>(entries))
      state.SkipWithError("wrong key count");
    benchmark::DoNotOptimize(keys);
  }
}
BENCHMARK(BM_FolderKeysAll)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_EngineCounts(benchmark::State& state) {
  InMemoryEngineStore store;
  for (int64_t n = 0; n < state.range(0); ++n)
    (void)store.folder_put_text("folder:" + std::to_string(n), "k", "1");
  for (auto _ : state) {
    auto counts = qel::count_engine_store(store);
    if (!counts.ok()) state.SkipWithError("count failed");
    benchmark::DoNotOptimize(counts);
  }
}
BENCHMARK(BM_EngineCounts)->Arg(1000)->Arg(100000);

}  // namespace

int main(int argc, char** argv) {
  return qel::run_with_ratios(argc, argv, {
      {"folder_get, 1M entries / 1k entries", "BM_FolderGet/1000000", "BM_FolderGet/1000", 2.0},
      {"folder_put, 1M entries / 1k entries", "BM_FolderPut/1000000", "BM_FolderPut/1000", 1.2},
      {"folder_keys, 100-key prefix, 1M / 1k",
       "BM_FolderKeysPrefix/1000000",
       "BM_FolderKeysPrefix/1000", 2.0},
      {"engine counts, 100k folders / 1k folders",
       "BM_EngineCounts/100000",
       "BM_EngineCounts/1000", 1.5},
  });
}
