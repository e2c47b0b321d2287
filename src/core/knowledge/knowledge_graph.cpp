#include "core/knowledge/knowledge_graph.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>

#include "core/ids/os_random.h"
#include "core/knowledge/keyed_positions.h"
#include "core/sync/allocation_failed_mid_change.h"
#include "core/sync/make_room.h"
#include "core/text/unicode_text.h"

namespace qel {
namespace {

constexpr std::string_view kCoOccurs = "co_occurs";
// Up to this many edges a source is searched along its list; past it,
// through the edge index.
constexpr std::size_t kLinearEdgeSearch = 8;

template <class List, class T>
void append_bounded(List& list, const T& value, std::size_t cap) {
  list.push_back(value);
  if (list.size() > cap) list.erase(list.begin(), list.begin() + (list.size() - cap));
}

// Room in `list`, which appending keeps at most `cap` long by dropping its
// oldest values after each append (so it briefly holds cap + 1), for `more`
// appends.
template <class List>
void make_room_bounded(List& list, std::size_t more, std::size_t cap) {
  const std::size_t wanted = std::min(list.size() + more, cap + 1);
  if (wanted > list.size()) make_room_for(list, wanted - list.size());
}

template <class List>
void add_epoch(List& epochs, uint64_t epoch) {
  if (std::find(epochs.begin(), epochs.end(), epoch) == epochs.end())
    append_bounded(epochs, epoch, KnowledgeGraph::kMaxEpochs);
}

}  // namespace

KnowledgeGraph::KnowledgeGraph() {
  std::array<uint8_t, sizeof edge_key_> key{};
  os_random_bytes(key);
  std::memcpy(&edge_key_, key.data(), sizeof edge_key_);
}

void KnowledgeGraph::add_entity(std::string_view id, std::optional<std::string> entity_type,
                                const JsonMap& attributes, std::span<const std::string> tags,
                                int64_t time_ms, uint64_t epoch,
                                std::optional<Cid> source_cid) {
  Change change;
  change.epoch_ = epoch;
  EntityBatch& batch = change.batches_.emplace_back();
  batch.names.push_back(nodes_.intern(id));
  if (entity_type) batch.type = types_.intern(*entity_type);
  if (!attributes.empty()) batch.attributes = std::make_shared<const AttributeLayer>(attributes);
  batch.tags.reserve(tags.size());
  for (const std::string& tag : tags) batch.tags.push_back(tags_.intern(tag));
  batch.source_cid = source_cid;
  batch.time_ms = time_ms;
  make_ready(change);
  apply(change);
}

KnowledgeGraph::Change KnowledgeGraph::prepare_entity_adds(std::span<const std::string> ids,
                                                           std::optional<std::string> entity_type,
                                                           std::span<const std::string> tags,
                                                           int64_t time_ms, uint64_t epoch) {
  Change change;
  change.epoch_ = epoch;
  EntityBatch& batch = change.batches_.emplace_back();
  batch.names.reserve(ids.size());
  for (const std::string& id : ids) batch.names.push_back(nodes_.intern(id));
  if (entity_type) batch.type = types_.intern(*entity_type);
  batch.tags.reserve(tags.size());
  for (const std::string& tag : tags) batch.tags.push_back(tags_.intern(tag));
  batch.time_ms = time_ms;
  make_ready(change);
  return change;
}

void KnowledgeGraph::apply_entity(Change& change, const EntityBatch& batch, uint32_t node,
                                  uint64_t round) {
  uint32_t index = nodes_[node].entity;
  if (index == kNone) {
    index = static_cast<uint32_t>(entities_.size());
    const std::size_t made = change.next_entity_++;
    StoredEntity& created = entities_.emplace_back(std::move(change.created_entities_[made]));
    created.node = node;
    created.type = batch.type;
    created.first_seen = created.last_seen = batch.time_ms;
    const std::size_t from = made == 0 ? 0 : change.created_lowered_ends_[made - 1];
    lowered_id_starts_.push_back(lowered_ids_.size());
    lowered_ids_.append(change.created_lowered_, from, change.created_lowered_ends_[made] - from);
    if (index % 64 == 0) text_attribute_bits_.push_back(0);
    nodes_[node].entity = index;
  }
  StoredEntity& entity = entities_[index];
  ++entity.mention_count;
  entity.last_seen = std::max(entity.last_seen, batch.time_ms);
  if (batch.attributes) {
    add_attribute_layer(entity.attributes, batch.attributes, round);
    if (batch.attributes->has_strings())
      text_attribute_bits_[index / 64] |= uint64_t{1} << (index % 64);
  }
  add_tags(entity, index, batch.tags);
  add_epoch(entity.epochs, change.epoch_);
  if (batch.source_cid) append_bounded(entity.source_cids, *batch.source_cid, kMaxSourceCids);
}

void KnowledgeGraph::add_attribute_layer(AttributeLayers& layers, const SharedAttributes& layer,
                                         uint64_t round) {
  // Layers whose every key the new layer replaces no longer show through.
  std::erase_if(layers, [&](const SharedAttributes& old) {
    return old == layer || old->covered_by(*layer, round);
  });
  layers.push_back(layer);
}

void KnowledgeGraph::add_tags(StoredEntity& entity, uint32_t index,
                              std::span<const uint32_t> tags) {
  for (const uint32_t number : tags) {
    const std::size_t held = entity.tags.size();
    entity.held_tags.append(entity.tags, number);
    if (entity.tags.size() != held) tags_[number].entities.push_back(index);
  }
}

const KnowledgeGraph::TagCarriers* KnowledgeGraph::find_tag(std::string_view tag) const {
  const uint32_t number = tags_.find(tag);
  return number == kNone ? nullptr : &tags_[number];
}

uint64_t KnowledgeGraph::edge_hash(uint32_t from, uint32_t to, uint32_t relation) const {
  return mix_bits(mix_bits(((uint64_t{from} << 32) | to) ^ edge_key_) ^ relation);
}

uint32_t KnowledgeGraph::find_edge(const Node& source, uint32_t from, uint32_t to,
                                   uint32_t relation) const {
  const auto same = [&](uint32_t e) {
    const StoredEdge& edge = edges_[e];
    return edge.from == from && edge.to == to && edge.relation == relation;
  };
  if (source.out_count <= kLinearEdgeSearch) {
    for (uint32_t e = source.first_out; e != kNone; e = edges_[e].next_out)
      if (edges_[e].to == to && edges_[e].relation == relation) return e;
    return kNone;
  }
  return edge_index_.find(edge_hash(from, to, relation), same);
}

void KnowledgeGraph::add_edge(std::string_view from, std::string_view to,
                              std::string_view relation, double weight, int64_t time_ms,
                              uint64_t epoch, std::optional<Cid> evidence_cid) {
  Change change;
  change.epoch_ = epoch;
  EdgeAdd& add = change.edges_.emplace_back();
  add.from = nodes_.intern(from);
  add.to = nodes_.intern(to);
  add.relation = relations_.intern(relation);
  add.weight = weight;
  add.time_ms = time_ms;
  add.evidence_cid = evidence_cid;
  make_ready(change);
  apply(change);
}

void KnowledgeGraph::apply_edge(Change& change, uint32_t source, uint32_t target, uint32_t kind,
                                double weight, int64_t time_ms,
                                const std::optional<Cid>& evidence_cid) {
  if (const uint32_t found = find_edge(nodes_[source], source, target, kind); found != kNone) {
    StoredEdge& edge = edges_[found];
    edge.weight = (edge.weight + weight) * 0.5;
    edge.last_seen = std::max(edge.last_seen, time_ms);
    add_epoch(edge.epochs, change.epoch_);
    if (evidence_cid) append_bounded(edge.evidence_cids, *evidence_cid, kMaxEvidenceCids);
    return;
  }

  const auto position = static_cast<uint32_t>(edges_.size());
  StoredEdge& edge = edges_.emplace_back(std::move(change.created_edges_[change.next_edge_++]));
  edge.from = source;
  edge.to = target;
  edge.relation = kind;
  edge.weight = weight;
  edge.first_seen = edge.last_seen = time_ms;
  if (evidence_cid) edge.evidence_cids.push_back(*evidence_cid);
  edge.epochs.push_back(change.epoch_);

  Node& out = nodes_[source];
  append_edge(out.first_out, out.last_out, &StoredEdge::next_out, position);
  ++out.out_count;
  if (out.out_count == kLinearEdgeSearch + 1) {
    for (uint32_t e = out.first_out; e != kNone; e = edges_[e].next_out)
      edge_index_.insert(edge_hash(source, edges_[e].to, edges_[e].relation), e);
  } else if (out.out_count > kLinearEdgeSearch + 1) {
    edge_index_.insert(edge_hash(source, target, kind), position);
  }

  Node& in = nodes_[target];
  append_edge(in.first_in, in.last_in, &StoredEdge::next_in, position);
}

void KnowledgeGraph::append_edge(uint32_t& first, uint32_t& last, uint32_t StoredEdge::*next,
                                 uint32_t position) {
  if (last == kNone)
    first = position;
  else
    edges_[last].*next = position;
  last = position;
}

void KnowledgeGraph::ingest_packets(std::span<const MemPacket* const> packets, uint64_t epoch) {
  Change change = prepare_ingest(packets, epoch);
  apply(change);
}

KnowledgeGraph::Change KnowledgeGraph::prepare_ingest(std::span<const MemPacket* const> packets,
                                                      uint64_t epoch) {
  Change change;
  change.epoch_ = epoch;
  change.co_occurs_ = relations_.intern(kCoOccurs);
  for (const MemPacket* packet : packets) {
    const std::vector<std::string>& names = packet->content.entities;
    if (names.empty()) continue;
    EntityBatch& batch = change.batches_.emplace_back();
    batch.names.reserve(names.size());
    for (const std::string& name : names) batch.names.push_back(nodes_.intern(name));
    batch.tags.reserve(packet->content.tags.size());
    for (const std::string& tag : packet->content.tags) batch.tags.push_back(tags_.intern(tag));
    const JsonValue& payload = packet->content.payload;
    if (payload.is_object() && !payload.empty()) {
      const auto& members = payload.get_ref<const JsonValue::object_t&>();
      batch.attributes =
          std::make_shared<const AttributeLayer>(JsonMap(members.begin(), members.end()));
    }
    batch.source_cid = packet->index.packet_cid;
    batch.time_ms = packet->index.ts;
    batch.co_occurring = true;
  }
  make_ready(change);
  return change;
}

template <class AtBatch, class AtEntity, class AtEdge>
void KnowledgeGraph::walk(const Change& change, AtBatch&& at_batch, AtEntity&& at_entity,
                          AtEdge&& at_edge) {
  for (const EntityBatch& batch : change.batches_) {
    at_batch(batch, ++cover_round_);
    for (const uint32_t node : batch.names) at_entity(batch, node);
    if (!batch.co_occurring) continue;
    const std::size_t linked = std::min(batch.names.size(), kMaxCoOccurringNames);
    for (std::size_t i = 0; i < linked; ++i)
      for (std::size_t j = i + 1; j < linked; ++j)
        at_edge(batch.names[i], batch.names[j], change.co_occurs_, 1.0, batch.time_ms,
                batch.source_cid);
  }
  for (const EdgeAdd& add : change.edges_)
    at_edge(add.from, add.to, add.relation, add.weight, add.time_ms, add.evidence_cid);
}

void KnowledgeGraph::make_ready(Change& change) {
  // What the adds would do to each entity and edge, counted on the graph as
  // it is: an id without an entity gets one at its first add, and an edge
  // not found is created at its first add. Each count is found by its key
  // (a node, a tag, an edge) through a position index.
  struct EntityTouch {
    uint32_t node = kNone;
    uint32_t layers = 0;
    uint32_t sources = 0;
    bool created = false;
    std::size_t tags = 0;  // tag adds, each perhaps new to the entity
  };
  struct KeyCount {
    uint32_t key = kNone;
    std::size_t count = 0;
  };
  struct EdgeTouch {
    uint32_t edge = kNone;  // position in edges_, or the created edge's source node
    uint32_t to = kNone;
    uint32_t relation = kNone;
    uint32_t evidence = 0;
  };
  KeyedEntries<EntityTouch> entities;  // by node
  KeyedEntries<KeyCount> carriers;     // by tag: entity adds that may carry it
  KeyedEntries<EdgeTouch> merged;      // edges held, by position
  KeyedEntries<EdgeTouch> created_edges;  // in order of creation, by (from, to, relation)
  absl::InlinedVector<std::size_t, 4> created_entities;  // positions in `entities`, in order

  // The cover round is only counted here, never used.
  const uint64_t round = cover_round_;
  walk(
      change,
      [&](const EntityBatch& batch, uint64_t) {
        for (const uint32_t tag : batch.tags) {
          const auto [at, fresh] = carriers.find_or_add(
              mix_bits(tag), [&](const KeyCount& c) { return c.key == tag; }, {tag});
          carriers[at].count += batch.names.size();
        }
      },
      [&](const EntityBatch& batch, uint32_t node) {
        const auto [at, fresh] = entities.find_or_add(
            mix_bits(node), [&](const EntityTouch& e) { return e.node == node; }, {node});
        EntityTouch& touch = entities[at];
        if (fresh && nodes_[node].entity == kNone) {
          touch.created = true;
          created_entities.push_back(at);
        }
        touch.tags += batch.tags.size();
        if (batch.attributes) ++touch.layers;
        if (batch.source_cid) ++touch.sources;
      },
      [&](uint32_t from, uint32_t to, uint32_t relation, double, int64_t,
          const std::optional<Cid>& evidence) {
        const uint32_t found = find_edge(nodes_[from], from, to, relation);
        EdgeTouch* touch;
        if (found != kNone) {
          const auto [at, fresh] = merged.find_or_add(
              mix_bits(found), [&](const EdgeTouch& e) { return e.edge == found; }, {found});
          touch = &merged[at];
        } else {
          const auto [at, fresh] = created_edges.find_or_add(
              edge_hash(from, to, relation),
              [&](const EdgeTouch& e) {
                return e.edge == from && e.to == to && e.relation == relation;
              },
              {from, to, relation});
          touch = &created_edges[at];
        }
        if (evidence) ++touch->evidence;
      });
  cover_round_ = round;

  if (created_entities.size() > kNone - entities_.size())
    throw std::length_error("too many entities");
  if (created_edges.size() > kNone - edges_.size()) throw std::length_error("too many edges");

  // The created entities and edges, with room in their lists.
  change.created_entities_.reserve(created_entities.size());
  change.created_lowered_ends_.reserve(created_entities.size());
  for (const std::size_t at : created_entities) {
    const EntityTouch& touch = entities[at];
    const uint32_t node = touch.node;
    StoredEntity& entity = change.created_entities_.emplace_back();
    entity.held_tags.reserve(entity.tags, touch.tags);
    make_room_for(entity.attributes, touch.layers);
    make_room_bounded(entity.source_cids, touch.sources, kMaxSourceCids);
    change.created_lowered_ += to_lower(nodes_[node].text);
    change.created_lowered_ends_.push_back(change.created_lowered_.size());
  }
  change.created_edges_.reserve(created_edges.size());
  KeyedEntries<KeyCount> edges_out;  // by source node: edges created
  for (std::size_t e = 0; e < created_edges.size(); ++e) {
    const EdgeTouch& touch = created_edges[e];
    make_room_bounded(change.created_edges_.emplace_back().evidence_cids, touch.evidence,
                      kMaxEvidenceCids);
    const uint32_t source = touch.edge;
    const auto [at, fresh] = edges_out.find_or_add(
        mix_bits(source), [&](const KeyCount& c) { return c.key == source; }, {source});
    ++edges_out[at].count;
  }

  // Room in the lists of the entities, edges and tags already held.
  for (std::size_t e = 0; e < entities.size(); ++e) {
    const EntityTouch& touch = entities[e];
    if (touch.created) continue;
    StoredEntity& entity = entities_[nodes_[touch.node].entity];
    entity.held_tags.reserve(entity.tags, touch.tags);
    make_room_for(entity.attributes, touch.layers);
    make_room_bounded(entity.epochs, 1, kMaxEpochs);
    make_room_bounded(entity.source_cids, touch.sources, kMaxSourceCids);
  }
  for (std::size_t e = 0; e < merged.size(); ++e) {
    StoredEdge& edge = edges_[merged[e].edge];
    const EdgeTouch& touch = merged[e];
    make_room_bounded(edge.epochs, 1, kMaxEpochs);
    make_room_bounded(edge.evidence_cids, touch.evidence, kMaxEvidenceCids);
  }
  for (std::size_t t = 0; t < carriers.size(); ++t)
    make_room_for(tags_[carriers[t].key].entities, carriers[t].count);

  // Room in the graph's own tables. A source's edges enter the edge index
  // once it has more than kLinearEdgeSearch, all of them at that point.
  std::size_t indexed = 0;
  for (std::size_t n = 0; n < edges_out.size(); ++n) {
    const KeyCount& out = edges_out[n];
    const std::size_t held = nodes_[out.key].out_count;
    const std::size_t after = held + out.count;
    if (after > kLinearEdgeSearch) indexed += held > kLinearEdgeSearch ? out.count : after;
  }
  const std::size_t entity_count = entities_.size() + created_entities.size();
  make_room_for(entities_, created_entities.size());
  make_room_for(edges_, created_edges.size());
  edge_index_.reserve(edge_index_.size() + indexed);
  make_room_for(lowered_ids_, change.created_lowered_.size());
  make_room_for(lowered_id_starts_, created_entities.size());
  make_room_for(text_attribute_bits_, (entity_count + 63) / 64 - text_attribute_bits_.size());
}

void KnowledgeGraph::apply(Change& change) {
  // Room for everything was made: the steps below allocate nothing.
  as_one_change([&] {
    uint64_t round = 0;
    walk(
        change, [&](const EntityBatch&, uint64_t batch_round) { round = batch_round; },
        [&](const EntityBatch& batch, uint32_t node) {
          apply_entity(change, batch, node, round);
        },
        [&](uint32_t from, uint32_t to, uint32_t relation, double weight, int64_t time_ms,
            const std::optional<Cid>& evidence) {
          apply_edge(change, from, to, relation, weight, time_ms, evidence);
        });
  });
}

std::vector<std::string> KnowledgeGraph::neighbors(std::string_view id) const {
  std::vector<std::string> out;
  const Node* node = find_node(id);
  if (node == nullptr) return out;
  std::vector<uint32_t> seen;  // nodes, in the order of `out`
  PositionIndex seen_at;
  const auto once = [&](uint32_t other) {
    const auto [at, fresh] = find_or_file(seen_at, mix_bits(other), seen.size(),
                                          [&](uint32_t p) { return seen[p] == other; });
    if (!fresh) return;
    seen.push_back(other);
    out.push_back(nodes_[other].text);
  };
  for (uint32_t e = node->first_out; e != kNone; e = edges_[e].next_out) once(edges_[e].to);
  for (uint32_t e = node->first_in; e != kNone; e = edges_[e].next_in) once(edges_[e].from);
  return out;
}

std::vector<std::string> KnowledgeGraph::entity_ids() const {
  std::vector<std::string> ids;
  ids.reserve(entities_.size());
  for (std::size_t i = 0; i < entities_.size(); ++i) ids.push_back(id_of(entities_[i]));
  return ids;
}

const KnowledgeGraph::Node* KnowledgeGraph::find_node(std::string_view id) const {
  const uint32_t node = nodes_.find(id);
  return node == kNone ? nullptr : &nodes_[node];
}

const KnowledgeGraph::StoredEntity* KnowledgeGraph::find_entity(std::string_view id) const {
  const Node* node = find_node(id);
  return node == nullptr || node->entity == kNone ? nullptr : &entities_[node->entity];
}

KnowledgeEntity KnowledgeGraph::copy_entity(const StoredEntity& stored) const {
  KnowledgeEntity out;
  out.id = id_of(stored);
  if (stored.type != kNone) out.entity_type = types_[stored.type].text;
  out.tags.reserve(stored.tags.size());
  for (const uint32_t tag : stored.tags) out.tags.push_back(tags_[tag].text);
  out.attributes = merge_attribute_layers(stored.attributes);
  out.first_seen = stored.first_seen;
  out.last_seen = stored.last_seen;
  out.mention_count = stored.mention_count;
  out.epochs.assign(stored.epochs.begin(), stored.epochs.end());
  out.source_cids = stored.source_cids;
  return out;
}

std::optional<KnowledgeEntity> KnowledgeGraph::entity(std::string_view id) const {
  const StoredEntity* stored = find_entity(id);
  if (stored == nullptr) return std::nullopt;
  return copy_entity(*stored);
}

std::vector<KnowledgeEdge> KnowledgeGraph::outgoing_edges(std::string_view from) const {
  std::vector<KnowledgeEdge> out;
  const Node* source = find_node(from);
  if (source == nullptr) return out;
  for (uint32_t e = source->first_out; e != kNone; e = edges_[e].next_out) {
    const StoredEdge& edge = edges_[e];
    out.push_back({source->text, nodes_[edge.to].text, relations_[edge.relation].text,
                   edge.weight, edge.first_seen, edge.last_seen, edge.evidence_cids,
                   std::vector<uint64_t>(edge.epochs.begin(), edge.epochs.end())});
  }
  return out;
}

std::vector<IncomingEdge> KnowledgeGraph::incoming_edges(std::string_view to) const {
  std::vector<IncomingEdge> out;
  const Node* target = find_node(to);
  if (target == nullptr) return out;
  for (uint32_t e = target->first_in; e != kNone; e = edges_[e].next_in)
    out.push_back({nodes_[edges_[e].from].text, relations_[edges_[e].relation].text});
  return out;
}

std::vector<std::string> KnowledgeGraph::tagged(std::string_view tag) const {
  std::vector<std::string> out;
  const TagCarriers* carriers = find_tag(tag);
  if (carriers == nullptr) return out;
  for (const uint32_t index : carriers->entities) out.push_back(id_of(entities_[index]));
  return out;
}

}  // namespace qel
