/*
 * Holds a directed graph of named entities and typed edges in tables whose entries refer to each
 * other by 32-bit position, with kNone for no entry. Every change has two steps: a prepare step
 * interns names, checks limits and allocates, and may throw; a noexcept commit then fills the room
 * that was made. A prepared value dropped without a commit takes its new names back and leaves
 * only spare capacity behind. It holds positions and counts on reserved room, so it must be
 * committed before the graph changes in any other way. The readers follow the same positions and
 * return copies.
 */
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
#include "core/sync/make_room.h"
#include "core/text/unicode_text.h"

namespace qel {
namespace {

constexpr std::string_view kCoOccurs = "co_occurs";
// Up to this many edges a source is searched along its list; past it,
// through the edge index.
constexpr std::size_t kLinearEdgeSearch = 8;

// Trims from the front after the push, so the newest values stay in order. With a cap of 100 and
// 100 values held, the list grows to 101 and then loses its oldest.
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
  // With a cap of 100, a list of 98 that expects 5 appends needs min(103, 101) = 101 places, so
  // room for 3 more. A full list of 100 still needs 1 more, for the value that is there before the
  // trim.
  const std::size_t wanted = std::min(list.size() + more, cap + 1);
  if (wanted > list.size()) make_room_for(list, wanted - list.size());
}

// Room to record `epoch` in `epochs` when it is not there yet.
template <class List>
void make_room_for_epoch(List& epochs, uint64_t epoch) {
  if (std::find(epochs.begin(), epochs.end(), epoch) == epochs.end())
    make_room_bounded(epochs, 1, KnowledgeGraph::kMaxEpochs);
}

// An epoch already held keeps its place, so the order is that of first appearance, not of last
// use. One that the cap has pushed out counts as new when it comes again.
template <class List>
void add_epoch(List& epochs, uint64_t epoch) {
  if (std::find(epochs.begin(), epochs.end(), epoch) == epochs.end())
    append_bounded(epochs, epoch, KnowledgeGraph::kMaxEpochs);
}

}  // namespace

// Draws the random key that edge_hash mixes in, so that which edges collide differs from graph to
// graph. The key must stay the same afterwards, since the edge index is filled and searched with
// hashes made from it.
KnowledgeGraph::KnowledgeGraph() {
  std::array<uint8_t, sizeof edge_key_> key{};
  os_random_bytes(key);
  std::memcpy(&edge_key_, key.data(), sizeof edge_key_);
}

// Interned names take the next free position, so the table sizes alone are enough to undo later
// additions. The mark must therefore be made before the first name of a change is interned.
KnowledgeGraph::NameMark::NameMark(KnowledgeGraph& graph) noexcept
    : graph_(&graph),
      nodes_(static_cast<uint32_t>(graph.nodes_.size())),
      relations_(static_cast<uint32_t>(graph.relations_.size())),
      types_(static_cast<uint32_t>(graph.types_.size())),
      tags_(static_cast<uint32_t>(graph.tags_.size())),
      sigma_tags_(static_cast<uint32_t>(graph.sigma_tags_.size())) {}

// Leaves the source without a graph, so that only one of the two marks can undo the names. Without
// this, returning a prepared value by move could take back the names it still refers to.
KnowledgeGraph::NameMark::NameMark(NameMark&& other) noexcept
    : graph_(std::exchange(other.graph_, nullptr)),
      nodes_(other.nodes_),
      relations_(other.relations_),
      types_(other.types_),
      tags_(other.tags_),
      sigma_tags_(other.sigma_tags_) {}

// Unlists the new tags before either tag table is cut, because the loop reads both. It runs from
// the newest tag down: if the tags at positions 5 and 6 share a sigma form, 6 is the last in that
// list and goes first, then 5.
KnowledgeGraph::NameMark::~NameMark() {
  if (graph_ == nullptr) return;
  graph_->nodes_.truncate(nodes_);
  graph_->relations_.truncate(relations_);
  graph_->types_.truncate(types_);
  // A listed tag made since is the last of its sigma form's list.
  for (std::size_t tag = graph_->tags_.size(); tag > tags_; --tag) {
    const uint32_t form = graph_->tags_[tag - 1].sigma_form;
    if (form != kNone) graph_->sigma_tags_[form].tags.pop_back();
  }
  graph_->sigma_tags_.truncate(sigma_tags_);
  graph_->tags_.truncate(tags_);
}

