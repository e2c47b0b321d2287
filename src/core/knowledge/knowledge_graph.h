#pragma once
// The entity graph of a Korvane object (and, separately, of its binding
// engine): named entities with their tags, attributes, times, epochs and
// source packets, and weighted, typed edges between ids. Edges never create
// entities and may name ids that are not entities. Nothing is ever removed
// except the oldest entries of the bounded lists.
//
// Entities, edge sources and query rows are kept in the order they first
// appear, so every listing and every tie is reproducible. Hash tables keyed
// by caller text use a hash seeded per table.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/cid/cid.h"
#include "core/hashing/seeded_text_hash.h"
#include "core/knowledge/attribute_layer.h"
#include "core/knowledge/distinct_list.h"
#include "core/knowledge/knowledge_edge.h"
#include "core/knowledge/knowledge_entity.h"
#include "core/knowledge/knowledge_query.h"
#include "core/records/memory/json_map.h"
#include "core/records/memory/mem_packet.h"

namespace qel {

class KnowledgeGraph {
 public:
  static constexpr std::size_t kMaxEpochs = 500;        // per entity and per edge
  static constexpr std::size_t kMaxSourceCids = 100;    // per entity
  static constexpr std::size_t kMaxEvidenceCids = 100;  // per edge
  // Co-occurrence edges join only the first 128 names of a packet, so one
  // packet adds at most 128 * 127 / 2 edges; every name still becomes an
  // entity.
  static constexpr std::size_t kMaxCoOccurringNames = 128;

  KnowledgeGraph() = default;
  // Moves keep the stored ids in place; a copy would not.
  KnowledgeGraph(const KnowledgeGraph&) = delete;
  KnowledgeGraph& operator=(const KnowledgeGraph&) = delete;
  KnowledgeGraph(KnowledgeGraph&&) noexcept = default;
  KnowledgeGraph& operator=(KnowledgeGraph&&) noexcept = default;

  // Creates the entity or updates it: the type is taken only on creation;
  // mention count + 1; last_seen = max; attributes merged (given keys
  // replace); tags appended once each; the epoch recorded once; the source
  // identifier appended.
  void add_entity(std::string_view id, std::optional<std::string> entity_type,
                  const JsonMap& attributes, std::span<const std::string> tags,
                  int64_t time_ms, uint64_t epoch, std::optional<Cid> source_cid);

  // Creates the edge, or merges into the edge with the same (to, relation):
  // weight (old + new) * 0.5, last_seen = max, the epoch recorded once, the
  // evidence identifier appended. Only a new edge enters the incoming index.
  void add_edge(std::string_view from, std::string_view to, std::string_view relation,
                double weight, int64_t time_ms, uint64_t epoch,
                std::optional<Cid> evidence_cid);

  // For each packet that names entities: each name becomes or updates an
  // entity (attributes = the members of an object payload, the packet's
  // tags, its time and identifier), then "co_occurs" edges of weight 1.0
  // join every earlier name to every later one (among the first 128).
  void ingest_packets(std::span<const MemPacket* const> packets, uint64_t epoch);

  // The fused multi-channel query.
  std::vector<QueryHit> query(const KnowledgeQuery& query) const;

  // Ids at the other end of the id's outgoing and incoming edges, each once.
  std::vector<std::string> neighbors(std::string_view id) const;

  std::size_t entity_count() const noexcept { return entities_.size(); }
  // Every entity id, in order of creation.
  std::vector<std::string> entity_ids() const;

  // Copies of the stored records; nothing for an unknown id.
  std::optional<KnowledgeEntity> entity(std::string_view id) const;
  std::vector<KnowledgeEdge> outgoing_edges(std::string_view from) const;
  std::vector<IncomingEdge> incoming_edges(std::string_view to) const;
  // Ids of the entities that carry `tag`, in the order they took it.
  std::vector<std::string> tagged(std::string_view tag) const;

