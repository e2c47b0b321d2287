#include "core/knowledge/knowledge_query.h"

#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/hashing/seeded_text_hash.h"
#include "core/knowledge/distinct_list.h"
#include "core/knowledge/keyed_positions.h"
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

// One channel's rows, in the order their nodes are first touched, each
// gathering its evidence as it is touched. A node names the row's id.
class RowsByNode {
 public:
  explicit RowsByNode(RetrievalChannel channel) : channel_(channel) {}

  // Adds `score` to the row of `node` (created with `id`) with the given
  // epochs and, when given, packet identifiers, each once.
  template <class Epochs>
  void add(uint32_t node, std::string_view id, double score, const Epochs& epochs,
           const std::vector<Cid>* cids) {
    Row& r = row(node, id);
    r.hit.score += score;
    for (const uint64_t e : epochs) r.epochs.append(r.hit.epochs, e);
    if (cids != nullptr)
      for (const Cid& c : *cids) r.cids.append(r.hit.packet_cids, c);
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
    uint32_t node;
    ChannelHit hit;
    DistinctList<uint64_t> epochs;
    DistinctList<Cid> cids;
  };

  Row& row(uint32_t node, std::string_view id) {
    const auto [at, fresh] = find_or_file(index_, mix_bits(node), rows_.size(),
                                          [&](uint32_t p) { return rows_[p].node == node; });
    if (fresh) {
      Row& created = rows_.emplace_back();
      created.node = node;
      created.hit.id.assign(id);
      created.hit.channel = channel_;
    }
    return rows_[at];
  }

  RetrievalChannel channel_;
  std::vector<Row> rows_;
  PositionIndex index_;  // rows by node
};

// One channel's rows where every row is an entity. While the channel runs a
// row is only the entity's position, its score so far and whether a match
// brought the entity's packets, kept in the order the entities are first
// touched; the evidence a row would gather is the entity's own, so it is
// copied only into the rows that make the cut.
class EntityRows {
 public:
  EntityRows(RetrievalChannel channel, std::size_t entity_count)
      : channel_(channel), entity_count_(entity_count) {}

  void add(uint32_t entity, double score, bool with_packets) {
    Row& r = row(entity);
    r.score += score;
    r.with_packets = r.with_packets || with_packets;
  }

  // Room for `count` more rows.
  void reserve(std::size_t count) {
    const std::size_t wanted = rows_.size() + count;
    if (wanted > rows_.capacity()) rows_.reserve(std::max(wanted, 2 * rows_.capacity()));
    if (!dense_ && wanted > dense_from()) make_dense();
    if (!dense_) by_entity_.reserve(wanted);
  }

  // The best `keep` rows in score order, as sort_by_score orders them, each
  // made into a hit by make_hit(entity, with_packets).
  template <class MakeHit>
  std::vector<ChannelHit> finish(std::size_t keep, const MakeHit& make_hit) const {
    std::vector<ChannelHit> hits;
    const std::vector<uint32_t> best = best_rows(keep);
    hits.reserve(best.size());
    for (const uint32_t position : best) {
      const Row& r = rows_[position];
      ChannelHit& hit = hits.emplace_back(make_hit(r.entity, r.with_packets));
      hit.score = r.score;
      hit.channel = channel_;
    }
    return hits;
  }

 private:
  struct Row {
    uint32_t entity;
    bool with_packets = false;
    double score = 0.0;
  };

  // Past this many rows a position table over every entity is cheaper
  // than hashing.
  std::size_t dense_from() const { return entity_count_ / 32 + 64; }

  void make_dense() {
    dense_ = std::make_unique<uint32_t[]>(entity_count_);  // zeroed: no row
    for (std::size_t i = 0; i < rows_.size(); ++i)
      dense_[rows_[i].entity] = static_cast<uint32_t>(i + 1);
    by_entity_.clear();
  }

  Row& row(uint32_t entity) {
    if (dense_) {
      uint32_t& at = dense_[entity];
      if (at == 0) {
        rows_.push_back({entity});
        at = static_cast<uint32_t>(rows_.size());
      }
      return rows_[at - 1];
    }
    const auto [at, fresh] = find_or_file(by_entity_, mix_bits(entity), rows_.size(),
                                          [&](uint32_t p) { return rows_[p].entity == entity; });
    if (!fresh) return rows_[at];
    rows_.push_back({entity});
    if (rows_.size() > dense_from()) make_dense();
    return rows_.back();
  }

