#include "core/knowledge/knowledge_query.h"

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <bit>
#include <cstring>
#include <stdexcept>

#include "core/hashing/seeded_text_hash.h"
#include "core/knowledge/distinct_list.h"
#include "core/knowledge/knowledge_graph.h"
#include "core/text/byte_search.h"
#include "core/text/unicode_text.h"

namespace qel {
namespace {

constexpr double kEntityScore = 1.0;        // graph: a queried entity
constexpr double kEdgeWeightFactor = 0.5;   // graph: target of an outgoing edge
constexpr double kIncomingScore = 0.5;      // graph: entity source of an incoming edge
constexpr double kTagScore = 1.0;           // keyword: exact tag
constexpr double kIdScore = 0.8;            // keyword: id contains it
constexpr double kAttributeScore = 0.6;     // keyword: a text attribute contains it
constexpr std::size_t kFetchAhead = 8;      // keyword: matches fetched ahead of their visit

// The order of `rows` by score, as sort_by_score would leave them: the
// positions are sorted, so the rows themselves never move.
template <class ScoreOf>
std::vector<std::size_t> score_order(std::size_t count, ScoreOf score_of) {
  struct Ranked {
    double score;
    std::size_t position;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(count);
  for (std::size_t i = 0; i < count; ++i) ranked.push_back({score_of(i), i});
  sort_by_score(ranked);
  std::vector<std::size_t> order;
  order.reserve(ranked.size());
  for (const Ranked& r : ranked) order.push_back(r.position);
  return order;
}

// One channel's rows, in the order their keys are first touched. A key is
// either the row's id (a view of text that outlives the table) or, where
// every row is an entity, the entity's position, which is cheap to hash.
template <class Key, class Hash>
class ChannelRows {
 public:
  explicit ChannelRows(RetrievalChannel channel, const Hash& hash = Hash())
      : channel_(channel), index_(0, hash) {}

  // Adds `score` to the row of `key` (created with `id`) with the given
  // epochs and, when given, packet identifiers, each once.
  void add(const Key& key, std::string_view id, double score,
           const std::vector<uint64_t>& epochs, const std::vector<Cid>* cids) {
    Row& r = row(key, id);
    r.hit.score += score;
    for (const uint64_t e : epochs) r.epochs.append(r.hit.epochs, e);
    if (cids != nullptr)
      for (const Cid& c : *cids) r.cids.append(r.hit.packet_cids, c);
  }

  // Room for `count` more rows without moving or rehashing.
  void reserve(std::size_t count) {
    const std::size_t wanted = rows_.size() + count;
    if (wanted > rows_.capacity()) rows_.reserve(std::max(wanted, 2 * rows_.capacity()));
    index_.reserve(wanted);
  }

  std::vector<ChannelHit> finish() {
    std::vector<ChannelHit> hits;
    hits.reserve(rows_.size());
    const auto score_of = [&](std::size_t i) { return rows_[i].hit.score; };
    for (const std::size_t i : score_order(rows_.size(), score_of))
      hits.push_back(std::move(rows_[i].hit));
    return hits;
  }

 private:
  struct Row {
    ChannelHit hit;
    DistinctList<uint64_t> epochs;
    DistinctList<Cid> cids;
  };

  Row& row(const Key& key, std::string_view id) {
    const auto [it, fresh] = index_.try_emplace(key, rows_.size());
    if (fresh) {
      Row& created = rows_.emplace_back();
      created.hit.id.assign(id);
      created.hit.channel = channel_;
    }
    return rows_[it->second];
  }

  RetrievalChannel channel_;
  std::vector<Row> rows_;
  absl::flat_hash_map<Key, std::size_t, Hash, std::equal_to<>> index_;
};

using RowsById = ChannelRows<std::string_view, SeededTextHash>;
using RowsByEntity = ChannelRows<uint32_t, absl::Hash<uint32_t>>;

// fuse_reciprocal_rank, told whether the lists are as the channels make
// them: each id in one row at most, each row's evidence distinct.
std::vector<QueryHit> fuse_lists(std::vector<std::vector<ChannelHit>> lists, uint64_t limit,
                                 double rrf_k, bool channel_lists);

}  // namespace

std::string_view name(RetrievalChannel channel) {
  switch (channel) {
    case RetrievalChannel::Temporal: return "temporal";
    case RetrievalChannel::Graph: return "graph";
    case RetrievalChannel::Keyword: return "keyword";
    case RetrievalChannel::Semantic: return "semantic";
  }
  return "semantic";
}

std::vector<ChannelHit> KnowledgeGraph::temporal_channel(int64_t from, int64_t to) const {
  RowsByEntity rows(RetrievalChannel::Temporal);
  if (to < from) return rows.finish();
  // Both differences are taken in unsigned arithmetic, where they are exact
  // (last_seen >= from and to >= from), and only then made doubles.
  const double span =
      static_cast<double>(static_cast<uint64_t>(to) - static_cast<uint64_t>(from)) + 1.0;
  for (std::size_t i = 0; i < entities_.size(); ++i) {
    const StoredEntity& entity = entities_[i];
    if (entity.last_seen < from || entity.first_seen > to) continue;
    const double since =
        static_cast<double>(static_cast<uint64_t>(entity.last_seen) - static_cast<uint64_t>(from));
    rows.add(static_cast<uint32_t>(i), entity.id, std::min(1.0, since / span), entity.epochs,
             &entity.source_cids);
  }
  return rows.finish();
}

std::vector<ChannelHit> KnowledgeGraph::graph_channel(std::span<const std::string> ids) const {
  RowsById rows(RetrievalChannel::Graph, hash_);
  for (const std::string& q : ids) {
    if (const StoredEntity* entity = find_entity(q)) {
      rows.add(entity->id, entity->id, kEntityScore, entity->epochs, &entity->source_cids);
    }
    if (const EdgeSource* source = find_source(q)) {
      for (const StoredEdge& edge : source->edges) {
        rows.add(edge.to, edge.to, edge.weight * kEdgeWeightFactor, edge.epochs,
                 &edge.evidence_cids);
      }
    }
    if (const auto in = incoming_.find(q); in != incoming_.end()) {
      for (const EdgeRef& ref : in->second) {
        const StoredEntity* entity = find_entity(sources_[ref.source].id);
        if (entity == nullptr) continue;
        rows.add(entity->id, entity->id, kIncomingScore, entity->epochs, &entity->source_cids);
      }
    }
  }
  return rows.finish();
}

void KnowledgeGraph::ids_containing(std::string_view lowered_keyword,
                                    std::vector<uint32_t>& out) const {
  out.clear();
  const std::size_t count = entities_.size();
  if (lowered_keyword.empty()) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<uint32_t>(i));
    return;
  }
  const std::string_view text = lowered_ids_;
  const std::size_t size = text.size();
  const std::size_t length = lowered_keyword.size();
  const auto starts_end = lowered_id_starts_.end();
  std::size_t from = 0;
  auto next_start = lowered_id_starts_.begin();
  while (size - from >= length) {
    const std::size_t found = find_bytes(text.substr(from), lowered_keyword);
    if (found == std::string_view::npos) break;
    const std::size_t at = from + found;
    // The entity holding byte `at` is the last one starting at or before it
    // (ids before it that are empty start there too). Finds come in order
    // and usually a few ids apart, so the search gallops forward from the
    // last one: every start before `low` is at or before `at`, and `high`
    // is the end or a start after it.
    auto low = next_start;
    auto high = next_start;
    for (std::ptrdiff_t step = 1; high != starts_end && *high <= at; step *= 2) {
      low = high + 1;
      high = starts_end - low > step ? low + step : starts_end;
    }
    next_start = std::upper_bound(low, high, at);
    const auto entity = static_cast<std::size_t>(next_start - lowered_id_starts_.begin()) - 1;
    const std::size_t end = next_start == lowered_id_starts_.end() ? size : *next_start;
    // A find running into the next id is no match, and neither is any later
    // one starting in this id: the search goes on at the next id.
    if (at + length <= end) out.push_back(static_cast<uint32_t>(entity));
    from = end;
  }
}

