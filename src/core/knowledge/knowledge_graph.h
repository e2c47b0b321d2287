#pragma once
// The entity graph of a Korvane object (and, separately, of its binding
// engine): named entities with their tags, attributes, times, epochs and
// source packets, and weighted, typed edges between ids. Edges never create
// entities and may name ids that are not entities. Nothing is ever removed
// except the oldest entries of the bounded lists.
//
// Entities, edges and query rows are kept in the order they first appear, so
// every listing and every tie is reproducible. Every id, tag, relation and
// type text is held once and referred to by its position; the tables that
// find a text use a hash keyed at random per table, and the tables keyed by
// positions a cheap mix under a random key of the graph.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "core/cid/cid.h"
#include "core/kernel/chunked_array.h"
#include "core/kernel/position_index.h"
#include "core/knowledge/attribute_layer.h"
#include "core/knowledge/distinct_list.h"
#include "core/knowledge/knowledge_edge.h"
#include "core/knowledge/knowledge_entity.h"
#include "core/knowledge/knowledge_query.h"
#include "core/knowledge/named_table.h"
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

  // A change made ready by a prepare_* call: every text it names is held
  // (unseen until the change is applied) and room is made for all it adds,
  // so that applying it allocates nothing. Apply it before any other change
  // to the graph, or drop it.
  class Change;

  KnowledgeGraph();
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

  // Every change above is all or nothing: it is prepared (which may fail
  // with the graph as it was) and then applied. The same two steps are open
  // to callers whose own change spans the graph and more: prepare, make
  // everything else ready, then apply.
  Change prepare_ingest(std::span<const MemPacket* const> packets, uint64_t epoch);
  // add_entity for each id in turn, none with attributes or a source.
  Change prepare_entity_adds(std::span<const std::string> ids,
                             std::optional<std::string> entity_type,
                             std::span<const std::string> tags, int64_t time_ms, uint64_t epoch);
  void apply(Change& change);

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
  static constexpr uint32_t kNone = PositionIndex::npos;
  // Epoch lists usually hold one epoch, which then needs no allocation.
  using EpochList = absl::InlinedVector<uint64_t, 1>;

  // Every id the graph has met, as an entity, an edge's source or an edge's
  // target, with its entity and the two lists of its edges (creation order,
  // linked through the edges).
  struct Node {
    std::string text;
    uint32_t entity = kNone;  // position in entities_
    uint32_t out_count = 0;
    uint32_t first_out = kNone;
    uint32_t last_out = kNone;
    uint32_t first_in = kNone;
    uint32_t last_in = kNone;
  };
  struct StoredEntity {
    uint32_t node = kNone;
    uint32_t type = kNone;  // position in types_
    int64_t first_seen = 0;
    int64_t last_seen = 0;
    uint64_t mention_count = 0;
    absl::InlinedVector<uint32_t, 4> tags;  // positions in tags_, first addition first
    DistinctList<uint32_t> held_tags;
    EpochList epochs;
    std::vector<Cid> source_cids;
    AttributeLayers attributes;
  };
  struct StoredEdge {
    uint32_t from = kNone;      // nodes
    uint32_t to = kNone;
    uint32_t relation = kNone;  // position in relations_
    uint32_t next_out = kNone;  // the source's next edge
    uint32_t next_in = kNone;   // the target's next incoming edge
    double weight = 0.0;
    int64_t first_seen = 0;
    int64_t last_seen = 0;
    EpochList epochs;
    std::vector<Cid> evidence_cids;
  };
  struct Text {
    std::string text;
  };
  // One tag and the entities that carry it, in order of taking it.
  struct TagCarriers {
    std::string text;
    std::vector<uint32_t> entities;
  };
  // Adds of entities that share what they give: one add_entity call, the
  // names of one packet, the entities of one compiled insight.
  struct EntityBatch {
    absl::InlinedVector<uint32_t, 4> names;  // nodes, in order of adding
    absl::InlinedVector<uint32_t, 4> tags;   // positions in tags_
    SharedAttributes attributes;
    std::optional<Cid> source_cid;
    int64_t time_ms = 0;
    uint32_t type = kNone;  // position in types_
    bool co_occurring = false;  // the names are joined as a packet's are
  };
  struct EdgeAdd {
    uint32_t from = kNone;  // nodes
    uint32_t to = kNone;
    uint32_t relation = kNone;
    double weight = 0.0;
    int64_t time_ms = 0;
    std::optional<Cid> evidence_cid;
  };

  // The change's adds in order: each batch's entities, then its
  // co-occurrence edges; then the single edges. `at_batch(batch, round)`
  // comes before each batch, with a number of its own for the batch.
  template <class AtBatch, class AtEntity, class AtEdge>
  void walk(const Change& change, AtBatch&& at_batch, AtEntity&& at_entity, AtEdge&& at_edge);
  // Counts what the change adds and makes room for it.
  void make_ready(Change& change);
  void apply_entity(Change& change, const EntityBatch& batch, uint32_t node, uint64_t round);
  void apply_edge(Change& change, uint32_t from, uint32_t to, uint32_t relation, double weight,
                  int64_t time_ms, const std::optional<Cid>& evidence_cid);
  static void add_attribute_layer(AttributeLayers& layers, const SharedAttributes& layer,
                                  uint64_t round);
  void add_tags(StoredEntity& entity, uint32_t index, std::span<const uint32_t> tags);
  // Appends edge `position` to a node's list, which runs from `first` to
  // `last` through each edge's `next`.
  void append_edge(uint32_t& first, uint32_t& last, uint32_t StoredEdge::*next,
                   uint32_t position);
  uint64_t edge_hash(uint32_t from, uint32_t to, uint32_t relation) const;
  uint32_t find_edge(const Node& source, uint32_t from, uint32_t to, uint32_t relation) const;
  const Node* find_node(std::string_view id) const;
  const StoredEntity* find_entity(std::string_view id) const;
  const TagCarriers* find_tag(std::string_view tag) const;
  const std::string& id_of(const StoredEntity& entity) const { return nodes_[entity.node].text; }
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

  NamedTable<Node> nodes_;
  ChunkedArray<StoredEntity> entities_;  // in creation order
  ChunkedArray<StoredEdge> edges_;       // in creation order
  // The edges of the sources that have more than a few, by (from, to,
  // relation) under edge_hash; a source with fewer is searched along its
  // list.
  PositionIndex edge_index_;
  uint64_t edge_key_ = 0;
  NamedTable<Text> relations_;
  NamedTable<Text> types_;
  NamedTable<TagCarriers> tags_;  // in order of first use
  // The keyword channel's inputs. Every entity's id in Unicode lower case,
  // end to end in creation order (entity i's from lowered_id_starts_[i] up
  // to the next entity's start), so that one search covers them all; and one
  // bit per entity, set once any of its attribute layers holds a string.
  std::string lowered_ids_;
  std::vector<std::size_t> lowered_id_starts_;
  std::vector<uint64_t> text_attribute_bits_;
  // The last round given to a batch (AttributeLayer::covered_by).
  uint64_t cover_round_ = 0;
};

class KnowledgeGraph::Change {
 public:
  // The entities that applying the change creates.
  std::size_t created_entities() const noexcept { return created_entities_.size(); }
  // Gives every entity add of the change the time `time_ms`.
  void set_time(int64_t time_ms) noexcept {
    for (EntityBatch& batch : batches_) batch.time_ms = time_ms;
  }

 private:
  friend class KnowledgeGraph;
  uint64_t epoch_ = 0;
  uint32_t co_occurs_ = kNone;  // the relation of co-occurrence edges
  // A single add holds everything in place.
  absl::InlinedVector<EntityBatch, 1> batches_;
  absl::InlinedVector<EdgeAdd, 1> edges_;
  // Made in make_ready, taken in order as the change is applied: the
  // entities and edges it creates, their lists already with room for what
  // the change adds to them, and the created entities' lowered ids end to
  // end.
  absl::InlinedVector<StoredEntity, 1> created_entities_;
  absl::InlinedVector<StoredEdge, 1> created_edges_;
  std::string created_lowered_;
  absl::InlinedVector<std::size_t, 1> created_lowered_ends_;
  std::size_t next_entity_ = 0;
  std::size_t next_edge_ = 0;
};

}  // namespace qel