  // The positions of the best `keep` rows, best first: a higher score
  // first, NaN after every number, and the earlier row first among equals.
  // Fewer rows than all are picked through a bounded heap whose top is the
  // worst row kept.
  std::vector<uint32_t> best_rows(std::size_t keep) const {
    const auto before = [this](uint32_t a, uint32_t b) {
      const double sa = rows_[a].score;
      const double sb = rows_[b].score;
      return score_before(sa, sb) || (!score_before(sb, sa) && a < b);
    };
    const auto count = static_cast<uint32_t>(rows_.size());
    std::vector<uint32_t> best;
    if (keep >= count) {
      best.resize(count);
      for (uint32_t r = 0; r < count; ++r) best[r] = r;
    } else if (keep > 0) {
      best.reserve(keep);
      uint32_t r = 0;
      for (; r < count && best.size() < keep; ++r) {
        best.push_back(r);
        std::push_heap(best.begin(), best.end(), before);
      }
      // Rows come in order, so a later row beats the worst one kept only
      // with a higher score (or with a number where that one has NaN).
      double worst = rows_[best.front()].score;
      for (; r < count; ++r) {
        const double score = rows_[r].score;
        if (!(score > worst) && !(std::isnan(worst) && !std::isnan(score))) continue;
        std::pop_heap(best.begin(), best.end(), before);
        best.back() = r;
        std::push_heap(best.begin(), best.end(), before);
        worst = rows_[best.front()].score;
      }
    }
    std::sort(best.begin(), best.end(), before);
    return best;
  }

  RetrievalChannel channel_;
  std::size_t entity_count_;
  std::vector<Row> rows_;
  // Row + 1 of each entity (0: none), once there are many rows.
  std::unique_ptr<uint32_t[]> dense_;
  PositionIndex by_entity_;  // rows by entity, until then
};

// The rows of one channel that the fusion can use: all of them, or when the
// channel is the query's only one and the fused score of a row never rises
// with its rank, only the first `limit` (the fused order is then the rank
// order). 1 / ((r + k) + 1) falls as r grows for every k >= -1, and is the
// same for every r when k is NaN or infinite.
std::size_t rows_to_keep(std::size_t channels, uint64_t limit, double rrf_k) {
  constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  const bool rank_order = std::isnan(rrf_k) || std::isinf(rrf_k) || rrf_k >= -1.0;
  if (channels != 1 || !rank_order) return kAll;
  return static_cast<std::size_t>(std::min<uint64_t>(limit, kAll));
}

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

ChannelHit KnowledgeGraph::entity_hit(uint32_t index, bool with_packets) const {
  const StoredEntity& entity = entities_[index];
  ChannelHit hit;
  hit.id = id_of(entity);
  hit.epochs.assign(entity.epochs.begin(), entity.epochs.end());  // held distinct
  if (with_packets) {
    hit.packet_cids = entity.source_cids;
    DistinctList<Cid>().adopt(hit.packet_cids);
  }
  return hit;
}

std::vector<ChannelHit> KnowledgeGraph::temporal_channel(int64_t from, int64_t to,
                                                         std::size_t keep) const {
  EntityRows rows(RetrievalChannel::Temporal, entities_.size());
  const auto make_hit = [this](uint32_t i, bool with_packets) { return entity_hit(i, with_packets); };
  if (to < from) return rows.finish(keep, make_hit);
  // Both differences are taken in unsigned arithmetic, where they are exact
  // (last_seen >= from and to >= from), and only then made doubles.
  const double span =
      static_cast<double>(static_cast<uint64_t>(to) - static_cast<uint64_t>(from)) + 1.0;
  for (std::size_t i = 0; i < entities_.size(); ++i) {
    const StoredEntity& entity = entities_[i];
    if (entity.last_seen < from || entity.first_seen > to) continue;
    const double since =
        static_cast<double>(static_cast<uint64_t>(entity.last_seen) - static_cast<uint64_t>(from));
    rows.add(static_cast<uint32_t>(i), std::min(1.0, since / span), true);
  }
  return rows.finish(keep, make_hit);
}