 private:
  struct StoredEntity {
    std::string id;
    std::optional<std::string> entity_type;
    std::vector<uint32_t> tags;  // positions in tags_, in order of first addition
    DistinctList<uint32_t> held_tags;
    AttributeLayers attributes;
    int64_t first_seen = 0;
    int64_t last_seen = 0;
    uint64_t mention_count = 0;
    std::vector<uint64_t> epochs;
    std::vector<Cid> source_cids;
  };
  struct StoredEdge {
    std::string to;
    std::string relation;
    double weight = 0.0;
    int64_t first_seen = 0;
    int64_t last_seen = 0;
    std::vector<Cid> evidence_cids;
    std::vector<uint64_t> epochs;
  };
  // The edges leaving one id, in creation order, with an index by
  // (to, relation) once there are more than a few.
  struct EdgeSource {
    std::string id;
    std::vector<StoredEdge> edges;
    std::unordered_multimap<uint64_t, uint32_t> by_target;
  };
  struct EdgeRef {
    uint32_t source;  // position in sources_
    uint32_t edge;    // position in its edges
  };
  template <class V>
  using ViewMap = std::unordered_map<std::string_view, V, SeededTextHash, std::equal_to<>>;
  // One tag: its text and the entities that carry it, in order of taking it.
  struct TagCarriers {
    std::string text;
    std::vector<uint32_t> entities;
  };
  template <class V>
  using TextMap = std::unordered_map<std::string, V, SeededTextHash, std::equal_to<>>;
  // Old attribute layers already found covered by the layer being added.
  using CoverCache = std::unordered_map<const AttributeLayer*, bool>;

  void add_entity_with(std::string_view id, std::optional<std::string>&& entity_type,
                       const SharedAttributes& attributes, std::span<const std::string> tags,
                       int64_t time_ms, uint64_t epoch, const std::optional<Cid>& source_cid,
                       CoverCache& covered);
  static void add_attribute_layer(AttributeLayers& layers, const SharedAttributes& layer,
                                  CoverCache& covered);
  void add_tags(std::size_t entity, std::span<const std::string> tags);
  const TagCarriers* find_tag(std::string_view tag) const;
  uint64_t edge_key(std::string_view to, std::string_view relation) const;
  StoredEdge* find_edge(EdgeSource& source, std::string_view to, std::string_view relation);
  const StoredEntity* find_entity(std::string_view id) const;
  const EdgeSource* find_source(std::string_view id) const;
  KnowledgeEntity copy_entity(const StoredEntity& stored) const;

  // The query's channels (knowledge_query.cpp); rows in first-touch order,
  // then sorted by score. The temporal and keyword channels make only the
  // first `keep` rows of that order.
  std::vector<ChannelHit> temporal_channel(int64_t from, int64_t to, std::size_t keep) const;
  std::vector<ChannelHit> graph_channel(std::span<const std::string> ids) const;
  std::vector<ChannelHit> keyword_channel(std::span<const std::string> keywords,
                                          std::size_t keep) const;
  // The row of entity `index`: its id, its epochs and, with packets, its
  // source identifiers once each.
  ChannelHit entity_hit(uint32_t index, bool with_packets) const;
  // The positions of the entities whose lowered id contains
  // `lowered_keyword`, ascending, into `out` (cleared first).
  void ids_containing(std::string_view lowered_keyword, std::vector<uint32_t>& out) const;

  // Entities in creation order; the deque keeps their ids in place for the
  // views that key entity_index_.
  std::deque<StoredEntity> entities_;
  ViewMap<std::size_t> entity_index_;
  // The keyword channel's inputs. Every entity's id in Unicode lower case,
  // end to end in creation order (entity i's from lowered_id_starts_[i] up
  // to the next entity's start), so that one search covers them all; and one
  // bit per entity, set once any of its attribute layers holds a string.
  std::string lowered_ids_;
  std::vector<std::size_t> lowered_id_starts_;
  std::vector<uint64_t> text_attribute_bits_;

  std::deque<EdgeSource> sources_;
  ViewMap<uint32_t> source_index_;
  TextMap<std::vector<EdgeRef>> incoming_;
  // Every tag once, in order of first use; the index views their texts.
  std::deque<TagCarriers> tags_;
  ViewMap<uint32_t> tag_index_;
  SeededTextHash hash_;
};

}  // namespace qel
