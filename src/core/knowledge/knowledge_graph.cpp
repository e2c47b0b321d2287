#include "core/knowledge/knowledge_graph.h"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>

#include "core/text/unicode_text.h"

namespace qel {
namespace {

constexpr std::string_view kCoOccurs = "co_occurs";
// Below this many edges a source is searched linearly; above it, through
// its (to, relation) index.
constexpr std::size_t kLinearEdgeSearch = 8;

template <class T>
void append_bounded(std::vector<T>& list, const T& value, std::size_t cap) {
  list.push_back(value);
  if (list.size() > cap) list.erase(list.begin(), list.begin() + (list.size() - cap));
}

void add_epoch(std::vector<uint64_t>& epochs, uint64_t epoch) {
  if (std::find(epochs.begin(), epochs.end(), epoch) == epochs.end())
    append_bounded(epochs, epoch, KnowledgeGraph::kMaxEpochs);
}

}  // namespace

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
  std::size_t index;
  if (const auto it = entity_index_.find(id); it != entity_index_.end()) {
    index = it->second;
  } else {
    index = entities_.size();
    StoredEntity& created = entities_.emplace_back();
    created.id.assign(id);
    created.entity_type = std::move(entity_type);
    created.first_seen = created.last_seen = time_ms;
    lowered_id_starts_.push_back(lowered_ids_.size());
    lowered_ids_ += to_lower(id);
    if (index % 64 == 0) text_attribute_bits_.push_back(0);
    entity_index_.emplace(created.id, index);
  }
  StoredEntity& entity = entities_[index];
  ++entity.mention_count;
  entity.last_seen = std::max(entity.last_seen, time_ms);
  if (attributes) {
    add_attribute_layer(entity.attributes, attributes, covered);
    if (attributes->has_strings())
      text_attribute_bits_[index / 64] |= uint64_t{1} << (index % 64);
  }
  add_tags(index, tags);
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

void KnowledgeGraph::add_tags(std::size_t index, std::span<const std::string> tags) {
  StoredEntity& entity = entities_[index];
  for (const std::string& tag : tags) {
    uint32_t number;
    if (const auto it = tag_index_.find(tag); it != tag_index_.end()) {
      number = it->second;
    } else {
      number = static_cast<uint32_t>(tags_.size());
      TagCarriers& created = tags_.emplace_back();
      created.text = tag;
      tag_index_.emplace(created.text, number);
    }
    const std::size_t held = entity.tags.size();
    entity.held_tags.append(entity.tags, number);
    if (entity.tags.size() != held) tags_[number].entities.push_back(static_cast<uint32_t>(index));
  }
}

const KnowledgeGraph::TagCarriers* KnowledgeGraph::find_tag(std::string_view tag) const {
  const auto it = tag_index_.find(tag);
  return it == tag_index_.end() ? nullptr : &tags_[it->second];
}

uint64_t KnowledgeGraph::edge_key(std::string_view to, std::string_view relation) const {
  const auto h_to = static_cast<uint64_t>(hash_(to));
  const auto h_relation = static_cast<uint64_t>(hash_(relation));
  return h_to ^ (h_relation * 0x9E3779B97F4A7C15ULL);
}

KnowledgeGraph::StoredEdge* KnowledgeGraph::find_edge(EdgeSource& source, std::string_view to,
                                                      std::string_view relation) {
  if (source.edges.size() <= kLinearEdgeSearch) {
    for (StoredEdge& edge : source.edges)
      if (edge.to == to && edge.relation == relation) return &edge;
    return nullptr;
  }
  const auto [first, last] = source.by_target.equal_range(edge_key(to, relation));
  for (auto it = first; it != last; ++it) {
    StoredEdge& edge = source.edges[it->second];
    if (edge.to == to && edge.relation == relation) return &edge;
  }
  return nullptr;
}

void KnowledgeGraph::add_edge(std::string_view from, std::string_view to,
                              std::string_view relation, double weight, int64_t time_ms,
                              uint64_t epoch, std::optional<Cid> evidence_cid) {
  uint32_t source_pos;
  if (const auto it = source_index_.find(from); it != source_index_.end()) {
    source_pos = it->second;
  } else {
    source_pos = static_cast<uint32_t>(sources_.size());
    EdgeSource& created = sources_.emplace_back();
    created.id.assign(from);
    source_index_.emplace(created.id, source_pos);
  }
  EdgeSource& source = sources_[source_pos];

  if (StoredEdge* edge = find_edge(source, to, relation)) {
    edge->weight = (edge->weight + weight) * 0.5;
    edge->last_seen = std::max(edge->last_seen, time_ms);
    add_epoch(edge->epochs, epoch);
    if (evidence_cid) append_bounded(edge->evidence_cids, *evidence_cid, kMaxEvidenceCids);
    return;
  }

  const auto edge_pos = static_cast<uint32_t>(source.edges.size());
  StoredEdge& edge = source.edges.emplace_back();
  edge.to.assign(to);
  edge.relation.assign(relation);
  edge.weight = weight;
  edge.first_seen = edge.last_seen = time_ms;
  if (evidence_cid) edge.evidence_cids.push_back(*evidence_cid);
  edge.epochs.push_back(epoch);
  if (source.edges.size() > kLinearEdgeSearch) {
    if (source.by_target.empty()) {
      for (uint32_t i = 0; i < source.edges.size(); ++i)
        source.by_target.emplace(edge_key(source.edges[i].to, source.edges[i].relation), i);
    } else {
      source.by_target.emplace(edge_key(to, relation), edge_pos);
    }
  }
  const auto incoming = incoming_.find(to);
  if (incoming != incoming_.end())
    incoming->second.push_back({source_pos, edge_pos});
  else
    incoming_.emplace(std::string(to), std::vector<EdgeRef>{{source_pos, edge_pos}});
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
  std::unordered_set<std::string_view, SeededTextHash, std::equal_to<>> seen(0, hash_);
  if (const EdgeSource* source = find_source(id))
    for (const StoredEdge& edge : source->edges)
      if (seen.insert(edge.to).second) out.push_back(edge.to);
  if (const auto it = incoming_.find(id); it != incoming_.end())
    for (const EdgeRef& ref : it->second) {
      const std::string& from = sources_[ref.source].id;
      if (seen.insert(from).second) out.push_back(from);
    }
  return out;
}

std::vector<std::string> KnowledgeGraph::entity_ids() const {
  std::vector<std::string> ids;
  ids.reserve(entities_.size());
  for (const StoredEntity& entity : entities_) ids.push_back(entity.id);
  return ids;
}

const KnowledgeGraph::StoredEntity* KnowledgeGraph::find_entity(std::string_view id) const {
  const auto it = entity_index_.find(id);
  return it == entity_index_.end() ? nullptr : &entities_[it->second];
}

const KnowledgeGraph::EdgeSource* KnowledgeGraph::find_source(std::string_view id) const {
  const auto it = source_index_.find(id);
  return it == source_index_.end() ? nullptr : &sources_[it->second];
}

KnowledgeEntity KnowledgeGraph::copy_entity(const StoredEntity& stored) const {
  KnowledgeEntity out;
  out.id = stored.id;
  out.entity_type = stored.entity_type;
  out.tags.reserve(stored.tags.size());
  for (const uint32_t tag : stored.tags) out.tags.push_back(tags_[tag].text);
  out.attributes = merge_attribute_layers(stored.attributes);
  out.first_seen = stored.first_seen;
  out.last_seen = stored.last_seen;
  out.mention_count = stored.mention_count;
  out.epochs = stored.epochs;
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
  const EdgeSource* source = find_source(from);
  if (source == nullptr) return out;
  for (const StoredEdge& edge : source->edges)
    out.push_back({source->id, edge.to, edge.relation, edge.weight, edge.first_seen,
                   edge.last_seen, edge.evidence_cids, edge.epochs});
  return out;
}

std::vector<IncomingEdge> KnowledgeGraph::incoming_edges(std::string_view to) const {
  std::vector<IncomingEdge> out;
  const auto it = incoming_.find(to);
  if (it == incoming_.end()) return out;
  for (const EdgeRef& ref : it->second) {
    const EdgeSource& source = sources_[ref.source];
    out.push_back({source.id, source.edges[ref.edge].relation});
  }
  return out;
}

std::vector<std::string> KnowledgeGraph::tagged(std::string_view tag) const {
  std::vector<std::string> out;
  const TagCarriers* carriers = find_tag(tag);
  if (carriers == nullptr) return out;
  for (const uint32_t index : carriers->entities) out.push_back(entities_[index].id);
  return out;
}

}  // namespace qel
