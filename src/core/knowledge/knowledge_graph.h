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

  // Every change comes in two steps. prepare_<what> makes room for all the
  // change adds and holds every name it needs; it may fail with
  // std::bad_alloc (or std::length_error), leaving the graph as it was. The
  // matching commit takes the prepared value and cannot fail. Commit a
  // prepared value before any other change to the graph, or drop it:
  // dropping it gives back the names its preparation interned. Callers
  // whose own change spans the graph and more prepare here, make the rest
  // ready, then commit everything.
  class PreparedEntity;
  class PreparedEdge;
  class PreparedIngest;
  class PreparedEntityAdds;

  KnowledgeGraph();
  KnowledgeGraph(const KnowledgeGraph&) = delete;
  KnowledgeGraph& operator=(const KnowledgeGraph&) = delete;
  KnowledgeGraph(KnowledgeGraph&&) noexcept = default;
  KnowledgeGraph& operator=(KnowledgeGraph&&) noexcept = default;

  // Creates the entity or updates it: the type is taken only on creation;
  // mention count + 1; last_seen = max; attributes merged (given keys
  // replace); tags appended once each; the epoch recorded once; the source
  // identifier appended. Prepares and commits in one call.
  void add_entity(std::string_view id, std::optional<std::string> entity_type,
                  const JsonMap& attributes, std::span<const std::string> tags,
                  int64_t time_ms, uint64_t epoch, std::optional<Cid> source_cid);
  PreparedEntity prepare_entity(std::string_view id, const std::optional<std::string>& entity_type,
                                const JsonMap& attributes, std::span<const std::string> tags,
                                int64_t time_ms, uint64_t epoch,
                                const std::optional<Cid>& source_cid);
  void commit(PreparedEntity&& prepared) noexcept;

  // Creates the edge, or merges into the edge with the same (to, relation):
  // weight (old + new) * 0.5, last_seen = max, the epoch recorded once, the
  // evidence identifier appended. Only a new edge enters the incoming index.
  void add_edge(std::string_view from, std::string_view to, std::string_view relation,
                double weight, int64_t time_ms, uint64_t epoch,
                std::optional<Cid> evidence_cid);
  PreparedEdge prepare_edge(std::string_view from, std::string_view to,
                            std::string_view relation, double weight, int64_t time_ms,
                            uint64_t epoch, const std::optional<Cid>& evidence_cid);
  void commit(PreparedEdge&& prepared) noexcept;

  // For each packet that names entities: each name that is not blank
  // (is_blank) becomes or updates an entity (attributes = the members of an
  // object payload, the packet's tags, its time and identifier), then
  // "co_occurs" edges of weight 1.0 join every earlier such name to every
  // later one (among the first 128).
  void ingest_packets(std::span<const MemPacket* const> packets, uint64_t epoch);
  PreparedIngest prepare_ingest(std::span<const MemPacket* const> packets, uint64_t epoch);
  void commit(PreparedIngest&& prepared) noexcept;

  // add_entity for each id that is not blank, in turn, none with
  // attributes or a source.
  PreparedEntityAdds prepare_entity_adds(std::span<const std::string> ids,
                                         std::optional<std::string> entity_type,
                                         std::span<const std::string> tags, int64_t time_ms,
                                         uint64_t epoch);
  void commit(PreparedEntityAdds&& prepared) noexcept;

  // The fused multi-channel query.
  std::vector<QueryHit> query(const KnowledgeQuery& query) const;

  // Ids at the other end of the id's outgoing and incoming edges, each once.
  std::vector<std::string> neighbors(std::string_view id) const;

  std::size_t entity_count() const noexcept { return entities_.size(); }
  // The texts the graph holds, each once: ids, tags, relations and types.
  std::size_t name_count() const noexcept {
    return nodes_.size() + relations_.size() + types_.size() + tags_.size();
  }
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
  // The tags an entity holds in place, without allocating.
  static constexpr std::size_t kInlineTags = 4;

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
    absl::InlinedVector<uint32_t, kInlineTags> tags;  // positions in tags_, first addition first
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
    uint32_t sigma_form = kNone;  // its place in sigma_tags_, if listed there
  };
  // The tags holding a final sigma "ς" that read alike once it is "σ", by
  // that form (the keyword channel finds a tag by its keyword's
  // comparison_key, which has no "ς").
  struct SigmaTags {
    std::string text;
    std::vector<uint32_t> tags;  // positions in tags_, ascending
  };
  // Adds of entities that share what they give: the names of one packet,
  // the entities of one compiled insight.
  struct EntityBatch {
    absl::InlinedVector<uint32_t, 4> names;  // nodes, in order of adding
    absl::InlinedVector<uint32_t, 4> tags;   // positions in tags_
    SharedAttributes attributes;
    std::optional<Cid> source_cid;
    int64_t time_ms = 0;
    uint32_t type = kNone;  // position in types_
    bool co_occurring = false;  // the names are joined as a packet's are
  };
  // The sizes of the name tables when a preparation began. While it is
  // held, the names interned since are given back when it goes (a failed
  // or dropped change); once the change is committed they are kept.
  class NameMark {
   public:
    explicit NameMark(KnowledgeGraph& graph) noexcept;
    NameMark(NameMark&& other) noexcept;
    NameMark& operator=(NameMark&&) = delete;
    ~NameMark();
    void keep() noexcept { graph_ = nullptr; }

   private:
    KnowledgeGraph* graph_;
    uint32_t nodes_;
    uint32_t relations_;
    uint32_t types_;
    uint32_t tags_;
    uint32_t sigma_tags_;
  };
  // Entity adds made in batches, with the co-occurrence edges of the
  // batches that are packets (prepare_ingest, prepare_entity_adds).
  class Batch;

  // The batch's adds in order: each batch's entities, then its
  // co-occurrence edges. `at_batch(batch, round)` comes before each batch,
  // with a number of its own for the batch.
  template <class AtBatch, class AtEntity, class AtEdge>
  void walk(const Batch& batch, AtBatch&& at_batch, AtEntity&& at_entity, AtEdge&& at_edge);
  // Counts what the batch adds and makes room for it.
  void prepare_batch(Batch& batch);
  void commit_batch(Batch& batch) noexcept;
  void commit_batch_entity(Batch& change, const EntityBatch& batch, uint32_t node,
                           uint64_t round) noexcept;
  // A new entity, number entities_.size(), of `node`, with nothing counted
  // yet: the one made ready in `made` (with room in its lists), or without
  // one an empty one made in place. Room for it was made; its lowered id
  // starts at the end of lowered_ids_, where the caller appends it.
  uint32_t create_entity(StoredEntity* made, uint32_t node, uint32_t type,
                         int64_t time_ms) noexcept;
  // One add to entity `index`, with room made for all it appends.
  void update_entity(uint32_t index, int64_t time_ms, const SharedAttributes& attributes,
                     uint64_t round, std::span<const uint32_t> tags, uint64_t epoch,
                     const std::optional<Cid>& source_cid) noexcept;
  // Room in the lists of `entity` for `tags` tag adds, `layers` attribute
  // layers, `sources` source identifiers and `epoch`, when it does not hold
  // it yet.
  static void make_room_in_entity(StoredEntity& entity, std::size_t tags, std::size_t layers,
                                  std::size_t sources, uint64_t epoch);
  // Merges one add into edge `found`, whose lists have room for it.
  void merge_edge(uint32_t found, double weight, int64_t time_ms, uint64_t epoch,
                  const std::optional<Cid>& evidence_cid) noexcept;
  // A new edge from `source`, whose evidence list is `evidence_room` (with
  // room for what the change adds); room for the edge was made.
  void create_edge(std::vector<Cid>&& evidence_room, uint32_t source, uint32_t target,
                   uint32_t kind, double weight, int64_t time_ms, uint64_t epoch,
                   const std::optional<Cid>& evidence_cid) noexcept;
  // Edge-index slots wanted once a source holding `held` edges gets
  // `created` more: its edges enter the index all at once when it
  // outgrows the linear search, one by one after.
  static std::size_t indexed_after(std::size_t held, std::size_t created);
  static void add_attribute_layer(AttributeLayers& layers, const SharedAttributes& layer,
                                  uint64_t round) noexcept;
  void add_tags(StoredEntity& entity, uint32_t index, std::span<const uint32_t> tags) noexcept;
  // Appends edge `position` to a node's list, which runs from `first` to
  // `last` through each edge's `next`.
  void append_edge(uint32_t& first, uint32_t& last, uint32_t StoredEdge::*next,
                   uint32_t position) noexcept;
  uint64_t edge_hash(uint32_t from, uint32_t to, uint32_t relation) const;
  uint32_t find_edge(const Node& source, uint32_t from, uint32_t to, uint32_t relation) const;
  const Node* find_node(std::string_view id) const;
  const StoredEntity* find_entity(std::string_view id) const;
  const TagCarriers* find_tag(std::string_view tag) const;
  // tags_.intern, keeping sigma_tags_ up to date.
  uint32_t intern_tag(std::string_view tag);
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
  // `lowered_keyword`, ascending, into `out` (cleared first); none for the
  // empty keyword.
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
  NamedTable<SigmaTags> sigma_tags_;
  // The keyword channel's inputs. Every entity's id as its comparison_key
  // (Unicode lower case, both sigmas as "σ"), end to end in creation order
  // (entity i's from lowered_id_starts_[i] up to the next entity's start), so
  // that one search covers them all; and one bit per entity, set once any of
  // its attribute layers holds a string.
  std::string lowered_ids_;
  std::vector<std::size_t> lowered_id_starts_;
  std::vector<uint64_t> text_attribute_bits_;
  // The last round given to a batch (AttributeLayer::covered_by).
  uint64_t cover_round_ = 0;
};

