// Knowledge-graph benchmarks, each against a floor measured in the same run:
//   keyword query over 100,000 entities, 1% of whose ids match / a bare
//   memmem loop over the same lower-cased ids (goal: within 3x)
//   graph-channel query of one entity at 1,000,000 / at 1,000 entities
//   (goal: within 1.2x)
//   ingest of one packet naming 5 entities at 1,000,000 / at 1,000 entities
//   (goal: within 1.2x)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

void BM_KeywordFloor(benchmark::State& state) {
  std::vector<std::string> lowered;
  for (uint64_t i = 0; i < kKeywordEntities; ++i) {
    std::string id = keyword_id(i);
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lowered.push_back(std::move(id));
  }
  for (auto _ : state) {
    std::size_t found = 0;
    for (const std::string& id : lowered)
      found += memmem(id.data(), id.size(), "needle", 6) != nullptr ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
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
  });
}
