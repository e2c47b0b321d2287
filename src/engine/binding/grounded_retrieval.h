#pragma once
// Grounded retrieval: a knowledge-graph query turned into facts a prompt can
// carry (one per packet the hits cite, grounded in a code table when one is
// given, best first, as many as fit a token budget), and the text block
// that carries them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "core/knowledge/knowledge_graph.h"
#include "core/knowledge/knowledge_query.h"
#include "engine/binding/grounding_table.h"

namespace qel {

struct RetrievalConfig {
  uint64_t token_budget = 4096;
  uint64_t max_facts = 20;  // bounds the query's hits, not the facts
  double rrf_k = 60.0;
  double min_relevance = 0.0;
};

struct Fact {
  std::string text;  // the packet's text, or "[binary]"
  std::string source_cid;
  std::string entity_id;  // the hit that cited the packet first
  double relevance_score = 0.0;
  std::string tier;        // "Hot", "Warm", "Cold" or "Archive"
  std::string namespace_;  // empty when the packet has none
  std::optional<std::string> grounded_code;
  std::optional<std::string> grounded_desc;  // present exactly with the code
  uint64_t token_estimate = 0;               // (bytes of text + 3) / 4

  bool operator==(const Fact&) const = default;
};

struct RetrievalResult {
  std::vector<Fact> facts;  // the facts kept, best first
  // Every packet that became a fact (kept or dropped), in order of
  // discovery.
  std::vector<std::string> source_cids;
  std::vector<std::string> entities;       // hit ids above the floor, once each
  std::vector<std::string> channels_used;  // channel names, in first use
  std::vector<std::string> warnings;
  uint64_t total_retrieved = 0;  // facts before the budget cut
  uint64_t facts_included = 0;
  uint64_t tokens_used = 0;

  bool operator==(const RetrievalResult&) const = default;
};

// Never fails; reads the graph, the kernel and the table only.
RetrievalResult retrieve_context(const RetrievalConfig& config, const KnowledgeGraph& graph,
                                 const Kernel& kernel, const std::vector<std::string>& entities,
                                 const std::vector<std::string>& keywords,
                                 const GroundingTable* grounding);

// "[No relevant facts found in kernel memory]" without kept facts, else the
// header, one numbered line per fact and the closing line.
std::string build_grounded_context(const RetrievalResult& result);

}  // namespace qel