std::vector<ChannelHit> KnowledgeGraph::keyword_channel(
    std::span<const std::string> keywords) const {
  RowsByEntity rows(RetrievalChannel::Keyword);
  std::vector<uint32_t> id_matches;
  for (const std::string& keyword : keywords) {
    const std::string kw = to_lower(keyword);
    if (const auto tag = tag_index_.find(kw); tag != tag_index_.end()) {
      for (const uint32_t index : tag->second) {
        const StoredEntity& entity = entities_[index];
        rows.add(index, entity.id, kTagScore, entity.epochs, &entity.source_cids);
      }
    }
    // Entities are visited in creation order: those whose id holds the
    // keyword, merged with those that have text attributes to test. The
    // names of one packet share its attribute layer, so an entity with that
    // layer alone reuses the answer found for the one before it.
    const AttributeLayer* last_layer = nullptr;
    bool last_layer_matches = false;
    const auto text_matches = [&](const AttributeLayers& layers) {
      if (layers.size() != 1) return attribute_text_contains(layers, kw);
      if (layers.front().get() != last_layer) {
        last_layer = layers.front().get();
        last_layer_matches = attribute_text_contains(layers, kw);
      }
      return last_layer_matches;
    };
    const auto visit = [&](std::size_t i, bool id_match, bool has_text) {
      const bool text_match = has_text && text_matches(entities_[i].attributes);
      if (!id_match && !text_match) return;
      const StoredEntity& entity = entities_[i];
      // Attribute matches bring the entity's epochs but none of its packets.
      const auto key = static_cast<uint32_t>(i);
      if (id_match) rows.add(key, entity.id, kIdScore, entity.epochs, &entity.source_cids);
      if (text_match) rows.add(key, entity.id, kAttributeScore, entity.epochs, nullptr);
    };
    ids_containing(kw, id_matches);
    rows.reserve(id_matches.size());
    // The matched entities lie far apart: each is fetched from memory a few
    // visits ahead, its record first and then the evidence it points to.
    const auto visit_id_match = [&](std::size_t n) {
      if (n + kFetchAhead < id_matches.size()) {
        const auto* record = reinterpret_cast<const char*>(&entities_[id_matches[n + kFetchAhead]]);
        __builtin_prefetch(record);
        __builtin_prefetch(record + sizeof(StoredEntity) - 1);
      }
      if (n + kFetchAhead / 2 < id_matches.size()) {
        const StoredEntity& soon = entities_[id_matches[n + kFetchAhead / 2]];
        __builtin_prefetch(soon.id.data());
        __builtin_prefetch(soon.epochs.data());
      }
      visit(id_matches[n], true, false);
    };
    std::size_t next = 0;
    for (std::size_t word = 0; word < text_attribute_bits_.size(); ++word) {
      for (uint64_t bits = text_attribute_bits_[word]; bits != 0; bits &= bits - 1) {
        const std::size_t i = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        for (; next < id_matches.size() && id_matches[next] < i; ++next) visit_id_match(next);
        const bool id_match = next < id_matches.size() && id_matches[next] == i;
        if (id_match) ++next;
        visit(i, id_match, true);
      }
    }
    for (; next < id_matches.size(); ++next) visit_id_match(next);
  }
  return rows.finish();
}