// The one-call adds are the graph's busiest path: both steps are inlined
// into them, so that the prepared value lives in registers and the commit
// reads back nothing the preparation just worked out.
[[gnu::flatten]] void KnowledgeGraph::add_entity(std::string_view id,
                                                 std::optional<std::string> entity_type,
                                                 const JsonMap& attributes,
                                                 std::span<const std::string> tags,
                                                 int64_t time_ms, uint64_t epoch,
                                                 std::optional<Cid> source_cid) {
  commit(prepare_entity(id, entity_type, attributes, tags, time_ms, epoch, source_cid));
}

// Works out whether the add creates or updates an entity, and makes room in every list and table
// that commit will append to. A throw on the way destroys `prepared`, whose mark gives the new
// names back.
KnowledgeGraph::PreparedEntity KnowledgeGraph::prepare_entity(
    std::string_view id, const std::optional<std::string>& entity_type, const JsonMap& attributes,
    std::span<const std::string> tags, int64_t time_ms, uint64_t epoch,
    const std::optional<Cid>& source_cid) {
  PreparedEntity prepared(*this);
  prepared.node_ = nodes_.intern(id);
  // A known name may still have no entity, since prepare_edge interns the ends of an edge without
  // making entities for them.
  const uint32_t index = nodes_[prepared.node_].entity;
  if (index == kNone) {
    // Positions are 32 bits wide and kNone is reserved, so the last usable position is kNone - 1.
    // The type is interned only for a new entity; a type given for an existing one is ignored.
    if (entities_.size() >= kNone) throw std::length_error("too many entities");
    if (entity_type) prepared.type_ = types_.intern(*entity_type);
  }
  for (const std::string& tag : tags) prepared.tags_.push_back(intern_tag(tag));
  if (!attributes.empty())
    prepared.attributes_ = std::make_shared<const AttributeLayer>(attributes);
  prepared.source_cid_ = source_cid;
  prepared.time_ms_ = time_ms;
  prepared.epoch_ = epoch;

  const std::size_t layers = prepared.attributes_ ? 1 : 0;
  const std::size_t sources = source_cid ? 1 : 0;
  if (index == kNone) {
    prepared.creates_ = true;
    // A new entity is built aside only when its lists need room made in advance. Otherwise `made_`
    // stays empty and create_entity starts from a default entity.
    if (tags.size() > kInlineTags || layers > 0 || sources > 0)
      make_room_in_entity(prepared.made_.emplace(), tags.size(), layers, sources, epoch);
    // An ASCII id is lowered as it is appended; any other is lowered here.
    prepared.ascii_id_ = is_ascii(id);
    if (!prepared.ascii_id_) prepared.lowered_ = comparison_key(id);
    make_room_for(entities_);
    // Lowering ASCII keeps the length, so the id's own size is exact there. Other text can change
    // length when lowered, hence the size of the finished key.
    make_room_for(lowered_ids_, prepared.ascii_id_ ? id.size() : prepared.lowered_.size());
    make_room_for(lowered_id_starts_);
    // One 64-bit word serves 64 entities, so a new word is needed only when the count is a
    // multiple of 64: the entity at position 64 opens the second word.
    if (entities_.size() % 64 == 0) make_room_for(text_attribute_bits_);
  } else {
    // Changes only the capacity of the held entity's lists, so nothing shows if the prepared value
    // is dropped.
    make_room_in_entity(entities_[index], tags.size(), layers, sources, epoch);
  }
  // One place per tag is enough even when the call repeats a tag, because add_tags lists the
  // entity only when the tag is new to it.
  for (const uint32_t tag : prepared.tags_) make_room_for(tags_[tag].entities);
  return prepared;
}

// Keeps the names first, as the entity will refer to them from here on. The steps below allocate
// nothing new and must not throw: in a noexcept function that would end the program.
void KnowledgeGraph::commit(PreparedEntity&& prepared) noexcept {
  prepared.names_.keep();
  uint32_t index = nodes_[prepared.node_].entity;
  if (prepared.creates_) {
    index = create_entity(prepared.made_ ? &*prepared.made_ : nullptr, prepared.node_,
                          prepared.type_, prepared.time_ms_);
    // create_entity has just recorded the end of `lowered_ids_` as the start of this entity's
    // text, so the lowered id must be appended after that call, not before.
    if (prepared.ascii_id_)
      append_ascii_lower(lowered_ids_, nodes_[prepared.node_].text);
    else
      lowered_ids_.append(prepared.lowered_);
  }
  // The fresh round number keeps older layers from reusing an answer they remembered for a
  // different new layer.
  update_entity(index, prepared.time_ms_, prepared.attributes_, ++cover_round_, prepared.tags_,
                prepared.epoch_, prepared.source_cid_);
}

