// Knowledge-graph benchmarks, each against a floor measured in the same run:
//   keyword query over 100,000 entities, 1% of whose ids match / a bare
//   memmem loop over the same lower-cased ids (goal: within 3x)
//   graph-channel query of one entity at 1,000,000 / at 1,000 entities
//   (goal: within 1.2x)
//   ingest of one packet naming 5 entities at 1,000,000 / at 1,000 entities
//   (goal: within 1.2x)
//   20,000 single-tag adds to one entity / the same adds spread over 20,000
//   entities (goal: within 1.2x)
//   re-adding a tag held by an entity with 20,000 tags / by one with a
//   single tag (goal: O(1), the ratio printed alone)
//   a keyword matching every entity, limit 20, at 1,000,000 entities / a
//   bare memmem pass over the same lower-cased ids (goal: within 1.5x)
//   a keyword matching every entity: 1,000,000 / 1,000 entities (no goal;
//   x1,000 the ids)
//   building a graph of one entity and two edges per entity, at 1,000 and
//   1,000,000 entities (no ratio: entities per second and the heap bytes
//   per entity are shown as counters)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/table_memory.h"
#include "core/knowledge/knowledge_graph.h"
#include "core/records/memory/mem_packet.h"
#include "ratio_reporter.h"

namespace qel {
namespace {

Cid bench_cid(uint32_t n) {
  std::array<uint8_t, 32> digest{};
  std::memcpy(digest.data(), &n, sizeof n);
  return Cid::new_v1(0x71, Multihash::wrap(0x12, digest));
}

MemPacket packet_naming(std::vector<std::string> names, uint32_t n) {
  MemPacket p = MemPacket::create(PacketType::Input, JsonValue{{"text", "t"}}, Cid(), "u", "p",
                                  Source{SourceKind::User, "u"}, n);
  p.content.entities = std::move(names);
  p.content.tags = {"bench"};
  p.index.packet_cid = bench_cid(n);
  return p;
}

std::string entity_name(uint64_t i) { return "Entity-" + std::to_string(i); }

// A graph of `size` entities fed as packets of five names each, so every
// entity has co-occurrence edges.
KnowledgeGraph& graph_of(uint64_t size) {
  static std::map<uint64_t, std::unique_ptr<KnowledgeGraph>> graphs;
  std::unique_ptr<KnowledgeGraph>& g = graphs[size];
  if (!g) {
    g = std::make_unique<KnowledgeGraph>();
    for (uint64_t i = 0; i < size; i += 5) {
      std::vector<std::string> names;
      for (uint64_t j = i; j < i + 5; ++j) names.push_back(entity_name(j));
      const MemPacket p = packet_naming(std::move(names), static_cast<uint32_t>(i));
      const MemPacket* packets[] = {&p};
      g->ingest_packets(packets, 0);
    }
  }
  return *g;
}

// 100,000 entities; every hundredth id holds the keyword.
constexpr uint64_t kKeywordEntities = 100000;
std::string keyword_id(uint64_t i) {
  return i % 100 == 0 ? "Project-Needle-" + std::to_string(i) : entity_name(i);
}

const KnowledgeGraph& keyword_graph() {
  static const KnowledgeGraph* g = [] {
    auto* graph = new KnowledgeGraph();
    for (uint64_t i = 0; i < kKeywordEntities; ++i)
      graph->add_entity(keyword_id(i), std::nullopt, {}, {}, 0, 0, std::nullopt);
    return graph;
  }();
  return *g;
}

void BM_KeywordQuery(benchmark::State& state) {
  const KnowledgeGraph& g = keyword_graph();
  KnowledgeQuery q;
  q.keywords = {"needle"};
  q.limit = 20;
  for (auto _ : state) benchmark::DoNotOptimize(g.query(q));
}
BENCHMARK(BM_KeywordQuery);

// The floor of a keyword query: memmem over each of `count` ids made by
// `id_of`, lower-cased and kept as its own string.
template <class IdOf>
void memmem_floor(benchmark::State& state, uint64_t count, IdOf id_of, std::string_view needle) {
  std::vector<std::string> lowered;
  for (uint64_t i = 0; i < count; ++i) {
    std::string id = id_of(i);
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lowered.push_back(std::move(id));
  }
  for (auto _ : state) {
    std::size_t found = 0;
    for (const std::string& id : lowered)
      found += memmem(id.data(), id.size(), needle.data(), needle.size()) != nullptr ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
}

void BM_KeywordFloor(benchmark::State& state) {
  memmem_floor(state, kKeywordEntities, keyword_id, "needle");
}
BENCHMARK(BM_KeywordFloor);

void BM_GraphQuery(benchmark::State& state) {
  const KnowledgeGraph& g = graph_of(static_cast<uint64_t>(state.range(0)));
  KnowledgeQuery q;
  q.entities = {entity_name(502)};
  q.limit = 20;
  for (auto _ : state) benchmark::DoNotOptimize(g.query(q));
}
BENCHMARK(BM_GraphQuery)->Arg(1000)->Arg(1000000);

void BM_IngestFiveNames(benchmark::State& state) {
  KnowledgeGraph& g = graph_of(static_cast<uint64_t>(state.range(0)));
  const MemPacket p = packet_naming({entity_name(500), entity_name(501), entity_name(502),
                                     entity_name(503), entity_name(504)},
                                    7);
  const MemPacket* packets[] = {&p};
  for (auto _ : state) g.ingest_packets(packets, 0);
}
BENCHMARK(BM_IngestFiveNames)->Arg(1000)->Arg(1000000);

// --- tags -------------------------------------------------------------------

constexpr int kTagAdds = 20000;

std::vector<std::string> numbered(const char* prefix, int count) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

void BM_TagAddsToOneEntity(benchmark::State& state) {
  const std::vector<std::string> tags = numbered("t", kTagAdds);
  for (auto _ : state) {
    KnowledgeGraph g;
    for (const std::string& tag : tags)
      g.add_entity("e", std::nullopt, {}, std::span(&tag, 1), 0, 0, std::nullopt);
    benchmark::DoNotOptimize(g.entity_count());
  }
}
BENCHMARK(BM_TagAddsToOneEntity)->Unit(benchmark::kMillisecond);

void BM_TagAddsSpread(benchmark::State& state) {
  const std::vector<std::string> tags = numbered("t", kTagAdds);
  const std::vector<std::string> ids = numbered("e", kTagAdds);
  for (auto _ : state) {
    KnowledgeGraph g;
    for (int i = 0; i < kTagAdds; ++i)
      g.add_entity(ids[i], std::nullopt, {}, std::span(&tags[i], 1), 0, 0, std::nullopt);
    benchmark::DoNotOptimize(g.entity_count());
  }
}
BENCHMARK(BM_TagAddsSpread)->Unit(benchmark::kMillisecond);

// Re-adds of a tag the entity holds among `state.range(0)` tags.
void BM_TagReAdd(benchmark::State& state) {
  KnowledgeGraph g;
  const std::vector<std::string> tags = numbered("t", static_cast<int>(state.range(0)));
  g.add_entity("e", std::nullopt, {}, tags, 0, 0, std::nullopt);
  const std::string held = tags.front();
  for (auto _ : state) g.add_entity("e", std::nullopt, {}, std::span(&held, 1), 0, 0, std::nullopt);
}
BENCHMARK(BM_TagReAdd)->Arg(1)->Arg(kTagAdds);

// --- a keyword matching every entity -----------------------------------------

std::string broad_id(uint64_t i) { return "Item-" + std::to_string(i); }

const KnowledgeGraph& broad_graph(uint64_t size) {
  static std::map<uint64_t, std::unique_ptr<KnowledgeGraph>> graphs;
  std::unique_ptr<KnowledgeGraph>& g = graphs[size];
  if (!g) {
    g = std::make_unique<KnowledgeGraph>();
    const std::string tag = "t";
    for (uint64_t i = 0; i < size; ++i)
      g->add_entity(broad_id(i), "thing", {}, std::span(&tag, 1), static_cast<int64_t>(i), 0,
                    bench_cid(static_cast<uint32_t>(i)));
  }
  return *g;
}

void BM_BroadKeywordQuery(benchmark::State& state) {
  const KnowledgeGraph& g = broad_graph(static_cast<uint64_t>(state.range(0)));
  KnowledgeQuery q;
  q.keywords = {"item"};
  q.limit = 20;
  for (auto _ : state) benchmark::DoNotOptimize(g.query(q));
}
BENCHMARK(BM_BroadKeywordQuery)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_BroadKeywordFloor(benchmark::State& state) {
  memmem_floor(state, static_cast<uint64_t>(state.range(0)), broad_id, "item");
}
BENCHMARK(BM_BroadKeywordFloor)->Arg(1000000)->Unit(benchmark::kMillisecond);

// --- building a graph ---------------------------------------------------------

// The allocator's bytes in use (small blocks and those it maps), and the
// large tables mapped on their own.
std::size_t heap_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd + TableMemory::mapped_bytes();
}

// One entity and two edges to earlier entities per entity; per entity time,
// and the heap bytes the graph holds per entity as a counter.
void BM_BuildGraph(benchmark::State& state) {
  const auto size = static_cast<uint64_t>(state.range(0));
  std::vector<std::string> ids;
  ids.reserve(size);
  for (uint64_t i = 0; i < size; ++i) ids.push_back(broad_id(i));
  const std::string tag = "t";
  double bytes = 0;
  for (auto _ : state) {
    const std::size_t before = heap_bytes();
    {
      KnowledgeGraph g;
      for (uint64_t i = 0; i < size; ++i) {
        g.add_entity(ids[i], "thing", {}, std::span(&tag, 1), 0, 0, std::nullopt);
        g.add_edge(ids[i], ids[i == 0 ? 0 : i - 1], "links", 1.0, 0, 0, std::nullopt);
        g.add_edge(ids[i], ids[i / 2], "part_of", 0.5, 0, 0, std::nullopt);
      }
      state.PauseTiming();
      bytes = static_cast<double>(heap_bytes() - before) / static_cast<double>(size);
    }
    state.ResumeTiming();
  }
  state.counters["heap_B_per_entity"] = bytes;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_BuildGraph)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel

int main(int argc, char** argv) {
  return qel::run_with_ratios(argc, argv, {
      {"keyword query, 100k entities / bare memmem loop",
       "BM_KeywordQuery",
       "BM_KeywordFloor", 3.0},
      {"graph-channel query: 1M / 1k entities", "BM_GraphQuery/1000000", "BM_GraphQuery/1000", 1.2},
      {"ingest of 5 names: 1M / 1k entities",
       "BM_IngestFiveNames/1000000",
       "BM_IngestFiveNames/1000", 1.2},
      {"20k tag adds: one entity / spread over 20k", "BM_TagAddsToOneEntity",
       "BM_TagAddsSpread", 1.2},
      {"re-add a held tag (goal: O(1)): 20k tags held / 1", "BM_TagReAdd/20000",
       "BM_TagReAdd/1", 0},
      {"broad keyword at 1M, limit 20 / bare memmem", "BM_BroadKeywordQuery/1000000",
       "BM_BroadKeywordFloor/1000000", 1.5},
      {"broad keyword: 1M / 1k entities", "BM_BroadKeywordQuery/1000000",
       "BM_BroadKeywordQuery/1000", 0},
  });
}