class KnowledgeGraph::Batch {
 private:
  friend class KnowledgeGraph;
  uint64_t epoch_ = 0;
  uint32_t co_occurs_ = kNone;  // the relation of co-occurrence edges
  absl::InlinedVector<EntityBatch, 1> batches_;
  // Made in prepare_batch, taken in order as the batch is committed: the
  // entities and edges it creates, their lists already with room for what
  // the batch adds to them, and the created entities' lowered ids end to
  // end.
  absl::InlinedVector<StoredEntity, 1> created_entities_;
  absl::InlinedVector<std::vector<Cid>, 1> created_evidence_;  // of each created edge
  std::string created_lowered_;
  absl::InlinedVector<std::size_t, 1> created_lowered_ends_;
  std::size_t next_entity_ = 0;
  std::size_t next_edge_ = 0;
};

// One entity add, ready to commit.
class [[nodiscard]] KnowledgeGraph::PreparedEntity {
 private:
  friend class KnowledgeGraph;
  explicit PreparedEntity(KnowledgeGraph& graph) noexcept : names_(graph) {}

  NameMark names_;
  uint32_t node_ = kNone;
  uint32_t type_ = kNone;  // position in types_, taken for a created entity
  absl::InlinedVector<uint32_t, 4> tags_;  // positions in tags_
  SharedAttributes attributes_;
  std::optional<Cid> source_cid_;
  int64_t time_ms_ = 0;
  uint64_t epoch_ = 0;
  // For an id that is no entity yet: its id's comparison_key (unless the id
  // is ASCII, lowered as the commit appends it) and, when the add needs
  // room beyond what an entity holds in place, the entity with that room
  // in its lists.
  bool creates_ = false;
  bool ascii_id_ = false;
  std::string lowered_;
  std::optional<StoredEntity> made_;
};