// Treats the ids as one batch that shares type, tags and time, without attributes or a source.
// Blank ids are dropped, and an id listed twice counts as two mentions.
KnowledgeGraph::PreparedEntityAdds KnowledgeGraph::prepare_entity_adds(
    std::span<const std::string> ids, std::optional<std::string> entity_type,
    std::span<const std::string> tags, int64_t time_ms, uint64_t epoch) {
  PreparedEntityAdds prepared(*this);
  Batch& change = prepared.batch_;
  change.epoch_ = epoch;
  EntityBatch& batch = change.batches_.emplace_back();
  batch.names.reserve(ids.size());
  for (const std::string& id : ids)
    if (!is_blank(id)) batch.names.push_back(nodes_.intern(id));  // as at ingest
  if (entity_type) batch.type = types_.intern(*entity_type);
  batch.tags.reserve(tags.size());
  for (const std::string& tag : tags) batch.tags.push_back(intern_tag(tag));
  batch.time_ms = time_ms;
  prepare_batch(change);
  return prepared;
}

void KnowledgeGraph::commit(PreparedEntityAdds&& prepared) noexcept {
  prepared.names_.keep();
  commit_batch(prepared.batch_);
}

// Expects a node without an entity and room in all three tables. It leaves the mention count,
// tags, attributes and epochs to update_entity, and the lowered id to the caller, who must append
// it before the next entity is created.
uint32_t KnowledgeGraph::create_entity(StoredEntity* made, uint32_t node, uint32_t type,
                                       int64_t time_ms) noexcept {
  const auto index = static_cast<uint32_t>(entities_.size());
  StoredEntity& created =
      made != nullptr ? entities_.emplace_back(std::move(*made)) : entities_.emplace_back();
  created.node = node;
  created.type = type;
  created.first_seen = created.last_seen = time_ms;
  lowered_id_starts_.push_back(lowered_ids_.size());
  if (index % 64 == 0) text_attribute_bits_.push_back(0);
  nodes_[node].entity = index;
  return index;
}

// Runs for every add, the creating one included, so a new entity leaves here with its first
// mention counted. An add with an older time leaves `last_seen` alone, and `first_seen` does not
// move even then.
void KnowledgeGraph::update_entity(uint32_t index, int64_t time_ms,
                                   const SharedAttributes& attributes, uint64_t round,
                                   std::span<const uint32_t> tags, uint64_t epoch,
                                   const std::optional<Cid>& source_cid) noexcept {
  StoredEntity& entity = entities_[index];
  ++entity.mention_count;
  entity.last_seen = std::max(entity.last_seen, time_ms);
  if (attributes) {
    add_attribute_layer(entity.attributes, attributes, round);
    // Entity 70 has bit 6 of word 1. The bit is not cleared here when a later layer replaces the
    // string, so a set bit says only that the entity was once given a string attribute, while a
    // clear bit rules one out.
    if (attributes->has_strings())
      text_attribute_bits_[index / 64] |= uint64_t{1} << (index % 64);
  }
  add_tags(entity, index, tags);
  add_epoch(entity.epochs, epoch);
  if (source_cid) append_bounded(entity.source_cids, *source_cid, kMaxSourceCids);
}

// The counts are upper limits, since some of the tags may already be held or repeat. Only capacity
// grows; tags, layers, epochs and sources stay as they are.
void KnowledgeGraph::make_room_in_entity(StoredEntity& entity, std::size_t tags,
                                         std::size_t layers, std::size_t sources,
                                         uint64_t epoch) {
  entity.held_tags.make_room_for(entity.tags, tags);
  make_room_for(entity.attributes, layers);
  make_room_for_epoch(entity.epochs, epoch);
  make_room_bounded(entity.source_cids, sources, kMaxSourceCids);
}

// Keeps the list short while the merged result stays the same. With layers {a} and {b}, adding {a,
// c} drops {a}, keeps {b} because b still shows through, and puts the new layer last, where its
// values win.
void KnowledgeGraph::add_attribute_layer(AttributeLayers& layers, const SharedAttributes& layer,
                                         uint64_t round) noexcept {
  // Layers whose every key the new layer replaces no longer show through.
  std::erase_if(layers, [&](const SharedAttributes& old) {
    // The same layer comes again when a packet names an entity twice. It is then moved to the end,
    // not held twice, and testing identity first spares the key comparison.
    return old == layer || old->covered_by(*layer, round);
  });
  layers.push_back(layer);
}

