/*
 * Folds a run of packets, in the order given, into a fresh StateVector. One Compiler writes
 * straight into that vector: it first books the entities and tokens of a packet, whatever its
 * type, then hands the packet to the handler for its type. Order matters, because a result closes
 * the oldest intent still open at that point and a later extraction overwrites attributes set by
 * an earlier one. The identifier is computed last, once the other fields are filled in, so nothing
 * may change the vector after it.
 */
#include "core/state/state_vector_compiler.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/json/json_writer.h"
#include "core/kernel/saturating.h"
#include "core/records/memory/record_cid.h"
#include "core/text/unicode_text.h"

namespace qel {
namespace {

std::string compact_json(const JsonValue& value) {
  std::string out;
  JsonWriter(out).value(value);
  return out;
}

// The member `key` of an object payload; nothing for other payloads.
const JsonValue* member(const JsonValue& payload, const char* key) {
  // The pointer handed back refers into the payload itself, so it must not be used after the
  // packet is gone. A key holding JSON null still gives a pointer; nullptr means the key is not
  // there.
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

// A question mark anywhere is enough and spares the lowering. The two words are looked for in
// lowered text, so "Please" counts as well as "please".
bool expresses_intent(const std::string& text) {
  if (text.find('?') != std::string::npos) return true;
  const std::string lowered = to_lower(text);
  return contains_bytes(lowered, "please") || contains_bytes(lowered, "need");
}

// Holds a reference to the vector, which must outlive it. The two counters describe the vector's
// intents, so only detect_intent and close_intent may add or close intents while packets are being
// added.
class Compiler {
 public:
  explicit Compiler(StateVector& vector) : v_(vector) {}

  void add(const MemPacket& packet) {
    const Cid& cid = packet.index.packet_cid;
    const int64_t ts = packet.index.ts;
    // Packets without a tool interaction, or whose interaction carries no usage, leave the total
    // unchanged.
    if (packet.tool_interaction && packet.tool_interaction->token_usage)
      v_.source_token_count = saturating_add(
          v_.source_token_count, packet.tool_interaction->token_usage->total_tokens);
    // Runs before the switch, so every name extract() meets already has its entry with an id. A
    // name listed twice in one packet counts as two mentions and records the CID twice.
    for (const std::string& name : packet.content.entities) {
      auto [it, fresh] = v_.entities.try_emplace(name);
      EntityState& entity = it->second;
      if (fresh) {
        entity.entity_id = name;
        // Starting from the packet's own time keeps the field's initial value out of the maximum
        // taken below.
        entity.last_seen = ts;
      }
      ++entity.mention_count;
      // Packets may arrive out of time order: times 5, 9, 7 leave last_seen at 9.
      entity.last_seen = std::max(entity.last_seen, ts);
      entity.source_cids.push_back(cid);
    }
    switch (packet.content.packet_type) {
      case PacketType::Input: detect_intent(packet); break;
      case PacketType::ToolResult:
      case PacketType::Action: close_intent(packet); break;
      case PacketType::Extraction: extract(packet); break;
      case PacketType::Decision: decide(packet); break;
      case PacketType::Contradiction: contradict(packet); break;
      default: break;
    }
  }

 private:
  void detect_intent(const MemPacket& packet) {
    const JsonValue& payload = packet.content.payload;
    if (!payload.is_string()) return;
    const std::string& text = payload.get_ref<const std::string&>();
    if (!expresses_intent(text)) return;
    Intent intent;
    // Deriving the id from the packet's CID gives the intent the same id in every vector built
    // from that packet, which is how diff_state_vectors matches intents across vectors.
    intent.intent_id = "intent:" + packet.index.packet_cid.to_string();
    intent.description = text;
    intent.open = true;
    intent.created_at = packet.index.ts;
    intent.evidence_cids.push_back(packet.index.packet_cid);
    v_.intents.push_back(std::move(intent));
    ++open_intents_;
  }

  // Closes the oldest open intent without looking at what the packet says. With intents A and B
  // open, the first result closes A and moves first_open_ to 1, the second closes B and moves it
  // to 2, and a third returns at once.
  void close_intent(const MemPacket& packet) {
    // This check also guarantees that the search below finds an intent, which is why its result is
    // used without comparing it to end().
    if (open_intents_ == 0) return;
    const auto it = std::find_if(v_.intents.begin() + first_open_, v_.intents.end(),
                                 [](const Intent& i) { return i.open; });
    it->open = false;
    it->resolved_at = packet.index.ts;
    it->evidence_cids.push_back(packet.index.packet_cid);
    --open_intents_;
    // Intents close in creation order, so none before this one is open.
    first_open_ = static_cast<std::size_t>(it - v_.intents.begin()) + 1;
  }

  // Each key of an object payload becomes an attribute of every entity named; keys the payload
  // does not mention keep their earlier values. The summary lists the same pairs, so {"age":3}
  // reads as "age: 3". Other payloads set no attributes and are summarised as their JSON text.
  void extract(const MemPacket& packet) {
    const JsonValue& payload = packet.content.payload;
    const std::vector<std::string>& names = packet.content.entities;
    std::string summary;
    if (payload.is_object()) {
      for (const std::string& name : names) {
        JsonMap& attributes = v_.entities[name].attributes;
        for (const auto& [key, value] : payload.items()) attributes.insert_or_assign(key, value);
      }
      bool first = true;
      for (const auto& [key, value] : payload.items()) {
        if (!first) summary += ", ";
        first = false;
        summary += key;
        summary += ": ";
        JsonWriter(summary).value(value);
      }
    } else {
      summary = compact_json(payload);
    }
    // The same summary is stored once per name, so an extraction that names no entity leaves no
    // observation.
    for (const std::string& name : names)
      v_.observations.push_back({name, summary, packet.index.ts, {packet.index.packet_cid}});
  }

  // "action" wins over "decision". Whichever is found settles the description, which is empty if
  // its value is not a string; only when both keys are missing does the whole payload stand in as
  // JSON text.
  void decide(const MemPacket& packet) {
    const JsonValue& payload = packet.content.payload;
    DecisionRecord decision;
    const JsonValue* found = member(payload, "action");
    if (found == nullptr) found = member(payload, "decision");
    if (found != nullptr)
      decision.description = found->is_string() ? found->get_ref<const std::string&>() : "";
    else
      decision.description = compact_json(payload);
    decision.reasoning = packet.provenance.reasoning;
    decision.confidence = packet.provenance.confidence;
    decision.decided_at = packet.index.ts;
    decision.source_cid = packet.index.packet_cid;
    v_.decisions.push_back(std::move(decision));
  }

  void contradict(const MemPacket& packet) {
    const JsonValue& payload = packet.content.payload;
    ContradictionRecord record;
    // Only the first name is kept, since the record has room for one entity.
    if (!packet.content.entities.empty()) record.entity_id = packet.content.entities.front();
    // Claims are stored as JSON text, so a claim that is a string keeps its quotes, while the
    // resolution is taken as plain text and only from a string.
    if (const JsonValue* old_claim = member(payload, "old"))
      record.old_claim = compact_json(*old_claim);
    if (const JsonValue* new_claim = member(payload, "new"))
      record.new_claim = compact_json(*new_claim);
    const JsonValue* resolution = member(payload, "resolution");
    if (resolution != nullptr && resolution->is_string())
      record.resolution = resolution->get_ref<const std::string&>();
    record.detected_at = packet.index.ts;
    record.old_cid = packet.provenance.supersedes;
    record.new_cid = packet.index.packet_cid;
    v_.contradictions.push_back(std::move(record));
  }

  StateVector& v_;
  std::size_t open_intents_ = 0;
  // Index into v_.intents; no intent before it is open. It is an index and not an iterator because
  // push_back may move the elements.
  std::size_t first_open_ = 0;
};

}  // namespace

StateVector build_state_vector(uint64_t sn, const std::string& agent_pid,
                               const std::string& namespace_,
                               std::span<const MemPacket* const> packets,
                               const Root32& rw_root, KernelClock& clock) {
  StateVector vector;
  vector.created_at = clock.wall_millis();
  vector.sn = sn;
  vector.agent_pid = agent_pid;
  vector.namespace_ = namespace_;
  Compiler compiler(vector);
  // The pointers are dereferenced unchecked, so none may be null.
  for (const MemPacket* packet : packets) compiler.add(*packet);
  vector.source_packet_count = packets.size();
  vector.source_rw_root = rw_root;
  if (KernelResult<Cid> cid = compute_cid(vector); cid.ok()) vector.sv_cid = std::move(cid).value();
  return vector;
}

}  // namespace qel