// One edge add, ready to commit: the edge it merges into, or the edge it
// creates.
class [[nodiscard]] KnowledgeGraph::PreparedEdge {
 private:
  friend class KnowledgeGraph;
  explicit PreparedEdge(KnowledgeGraph& graph) noexcept : names_(graph) {}

  NameMark names_;
  uint32_t from_ = kNone;  // nodes
  uint32_t to_ = kNone;
  uint32_t relation_ = kNone;
  uint32_t found_ = kNone;  // position in edges_ of the edge merged into
  double weight_ = 0.0;
  int64_t time_ms_ = 0;
  uint64_t epoch_ = 0;
  std::optional<Cid> evidence_cid_;
  std::vector<Cid> evidence_room_;  // for an edge not found
};

// An ingest of packets, ready to commit.
class [[nodiscard]] KnowledgeGraph::PreparedIngest {
 public:
  // The entities that committing creates.
  std::size_t created_entities() const noexcept { return batch_.created_entities_.size(); }

 private:
  friend class KnowledgeGraph;
  explicit PreparedIngest(KnowledgeGraph& graph) noexcept : names_(graph) {}

  NameMark names_;
  Batch batch_;
};

// Entity adds of several ids, ready to commit.
class [[nodiscard]] KnowledgeGraph::PreparedEntityAdds {
 public:
  // Gives every add the time `time_ms`.
  void set_time(int64_t time_ms) noexcept {
    for (EntityBatch& batch : batch_.batches_) batch.time_ms = time_ms;
  }

 private:
  friend class KnowledgeGraph;
  explicit PreparedEntityAdds(KnowledgeGraph& graph) noexcept : names_(graph) {}

  NameMark names_;
  Batch batch_;
};

}  // namespace qel