// Whether the append took the tag is read from the list's size before and after. Only then is the
// entity added to the tag's carriers, so the two sides agree and no entity is listed twice under
// one tag.
void KnowledgeGraph::add_tags(StoredEntity& entity, uint32_t index,
                              std::span<const uint32_t> tags) noexcept {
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

// A grown table shows that the tag is new. Only new tags that contain a final sigma (U+03C2) are
// also listed under the form that unify_sigma gives them; a known tag was dealt with when it was
// first interned.
uint32_t KnowledgeGraph::intern_tag(std::string_view tag) {
  const std::size_t known = tags_.size();
  const uint32_t number = tags_.intern(tag);
  if (tags_.size() == known || !contains_bytes(tag, "\u03C2")) return number;
  // Only while a NameMark is held: a failure below leaves the new tag
  // unlisted, and the mark gives it back.
  std::string form(tag);
  unify_sigma(form);
  const uint32_t listed = sigma_tags_.intern(form);
  sigma_tags_[listed].tags.push_back(number);
  // Set last, after both steps that can fail. NameMark pops a list entry for each new tag that has
  // a form, so setting it earlier could make the mark remove an entry that was never added.
  tags_[number].sigma_form = listed;
  return number;
}

// Packs the two nodes into one number, `from` in the upper half, so that the edges 1 to 2 and 2 to
// 1 hash differently. The relation goes in after the first mixing, so it cannot cancel out bits of
// the node numbers directly.
uint64_t KnowledgeGraph::edge_hash(uint32_t from, uint32_t to, uint32_t relation) const {
  return mix_bits(mix_bits(((uint64_t{from} << 32) | to) ^ edge_key_) ^ relation);
}

// Searches a source with up to 8 outgoing edges along its list, and one with 9 or more through the
// index. The limit must agree with the point where create_edge fills the index, or edges not yet
// filed there would be missed and created twice.
uint32_t KnowledgeGraph::find_edge(const Node& source, uint32_t from, uint32_t to,
                                   uint32_t relation) const {
  const auto same = [&](uint32_t e) {
    const StoredEdge& edge = edges_[e];
    return edge.from == from && edge.to == to && edge.relation == relation;
  };
  if (source.out_count <= kLinearEdgeSearch) {
    // `from` needs no test here, because the list holds only this source's edges. The index holds
    // the edges of many sources, so `same` compares all three parts.
    for (uint32_t e = source.first_out; e != kNone; e = edges_[e].next_out)
      if (edges_[e].to == to && edges_[e].relation == relation) return e;
    return kNone;
  }
  // Callers test the result against kNone, so the index's npos has to be the same value.
  return edge_index_.find(edge_hash(from, to, relation), same);
}

// Tells how many index entries a source gains. From 3 edges to 7 it is 0; from 6 to 11 it is all
// 11, as none was filed before; from 9 to 11 it is just the 2 new ones.
std::size_t KnowledgeGraph::indexed_after(std::size_t held, std::size_t created) {
  const std::size_t after = held + created;
  if (after <= kLinearEdgeSearch) return 0;
  return held > kLinearEdgeSearch ? created : after;
}

[[gnu::flatten]] void KnowledgeGraph::add_edge(std::string_view from, std::string_view to,
                                               std::string_view relation, double weight,
                                               int64_t time_ms, uint64_t epoch,
                                               std::optional<Cid> evidence_cid) {
  commit(prepare_edge(from, to, relation, weight, time_ms, epoch, evidence_cid));
}

// Looks the edge up once and keeps its position, so that commit merges or creates without
// searching again. Both ends become nodes here if they were unknown, but they get no entity.
KnowledgeGraph::PreparedEdge KnowledgeGraph::prepare_edge(std::string_view from,
                                                          std::string_view to,
                                                          std::string_view relation,
                                                          double weight, int64_t time_ms,
                                                          uint64_t epoch,
                                                          const std::optional<Cid>& evidence_cid) {
  PreparedEdge prepared(*this);
  prepared.from_ = nodes_.intern(from);
  prepared.to_ = nodes_.intern(to);
  prepared.relation_ = relations_.intern(relation);
  prepared.weight_ = weight;
  prepared.time_ms_ = time_ms;
  prepared.epoch_ = epoch;
  prepared.evidence_cid_ = evidence_cid;

  const Node& source = nodes_[prepared.from_];
  prepared.found_ = find_edge(source, prepared.from_, prepared.to_, prepared.relation_);
  const std::size_t evidence = evidence_cid ? 1 : 0;
  if (prepared.found_ != kNone) {
    StoredEdge& edge = edges_[prepared.found_];
    make_room_for_epoch(edge.epochs, epoch);
    make_room_bounded(edge.evidence_cids, evidence, kMaxEvidenceCids);
    return prepared;
  }
  if (edges_.size() >= kNone) throw std::length_error("too many edges");
  // An empty list with room for the first evidence, kept aside because the edge does not exist
  // yet. commit moves it into the new edge.
  make_room_bounded(prepared.evidence_room_, evidence, kMaxEvidenceCids);
  make_room_for(edges_);
  // The count is 0 while the source stays on its list, 9 when this edge is its ninth, and 1 after
  // that.
  if (const std::size_t indexed = indexed_after(source.out_count, 1); indexed > 0)
    edge_index_.reserve(edge_index_.size() + indexed);
  return prepared;
}

void KnowledgeGraph::commit(PreparedEdge&& prepared) noexcept {
  prepared.names_.keep();
  if (prepared.found_ != kNone)
    merge_edge(prepared.found_, prepared.weight_, prepared.time_ms_, prepared.epoch_,
               prepared.evidence_cid_);
  else
    create_edge(std::move(prepared.evidence_room_), prepared.from_, prepared.to_,
                prepared.relation_, prepared.weight_, prepared.time_ms_, prepared.epoch_,
                prepared.evidence_cid_);
}

void KnowledgeGraph::merge_edge(uint32_t found, double weight, int64_t time_ms, uint64_t epoch,
                                const std::optional<Cid>& evidence_cid) noexcept {
  StoredEdge& edge = edges_[found];
  // Each merge halves the share of all earlier weights. Adds of 1.0, 0.0 and 0.0 give 1.0, 0.5 and
  // 0.25, not the plain mean of a third, so the order of the adds matters.
  edge.weight = (edge.weight + weight) * 0.5;
  edge.last_seen = std::max(edge.last_seen, time_ms);
  add_epoch(edge.epochs, epoch);
  if (evidence_cid) append_bounded(edge.evidence_cids, *evidence_cid, kMaxEvidenceCids);
}

// Stores the edge, then links it into its source's outgoing list and its target's incoming list.
// The fields must be set before the linking, because filling the index reads them back from the
// table.
void KnowledgeGraph::create_edge(std::vector<Cid>&& evidence_room, uint32_t source,
                                 uint32_t target, uint32_t kind, double weight, int64_t time_ms,
                                 uint64_t epoch, const std::optional<Cid>& evidence_cid) noexcept {
  const auto position = static_cast<uint32_t>(edges_.size());
  StoredEdge& edge = edges_.emplace_back();
  // Moving the vector hands over its reserved buffer, so the append of the evidence below needs no
  // allocation.
  edge.evidence_cids = std::move(evidence_room);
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
  // On the ninth edge the whole list is filed, the new edge included, since append_edge has
  // already linked it. From the tenth on only the new edge is filed, and up to the eighth none is.
  if (out.out_count == kLinearEdgeSearch + 1) {
    for (uint32_t e = out.first_out; e != kNone; e = edges_[e].next_out)
      edge_index_.insert(edge_hash(source, edges_[e].to, edges_[e].relation), e);
  } else if (out.out_count > kLinearEdgeSearch + 1) {
    edge_index_.insert(edge_hash(source, target, kind), position);
  }

  Node& in = nodes_[target];
  append_edge(in.first_in, in.last_in, &StoredEdge::next_in, position);
}

// Links at the tail, so lists run in order of creation. `next` selects the outgoing or the
// incoming chain, which lets one edge sit in both. In an empty list the edge becomes first and
// last at once.
void KnowledgeGraph::append_edge(uint32_t& first, uint32_t& last, uint32_t StoredEdge::*next,
                                 uint32_t position) noexcept {
  if (last == kNone)
    first = position;
  else
    edges_[last].*next = position;
  last = position;
}

void KnowledgeGraph::ingest_packets(std::span<const MemPacket* const> packets, uint64_t epoch) {
  commit(prepare_ingest(packets, epoch));
}

// Turns each packet into a batch of node and tag numbers, so that the later walks handle no text.
// Interning all names up front also means that a name shared by several packets has one node
// number when prepare_batch counts.
KnowledgeGraph::PreparedIngest KnowledgeGraph::prepare_ingest(
    std::span<const MemPacket* const> packets, uint64_t epoch) {
  PreparedIngest prepared(*this);
  Batch& change = prepared.batch_;
  change.epoch_ = epoch;
  change.co_occurs_ = relations_.intern(kCoOccurs);
  for (const MemPacket* packet : packets) {
    const std::vector<std::string>& names = packet->content.entities;
    if (names.empty()) continue;
    EntityBatch& batch = change.batches_.emplace_back();
    batch.names.reserve(names.size());
    // A blank name (is_blank) names no entity: it would link every packet
    // that holds one. A packet with no other name adds nothing.
    for (const std::string& name : names)
      if (!is_blank(name)) batch.names.push_back(nodes_.intern(name));
    // Dropped before the tags are interned, so that a packet with only blank names leaves no tags
    // behind.
    if (batch.names.empty()) {
      change.batches_.pop_back();
      continue;
    }
    batch.tags.reserve(packet->content.tags.size());
    for (const std::string& tag : packet->content.tags) batch.tags.push_back(intern_tag(tag));
    const JsonValue& payload = packet->content.payload;
    // A payload that is not an object, or has no members, gives no layer. Otherwise one layer is
    // made per packet and shared by all the entities it names.
    if (payload.is_object() && !payload.empty()) {
      const auto& members = payload.get_ref<const JsonValue::object_t&>();
      batch.attributes =
          std::make_shared<const AttributeLayer>(JsonMap(members.begin(), members.end()));
    }
    batch.source_cid = packet->index.packet_cid;
    batch.time_ms = packet->index.ts;
    batch.co_occurring = true;
  }
  prepare_batch(change);
  return prepared;
}

void KnowledgeGraph::commit(PreparedIngest&& prepared) noexcept {
  prepared.names_.keep();
  commit_batch(prepared.batch_);
}

// Visits the adds of a change in one fixed order: for each batch first its entities, then its
// edges. prepare_batch counts and commit_batch applies through this same walk, and the commit
// takes prepared entities and evidence lists by running number, so the two must see the same
// order.
template <class AtBatch, class AtEntity, class AtEdge>
void KnowledgeGraph::walk(const Batch& change, AtBatch&& at_batch, AtEntity&& at_entity,
                          AtEdge&& at_edge) {
  for (const EntityBatch& batch : change.batches_) {
    at_batch(batch, ++cover_round_);
    for (const uint32_t node : batch.names) at_entity(batch, node);
    if (!batch.co_occurring) continue;
    // Links each name to every later one: A, B, C give A to B, A to C and B to C. As n names make
    // n(n-1)/2 pairs, only the first kMaxCoOccurringNames are linked; the rest still count as
    // entity adds.
    const std::size_t linked = std::min(batch.names.size(), kMaxCoOccurringNames);
    for (std::size_t i = 0; i < linked; ++i)
      for (std::size_t j = i + 1; j < linked; ++j)
        at_edge(batch.names[i], batch.names[j], change.co_occurs_, 1.0, batch.time_ms,
                batch.source_cid);
  }
}
// Counts first what the whole batch will append, then makes all the room at once. Nothing held in
// the graph changes but capacity, so a failure at any point leaves its contents as they were.
void KnowledgeGraph::prepare_batch(Batch& change) {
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
          // An upper limit, as some of the entities may carry the tag already. Two batches of 3
          // names with the same tag make it 6.
          carriers[at].count += batch.names.size();
        }
      },
      [&](const EntityBatch& batch, uint32_t node) {
        const auto [at, fresh] = entities.find_or_add(
            mix_bits(node), [&](const EntityTouch& e) { return e.node == node; }, {node});
        EntityTouch& touch = entities[at];
        // Only the first meeting can mark an entity as created. The list therefore holds each new
        // entity once, in the order in which commit_batch will create them.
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
        // The graph does not change during this walk, so an edge the batch will create is not
        // found at its later mentions either. They all land in the same `created_edges` entry,
        // whose evidence count thus covers the later merges too.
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
  // Gives back the round numbers that the counting walk used up. No layer was asked about them, so
  // the commit can use them.
  cover_round_ = round;

  // Subtracting from kNone avoids the overflow that adding the two sizes could cause. The table
  // never holds more than kNone entries, so the difference cannot go below zero.
  if (created_entities.size() > kNone - entities_.size())
    throw std::length_error("too many entities");
  if (created_edges.size() > kNone - edges_.size()) throw std::length_error("too many edges");

  // The created entities and edges, with room in their lists.
  change.created_entities_.reserve(created_entities.size());
  change.created_lowered_ends_.reserve(created_entities.size());
  for (const std::size_t at : created_entities) {
    const EntityTouch& touch = entities[at];
    const uint32_t node = touch.node;
    make_room_in_entity(change.created_entities_.emplace_back(), touch.tags, touch.layers,
                        touch.sources, change.epoch_);
    // The lowered ids share one string and are told apart by their ends. "Ab" and "Cde" give
    // "abcde" with ends 2 and 5, so the second id is the part from 2 to 5.
    change.created_lowered_ += comparison_key(nodes_[node].text);
    change.created_lowered_ends_.push_back(change.created_lowered_.size());
  }
  change.created_evidence_.reserve(created_edges.size());
  KeyedEntries<KeyCount> edges_out;  // by source node: edges created
  for (std::size_t e = 0; e < created_edges.size(); ++e) {
    const EdgeTouch& touch = created_edges[e];
    make_room_bounded(change.created_evidence_.emplace_back(), touch.evidence, kMaxEvidenceCids);
    const uint32_t source = touch.edge;
    const auto [at, fresh] = edges_out.find_or_add(
        mix_bits(source), [&](const KeyCount& c) { return c.key == source; }, {source});
    ++edges_out[at].count;
  }

  // Room in the lists of the entities, edges and tags already held.
  for (std::size_t e = 0; e < entities.size(); ++e) {
    const EntityTouch& touch = entities[e];
    // A created entity already got its room above, in the copy that waits in `change`, and has no
    // position in `entities_` yet.
    if (touch.created) continue;
    make_room_in_entity(entities_[nodes_[touch.node].entity], touch.tags, touch.layers,
                        touch.sources, change.epoch_);
  }
  for (std::size_t e = 0; e < merged.size(); ++e) {
    StoredEdge& edge = edges_[merged[e].edge];
    const EdgeTouch& touch = merged[e];
    make_room_for_epoch(edge.epochs, change.epoch_);
    make_room_bounded(edge.evidence_cids, touch.evidence, kMaxEvidenceCids);
  }
  for (std::size_t t = 0; t < carriers.size(); ++t)
    make_room_for(tags_[carriers[t].key].entities, carriers[t].count);

  // Room in the graph's own tables. A source's edges enter the edge index
  // once it has more than kLinearEdgeSearch, all of them at that point.
  std::size_t indexed = 0;
  // Must be summed per source, because the limit applies to each one. A source with 7 edges that
  // gains 3 passes it and files all 10, while three sources with one new edge each may file none.
  for (std::size_t n = 0; n < edges_out.size(); ++n)
    indexed += indexed_after(nodes_[edges_out[n].key].out_count, edges_out[n].count);
  const std::size_t entity_count = entities_.size() + created_entities.size();
  make_room_for(entities_, created_entities.size());
  make_room_for(edges_, created_edges.size());
  edge_index_.reserve(edge_index_.size() + indexed);
  make_room_for(lowered_ids_, change.created_lowered_.size());
  make_room_for(lowered_id_starts_, created_entities.size());
  // Rounds up to whole words: 64 entities need 1, 65 need 2. The words already there are taken
  // off.
  make_room_for(text_attribute_bits_, (entity_count + 63) / 64 - text_attribute_bits_.size());
}