std::vector<QueryHit> KnowledgeGraph::query(const KnowledgeQuery& query) const {
  std::vector<std::vector<ChannelHit>> lists;
  if (query.time_range)
    lists.push_back(temporal_channel(query.time_range->first, query.time_range->second));
  if (!query.entities.empty()) lists.push_back(graph_channel(query.entities));
  if (!query.keywords.empty()) lists.push_back(keyword_channel(query.keywords));
  if (lists.empty()) return {};
  // Each channel lists an id once, with its evidence distinct.
  return fuse_lists(std::move(lists), query.limit, query.rrf_k, true);
}

double ChannelScores::at(RetrievalChannel channel) const {
  if (!contains(channel)) throw std::out_of_range("no score from this channel");
  return scores_[static_cast<std::size_t>(channel)];
}

bool operator==(const ChannelScores& a, const ChannelScores& b) noexcept {
  if (a.present_ != b.present_) return false;
  for (std::size_t c = 0; c < a.scores_.size(); ++c)
    if ((a.present_ & (1u << c)) != 0 && !(a.scores_[c] == b.scores_[c])) return false;
  return true;
}

std::vector<QueryHit> fuse_reciprocal_rank(std::vector<std::vector<ChannelHit>> lists,
                                           uint64_t limit, double rrf_k) {
  return fuse_lists(std::move(lists), limit, rrf_k, false);
}