std::vector<ChannelHit> KnowledgeGraph::graph_channel(std::span<const std::string> ids) const {
  RowsByNode rows(RetrievalChannel::Graph);
  for (const std::string& q : ids) {
    const uint32_t n = nodes_.find(q);
    if (n == kNone) continue;
    const Node& node = nodes_[n];
    if (node.entity != kNone) {
      const StoredEntity& entity = entities_[node.entity];
      rows.add(n, node.text, kEntityScore, entity.epochs, &entity.source_cids);
    }
    for (uint32_t e = node.first_out; e != kNone; e = edges_[e].next_out) {
      const StoredEdge& edge = edges_[e];
      rows.add(edge.to, nodes_[edge.to].text, edge.weight * kEdgeWeightFactor, edge.epochs,
               &edge.evidence_cids);
    }
    for (uint32_t e = node.first_in; e != kNone; e = edges_[e].next_in) {
      const uint32_t from = edges_[e].from;
      const Node& source = nodes_[from];
      if (source.entity == kNone) continue;
      const StoredEntity& entity = entities_[source.entity];
      rows.add(from, source.text, kIncomingScore, entity.epochs, &entity.source_cids);
    }
  }
  return rows.finish();
}

void KnowledgeGraph::ids_containing(std::string_view lowered_keyword,
                                    std::vector<uint32_t>& out) const {
  out.clear();
  if (lowered_keyword.empty()) return;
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

std::vector<ChannelHit> KnowledgeGraph::keyword_channel(std::span<const std::string> keywords,
                                                        std::size_t keep) const {
  EntityRows rows(RetrievalChannel::Keyword, entities_.size());
  std::vector<uint32_t> id_matches;
  for (const std::string& keyword : keywords) {
    // A blank keyword is in every id or text with a space (the empty one in
    // all of them): it matches nothing, not even a blank tag.
    if (is_blank(keyword)) continue;
    const std::string kw = comparison_key(keyword);
    // The tag that is the key itself, and those that read as it once
    // their final sigmas are "σ".
    const auto add_carriers = [&rows](const TagCarriers& tag) {
      rows.reserve(tag.entities.size());
      for (const uint32_t index : tag.entities) rows.add(index, kTagScore, true);
    };
    if (const TagCarriers* tag = find_tag(kw)) add_carriers(*tag);
    if (const uint32_t form = sigma_tags_.find(kw); form != sigma_tags_.npos)
      for (const uint32_t tag : sigma_tags_[form].tags) add_carriers(tags_[tag]);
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
    ids_containing(kw, id_matches);
    rows.reserve(id_matches.size());
    std::size_t next = 0;
    for (std::size_t word = 0; word < text_attribute_bits_.size(); ++word) {
      for (uint64_t bits = text_attribute_bits_[word]; bits != 0; bits &= bits - 1) {
        const auto i = static_cast<uint32_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        for (; next < id_matches.size() && id_matches[next] < i; ++next)
          rows.add(id_matches[next], kIdScore, true);
        const bool id_match = next < id_matches.size() && id_matches[next] == i;
        if (id_match) ++next;
        const bool text_match = text_matches(entities_[i].attributes);
        if (id_match) rows.add(i, kIdScore, true);
        // Attribute matches bring the entity's epochs but none of its packets.
        if (text_match) rows.add(i, kAttributeScore, false);
      }
    }
    for (; next < id_matches.size(); ++next) rows.add(id_matches[next], kIdScore, true);
  }
  return rows.finish(keep, [this](uint32_t i, bool with_packets) { return entity_hit(i, with_packets); });
}

std::vector<QueryHit> KnowledgeGraph::query(const KnowledgeQuery& query) const {
  std::vector<std::vector<ChannelHit>> lists;
  const std::size_t channels = (query.time_range ? 1 : 0) + (query.entities.empty() ? 0 : 1) +
                               (query.keywords.empty() ? 0 : 1);
  const std::size_t keep = rows_to_keep(channels, query.limit, query.rrf_k);
  if (query.time_range)
    lists.push_back(temporal_channel(query.time_range->first, query.time_range->second, keep));
  if (!query.entities.empty()) lists.push_back(graph_channel(query.entities));
  if (!query.keywords.empty()) lists.push_back(keyword_channel(query.keywords, keep));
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
  // Rows are matched to hits by id.
  const SeededTextHash hash;
  PositionIndex index;
  index.reserve(rows);
  for (std::vector<ChannelHit>& list : lists) {
    for (std::size_t r = 0; r < list.size(); ++r) {
      ChannelHit& row = list[r];
      const double gained = 1.0 / ((static_cast<double>(r) + rrf_k) + 1.0);
      const auto [at, fresh] = find_or_file(index, hash(row.id), fused.size(),
                                            [&](uint32_t p) { return fused[p].hit.id == row.id; });
      if (fresh) {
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