// Applies the batches in the order they were counted. The round is passed on through a local
// variable, because walk hands it to the batch callback only, and all entities of a batch must
// share it for the remembered cover answers to help.
void KnowledgeGraph::commit_batch(Batch& change) noexcept {
  uint64_t round = 0;
  walk(
      change, [&](const EntityBatch&, uint64_t batch_round) { round = batch_round; },
      [&](const EntityBatch& batch, uint32_t node) {
        commit_batch_entity(change, batch, node, round);
      },
      [&](uint32_t from, uint32_t to, uint32_t relation, double weight, int64_t time_ms,
          const std::optional<Cid>& evidence) {
        // An edge the batch created a moment ago is found here and merged.
        const uint32_t found = find_edge(nodes_[from], from, to, relation);
        // An edge that is not found is at its first mention, which comes in the same order as in
        // the counting walk. `next_edge_` therefore picks the evidence list whose room was counted
        // for this very edge.
        if (found != kNone)
          merge_edge(found, weight, time_ms, change.epoch_, evidence);
        else
          create_edge(std::move(change.created_evidence_[change.next_edge_++]), from, to, relation,
                      weight, time_ms, change.epoch_, evidence);
      });
}

// Creates the entity at its first mention only; a later mention in the same change finds the index
// set and just updates. The lowered id is cut from the shared string by the previous end and its
// own, the first one starting at 0.
void KnowledgeGraph::commit_batch_entity(Batch& change, const EntityBatch& batch, uint32_t node,
                                         uint64_t round) noexcept {
  uint32_t index = nodes_[node].entity;
  if (index == kNone) {
    const std::size_t made = change.next_entity_++;
    const std::size_t from = made == 0 ? 0 : change.created_lowered_ends_[made - 1];
    const std::string_view lowered = std::string_view(change.created_lowered_)
                                         .substr(from, change.created_lowered_ends_[made] - from);
    index = create_entity(&change.created_entities_[made], node, batch.type, batch.time_ms);
    lowered_ids_.append(lowered);
  }
  update_entity(index, batch.time_ms, batch.attributes, round, batch.tags, change.epoch_,
                batch.source_cid);
}

