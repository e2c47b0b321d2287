#include "core/knowledge/knowledge_graph.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>

#include "core/ids/os_random.h"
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

template <class List>
void add_epoch(List& epochs, uint64_t epoch) {
  if (std::find(epochs.begin(), epochs.end(), epoch) == epochs.end())
    append_bounded(epochs, epoch, KnowledgeGraph::kMaxEpochs);
}

// A 64-bit finalizer: every input bit reaches every output bit.
uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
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
  SharedAttributes layer;
  if (!attributes.empty()) layer = std::make_shared<const AttributeLayer>(attributes);
  CoverCache covered;
  add_entity_with(id, std::move(entity_type), layer, tags, time_ms, epoch, source_cid, covered);
}

void KnowledgeGraph::add_entity_with(std::string_view id,
                                     std::optional<std::string>&& entity_type,
                                     const SharedAttributes& attributes,
                                     std::span<const std::string> tags, int64_t time_ms,
                                     uint64_t epoch, const std::optional<Cid>& source_cid,
                                     CoverCache& covered) {
  const uint32_t node = nodes_.intern(id);
  uint32_t index = nodes_[node].entity;
  if (index == kNone) {
    if (entities_.size() >= kNone) throw std::length_error("too many entities");
    index = static_cast<uint32_t>(entities_.size());
    StoredEntity& created = entities_.emplace_back();
    created.node = node;
    if (entity_type) created.type = types_.intern(*entity_type);
    created.first_seen = created.last_seen = time_ms;
    lowered_id_starts_.push_back(lowered_ids_.size());
    lowered_ids_ += to_lower(id);
    if (index % 64 == 0) text_attribute_bits_.push_back(0);
    nodes_[node].entity = index;
  }
  StoredEntity& entity = entities_[index];
  ++entity.mention_count;
  entity.last_seen = std::max(entity.last_seen, time_ms);
  if (attributes) {
    add_attribute_layer(entity.attributes, attributes, covered);
    if (attributes->has_strings())
      text_attribute_bits_[index / 64] |= uint64_t{1} << (index % 64);
  }
  add_tags(entity, index, tags);
  add_epoch(entity.epochs, epoch);
  if (source_cid) append_bounded(entity.source_cids, *source_cid, kMaxSourceCids);
}

void KnowledgeGraph::add_attribute_layer(AttributeLayers& layers, const SharedAttributes& layer,
                                         CoverCache& covered) {
  // Layers whose every key the new layer replaces no longer show through.
  std::erase_if(layers, [&](const SharedAttributes& old) {
    if (old == layer) return true;
    const auto [it, fresh] = covered.try_emplace(old.get(), false);
    if (fresh) it->second = layer->covers(*old);
    return it->second;
  });
  layers.push_back(layer);
}

void KnowledgeGraph::add_tags(StoredEntity& entity, uint32_t index,
                              std::span<const std::string> tags) {
  for (const std::string& tag : tags) {
    const uint32_t number = tags_.intern(tag);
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
  return mix(mix(((uint64_t{from} << 32) | to) ^ edge_key_) ^ relation);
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
  const uint32_t source = nodes_.intern(from);
  const uint32_t target = nodes_.intern(to);
  const uint32_t kind = relations_.intern(relation);

  if (const uint32_t found = find_edge(nodes_[source], source, target, kind); found != kNone) {
    StoredEdge& edge = edges_[found];
    edge.weight = (edge.weight + weight) * 0.5;
    edge.last_seen = std::max(edge.last_seen, time_ms);
    add_epoch(edge.epochs, epoch);
    if (evidence_cid) append_bounded(edge.evidence_cids, *evidence_cid, kMaxEvidenceCids);
    return;
  }

  if (edges_.size() >= kNone) throw std::length_error("too many edges");
  const auto position = static_cast<uint32_t>(edges_.size());
  StoredEdge& edge = edges_.emplace_back();
  edge.from = source;
  edge.to = target;
  edge.relation = kind;
  edge.weight = weight;
  edge.first_seen = edge.last_seen = time_ms;
  if (evidence_cid) edge.evidence_cids.push_back(*evidence_cid);
  edge.epochs.push_back(epoch);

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
  for (const MemPacket* packet : packets) {
    const std::vector<std::string>& names = packet->content.entities;
    if (names.empty()) continue;
    const JsonValue& payload = packet->content.payload;
    SharedAttributes layer;
    if (payload.is_object() && !payload.empty()) {
      const auto& members = payload.get_ref<const JsonValue::object_t&>();
      layer = std::make_shared<const AttributeLayer>(JsonMap(members.begin(), members.end()));
    }
    const int64_t ts = packet->index.ts;
    const std::optional<Cid> cid = packet->index.packet_cid;
    CoverCache covered;
    for (const std::string& name : names)
      add_entity_with(name, std::nullopt, layer, packet->content.tags, ts, epoch, cid, covered);
    const std::size_t linked = std::min(names.size(), kMaxCoOccurringNames);
    for (std::size_t i = 0; i < linked; ++i)
      for (std::size_t j = i + 1; j < linked; ++j)
        add_edge(names[i], names[j], kCoOccurs, 1.0, ts, epoch, cid);
  }
}

std::vector<std::string> KnowledgeGraph::neighbors(std::string_view id) const {
  std::vector<std::string> out;
  const Node* node = find_node(id);
  if (node == nullptr) return out;
  absl::flat_hash_set<uint32_t> seen;
  const auto once = [&](uint32_t other) {
    if (seen.insert(other).second) out.push_back(nodes_[other].text);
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
