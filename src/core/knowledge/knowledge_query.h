#pragma once
// The request and results of a knowledge-graph query, and the reciprocal
// rank fusion that merges the channels' ranked lists into one.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "core/cid/cid.h"

namespace qel {

enum class RetrievalChannel : uint8_t {
  Temporal = 0,
  Graph = 1,
  Keyword = 2,
  Semantic = 3,  // named, but no query produces it
};

// "temporal", "graph", "keyword", "semantic".
std::string_view name(RetrievalChannel channel);

struct KnowledgeQuery {
  // Enables the temporal channel: entities whose [first_seen, last_seen]
  // overlaps [from, to]. A range with to < from selects nothing.
  std::optional<std::pair<int64_t, int64_t>> time_range;
  std::vector<std::string> entities;  // non-empty: the graph channel runs
  // Non-empty: the keyword channel runs. A blank keyword (is_blank) matches
  // no entity.
  std::vector<std::string> keywords;
  uint64_t limit = 20;
  double rrf_k = 60.0;
};

// One row of a channel's ranked list. The gathered epochs and identifiers
// keep the order in which they were first gathered, each once.
struct ChannelHit {
  std::string id;
  std::vector<uint64_t> epochs;
  std::vector<Cid> packet_cids;
  double score = 0.0;
  RetrievalChannel channel = RetrievalChannel::Temporal;
};

// The row score each channel gave one fused hit, held in place: a slot per
// channel and a mark for the channels the hit came from.
class ChannelScores {
 public:
  // The channel's score; std::out_of_range for a channel the hit lacks.
  double at(RetrievalChannel channel) const;
  bool contains(RetrievalChannel channel) const noexcept {
    return (present_ & bit(channel)) != 0;
  }
  void set(RetrievalChannel channel, double score) noexcept {
    scores_[static_cast<std::size_t>(channel)] = score;
    present_ = static_cast<uint8_t>(present_ | bit(channel));
  }
  // The same channels with equal scores (a NaN score equals nothing).
  friend bool operator==(const ChannelScores& a, const ChannelScores& b) noexcept;

 private:
  static constexpr uint8_t bit(RetrievalChannel channel) noexcept {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(channel));
  }
  std::array<double, 4> scores_{};
  uint8_t present_ = 0;
};

// One fused result.
struct QueryHit {
  std::string id;
  double score = 0.0;                                     // sum of 1 / (rank + k + 1)
  absl::InlinedVector<RetrievalChannel, 4> channels;      // each once, in list order
  ChannelScores channel_scores;                           // the row's score per channel
  std::vector<Cid> packet_cids;                           // distinct, first appearance
  std::vector<uint64_t> epochs;                           // distinct, first appearance
};

// Merges ranked lists: a row at 0-based position r adds 1 / ((r + k) + 1)
// to its id's score. The hits are sorted by score, highest first (stable;
// NaN after every number), then cut to `limit`. The lists are taken by
// value: their rows' evidence moves into the hits.
std::vector<QueryHit> fuse_reciprocal_rank(std::vector<std::vector<ChannelHit>> lists,
                                           uint64_t limit, double rrf_k);

// Whether score `a` ranks before score `b`: the higher first, NaN after
// every number (two NaNs, like two equal scores, rank neither way).
inline bool score_before(double a, double b) {
  return !std::isnan(a) && (std::isnan(b) || a > b);
}

// Sorts rows or hits by `score`, highest first, keeping the order of equal
// scores; NaN scores go after all numbers, in their own order.
template <class Row>
void sort_by_score(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return score_before(a.score, b.score); });
}

}  // namespace qel
