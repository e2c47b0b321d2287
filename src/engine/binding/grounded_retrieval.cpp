/*
 * Turns a graph query into a ranked list of facts that fits a token budget, and renders such a
 * list as a text block. Hits are walked in the query's order and their packets fetched from the
 * kernel, each becoming at most one fact. Sorting by relevance comes next, and only then the
 * budget cut, so what is dropped is the least relevant end. The rendering relies on that order for
 * its numbering.
 */
#include "engine/binding/grounded_retrieval.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/kernel/saturating.h"
#include "core/kernel/text_hash.h"
#include "engine/binding/binding_engine.h"
#include "engine/facade/packet_summary.h"

namespace qel {
namespace {

constexpr const char* kNoFacts = "No relevant facts found in kernel memory";

uint64_t token_estimate(std::string_view text) {
  // Rounds up: 5 bytes count as 2 tokens, 4 as 1, and an empty text as 0.
  return (static_cast<uint64_t>(text.size()) + 3) / 4;
}

// Higher relevance first; a NaN relevance sorts after every number.
bool more_relevant(const Fact& a, const Fact& b) {
  const bool a_nan = std::isnan(a.relevance_score);
  const bool b_nan = std::isnan(b.relevance_score);
  // Two NaNs compare as equivalent. A bare > would make NaN equivalent to every number, which
  // breaks the strict weak ordering that std::stable_sort requires.
  if (a_nan || b_nan) return !a_nan && b_nan;
  return a.relevance_score > b.relevance_score;
}

// "conditions" first, then "procedures".
const GroundingEntry* ground(const GroundingTable& table, const std::string& entity) {
  // Since lookup also accepts names that contain the entity or are contained in it, a partial
  // match in "conditions" wins over an exact one in "procedures".
  if (const GroundingEntry* entry = table.lookup("conditions", entity)) return entry;
  return table.lookup("procedures", entity);
}

}  // namespace

RetrievalResult retrieve_context(const RetrievalConfig& config, const KnowledgeGraph& graph,
                                 const Kernel& kernel, const std::vector<std::string>& entities,
                                 const std::vector<std::string>& keywords,
                                 const GroundingTable* grounding) {
  KnowledgeQuery query;
  query.entities = entities;
  query.keywords = keywords;
  query.limit = config.max_facts;
  query.rrf_k = config.rrf_k;
  const std::vector<QueryHit> hits = graph.query(query);

  RetrievalResult result;
  std::unordered_set<std::string, TextHash, std::equal_to<>> seen_entities;
  std::unordered_set<Cid> seen_packets;
  for (const QueryHit& hit : hits) {
    // A score equal to the floor passes, and so does NaN, for which the comparison is false.
    if (hit.score < config.min_relevance) continue;
    for (RetrievalChannel channel : hit.channels) {
      const std::string_view channel_name = name(channel);
      if (std::find(result.channels_used.begin(), result.channels_used.end(), channel_name) ==
          result.channels_used.end())
        result.channels_used.emplace_back(channel_name);
    }
    // Recorded before any packet is fetched, so an entity can be listed without having a fact.
    if (seen_entities.insert(hit.id).second) result.entities.push_back(hit.id);

    // Looked up once per hit, when its first fact is built.
    bool grounded = false;
    // Null also means looked up and not found, hence the separate flag.
    const GroundingEntry* entry = nullptr;
    for (const Cid& cid : hit.packet_cids) {
      // A packet cited by several hits stays with the first, under that hit's entity and score.
      if (seen_packets.count(cid) != 0) continue;
      std::optional<MemPacket> packet = kernel.get_packet(cid);
      if (!packet) continue;
      if (grounding != nullptr && !grounded) {
        entry = ground(*grounding, hit.id);
        grounded = true;
      }
      Fact fact;
      fact.text = std::string(packet_text(*packet));
      fact.source_cid = cid.to_string();
      fact.entity_id = hit.id;
      fact.relevance_score = hit.score;
      fact.tier = std::string(pascal_name(packet->tier));
      fact.namespace_ = packet->namespace_.value_or(std::string());
      if (entry != nullptr) {
        fact.grounded_code = entry->code;
        fact.grounded_desc = entry->desc;
      }
      fact.token_estimate = token_estimate(fact.text);
      // Must come before the fact is moved from on the next line.
      result.source_cids.push_back(fact.source_cid);
      result.facts.push_back(std::move(fact));
      seen_packets.insert(cid);
    }
  }

  // Facts of one hit share its score; the stable sort keeps them in the order they were found.
  std::stable_sort(result.facts.begin(), result.facts.end(), more_relevant);
  result.total_retrieved = result.facts.size();
  std::size_t kept = 0;
  for (; kept < result.facts.size(); ++kept) {
    const uint64_t next = saturating_add(result.tokens_used, result.facts[kept].token_estimate);
    // Stops at the first fact that doesn't fit, even if a smaller one follows. With a budget of 10
    // and estimates 4, 5, 3, 1, the sum runs 4, 9, 12: two facts are kept, 9 tokens used and two
    // dropped.
    if (next > config.token_budget) break;
    result.tokens_used = next;
  }
  if (kept < result.facts.size()) {
    result.warnings.push_back("Token budget (" + std::to_string(config.token_budget) +
                              ") reached after " + std::to_string(kept) + " facts, " +
                              std::to_string(result.facts.size() - kept) + " facts dropped");
    result.facts.resize(kept);
  }
  // source_cids is not cut along with the facts, so the rendered header may read "2 facts, 4
  // sources".
  result.facts_included = kept;
  // Facts found but all dropped give the budget warning instead of this one.
  if (result.total_retrieved == 0) result.warnings.emplace_back(kNoFacts);
  return result;
}

std::string build_grounded_context(const RetrievalResult& result) {
  if (result.facts.empty()) return std::string("[") + kNoFacts + "]";
  std::string block = "=== GROUNDED CONTEXT (" + std::to_string(result.facts_included) +
                      " facts, " + std::to_string(result.source_cids.size()) + " sources) ===";
  std::size_t number = 0;
  for (const Fact& fact : result.facts) {
    block += "\n[";
    block += std::to_string(++number);
    block += "] ";
    block += fact.text;
    // A grounded line reads "[1] text [code:desc] (cid:..., entity:...)"; without a code the
    // second bracket is left out.
    if (fact.grounded_code) {
      block += " [";
      block += *fact.grounded_code;
      block += ':';
      block += fact.grounded_desc.value_or(std::string());
      block += ']';
    }
    block += " (cid:";
    block += fact.source_cid;
    block += ", entity:";
    block += fact.entity_id;
    block += ')';
  }
  block += "\n=== END CONTEXT ===";
  return block;
}

RetrievalResult BindingEngine::retrieve_context(const Kernel& kernel,
                                               const std::vector<std::string>& entities,
                                               const std::vector<std::string>& keywords,
                                               uint64_t token_budget, uint64_t max_facts,
                                               const GroundingTable* grounding) const {
  // The rank constant and the relevance floor keep their defaults, 60 and 0.
  RetrievalConfig config;
  config.token_budget = token_budget;
  config.max_facts = max_facts;
  return qel::retrieve_context(config, graph_, kernel, entities, keywords, grounding);
}

}  // namespace qel