namespace {

// One channel's list fused alone: each row is its hit, and only the rows
// that make the cut are made into hits.
std::vector<QueryHit> fuse_one_list(std::vector<ChannelHit>& list, uint64_t limit,
                                    double rrf_k) {
  const auto score_of = [&](std::size_t r) {
    return 1.0 / ((static_cast<double>(r) + rrf_k) + 1.0);
  };
  const std::vector<std::size_t> order = score_order(list.size(), score_of);
  const std::size_t kept = static_cast<std::size_t>(std::min<uint64_t>(order.size(), limit));
  std::vector<QueryHit> hits(kept);
  for (std::size_t n = 0; n < kept; ++n) {
    ChannelHit& row = list[order[n]];
    QueryHit& hit = hits[n];
    hit.id = std::move(row.id);
    hit.score += score_of(order[n]);  // from 0.0, as the sum over lists starts
    hit.channels.push_back(row.channel);
    hit.channel_scores.set(row.channel, row.score);
    hit.epochs = std::move(row.epochs);
    hit.packet_cids = std::move(row.packet_cids);
  }
  return hits;
}

std::vector<QueryHit> fuse_lists(std::vector<std::vector<ChannelHit>> lists, uint64_t limit,
                                 double rrf_k, bool channel_lists) {
  if (channel_lists && lists.size() == 1) return fuse_one_list(lists.front(), limit, rrf_k);
  struct Fused {
    QueryHit hit;
    DistinctList<uint64_t> epochs;
    DistinctList<Cid> cids;
  };
  std::size_t rows = 0;
  for (const std::vector<ChannelHit>& list : lists) rows += list.size();
  std::vector<Fused> fused;
  fused.reserve(rows);
  // Rows are matched to hits by id. The keys view the lists' ids, which
  // stay in place while the table lives.
  absl::flat_hash_map<std::string_view, std::size_t, SeededTextHash, std::equal_to<>> index;
  index.reserve(rows);
  for (std::vector<ChannelHit>& list : lists) {
    for (std::size_t r = 0; r < list.size(); ++r) {
      ChannelHit& row = list[r];
      const double gained = 1.0 / ((static_cast<double>(r) + rrf_k) + 1.0);
      const std::size_t at = index.try_emplace(row.id, fused.size()).first->second;
      if (at == fused.size()) {
        // The row's evidence moves into the new hit, each value once.
        Fused& f = fused.emplace_back();
        f.hit.id = row.id;
        f.hit.score += gained;
        f.hit.channels.push_back(row.channel);
        f.hit.channel_scores.set(row.channel, row.score);
        f.hit.epochs = std::move(row.epochs);
        f.epochs.adopt(f.hit.epochs);
        f.hit.packet_cids = std::move(row.packet_cids);
        f.cids.adopt(f.hit.packet_cids);
        continue;
      }
      Fused& f = fused[at];
      f.hit.score += gained;
      if (std::find(f.hit.channels.begin(), f.hit.channels.end(), row.channel) ==
          f.hit.channels.end())
        f.hit.channels.push_back(row.channel);
      f.hit.channel_scores.set(row.channel, row.score);
      for (const uint64_t e : row.epochs) f.epochs.append(f.hit.epochs, e);
      for (const Cid& c : row.packet_cids) f.cids.append(f.hit.packet_cids, c);
    }
  }
  // Only the hits that make the cut are moved out.
  const auto score_of = [&](std::size_t i) { return fused[i].hit.score; };
  const std::vector<std::size_t> order = score_order(fused.size(), score_of);
  const std::size_t kept = static_cast<std::size_t>(std::min<uint64_t>(order.size(), limit));
  std::vector<QueryHit> hits;
  hits.reserve(kept);
  for (std::size_t n = 0; n < kept; ++n) hits.push_back(std::move(fused[order[n]].hit));
  return hits;
}

}  // namespace

}  // namespace qel