// Lists the targets of outgoing edges first, then the sources of incoming ones, each id once
// however many edges lead to it. An unknown id gives an empty list, while a node without an entity
// can still have neighbors.
std::vector<std::string> KnowledgeGraph::neighbors(std::string_view id) const {
  std::vector<std::string> out;
  const Node* node = find_node(id);
  if (node == nullptr) return out;
  std::vector<uint32_t> seen;  // nodes, in the order of `out`
  PositionIndex seen_at;
  const auto once = [&](uint32_t other) {
    // Files the node under the position it is about to take in `seen`, so the push has to follow
    // before the next lookup.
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

// Gives the ids in order of creation. Names known only as the ends of edges are left out, as they
// have no entity.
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

// Gives null both for an unknown name and for one that is known only as the end of an edge.
const KnowledgeGraph::StoredEntity* KnowledgeGraph::find_entity(std::string_view id) const {
  const Node* node = find_node(id);
  return node == nullptr || node->entity == kNone ? nullptr : &entities_[node->entity];
}

// Turns the stored positions back into text and merges the attribute layers. The merge is done on
// each read, so adds stay cheap and can share their layers.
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

// Follows the source's list, so the edges come in order of creation. An unknown id and a node
// without outgoing edges both give an empty list.
std::vector<KnowledgeEdge> KnowledgeGraph::outgoing_edges(std::string_view from) const {
  std::vector<KnowledgeEdge> out;
  const Node* source = find_node(from);
  if (source == nullptr) return out;
  for (uint32_t e = source->first_out; e != kNone; e = edges_[e].next_out) {
    const StoredEdge& edge = edges_[e];
    // The values must follow the field order of KnowledgeEdge. The two times share a type, as do
    // the three texts, so a swap among them would still compile.
    out.push_back({source->text, nodes_[edge.to].text, relations_[edge.relation].text,
                   edge.weight, edge.first_seen, edge.last_seen, edge.evidence_cids,
                   std::vector<uint64_t>(edge.epochs.begin(), edge.epochs.end())});
  }
  return out;
}

// Gives one entry per edge, so a source linked by two relations appears twice, once with each.
std::vector<IncomingEdge> KnowledgeGraph::incoming_edges(std::string_view to) const {
  std::vector<IncomingEdge> out;
  const Node* target = find_node(to);
  if (target == nullptr) return out;
  for (uint32_t e = target->first_in; e != kNone; e = edges_[e].next_in)
    out.push_back({nodes_[edges_[e].from].text, relations_[edges_[e].relation].text});
  return out;
}

// Matches the tag exactly as it was given. The ids come in the order in which the entities first
// received the tag, each once.
std::vector<std::string> KnowledgeGraph::tagged(std::string_view tag) const {
  std::vector<std::string> out;
  const TagCarriers* carriers = find_tag(tag);
  if (carriers == nullptr) return out;
  for (const uint32_t index : carriers->entities) out.push_back(id_of(entities_[index]));
  return out;
}

}  // namespace qel
