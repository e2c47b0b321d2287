/*
 * Builds an InterferenceEdge from two state vectors in one pass per kind of content. Entities are
 * matched by map key, intents by id, observations by entity id, and decisions and contradictions
 * by position alone. The lookup tables hold views and pointers into the two vectors, so these must
 * not change during the call. Evidence and confidence are read off the finished delta, and the
 * edge's identifier comes last, after the fields before it are set.
 */
#include "core/state/state_vector_diff.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/hashing/seeded_text_hash.h"
#include "core/records/memory/json_value_equality.h"
#include "core/records/memory/record_cid.h"

namespace qel {
namespace {

using TextSet = std::unordered_set<std::string_view, SeededTextHash, std::equal_to<>>;

// The first pass finds keys that are new or hold another value, the second those that are gone.
// From {a:1, b:2} to {a:1, c:3}, changed_keys is [c] and removed_keys is [b].
EntityChange compare_attributes(const std::string& id, const JsonMap& before,
                                const JsonMap& after) {
  EntityChange change{id, {}, {}};
  for (const auto& [key, value] : after) {
    const auto it = before.find(key);
    if (it == before.end() || !json_values_equal(it->second, value))
      change.changed_keys.push_back(key);
  }
  for (const auto& [key, value] : before)
    if (!after.contains(key)) change.removed_keys.push_back(key);
  return change;
}

// Treats the lists as append-only: with 3 earlier and 5 later items it returns the last two,
// without comparing the first three. The size check also keeps the start iterator from running
// past the end when the later list is shorter.
template <class T>
std::vector<T> beyond(const std::vector<T>& earlier, const std::vector<T>& later) {
  if (earlier.size() >= later.size()) return {};
  return std::vector<T>(later.begin() + static_cast<std::ptrdiff_t>(earlier.size()), later.end());
}

}  // namespace

InterferenceEdge diff_state_vectors(const StateVector& earlier, const StateVector& later,
                                    KernelClock& clock) {
  InterferenceEdge edge;
  edge.created_at = clock.wall_millis();
  edge.agent_pid = later.agent_pid;
  edge.from_sn = earlier.sn;
  edge.to_sn = later.sn;
  StateDelta& d = edge.delta;

  for (const auto& [id, entity] : later.entities) {
    const auto it = earlier.entities.find(id);
    if (it == earlier.entities.end()) {
      d.entities_added.push_back(entity);
      continue;
    }
    EntityChange change = compare_attributes(id, it->second.attributes, entity.attributes);
    // Only attributes decide whether an entity changed; one that merely gained mentions or a newer
    // last_seen is left out.
    if (!change.changed_keys.empty() || !change.removed_keys.empty())
      d.entities_changed.push_back(std::move(change));
  }
  for (const auto& [id, entity] : earlier.entities)
    if (!later.entities.contains(id)) d.entities_removed.push_back(id);

  TextSet earlier_intents;
  for (const Intent& intent : earlier.intents) earlier_intents.insert(intent.intent_id);
  for (const Intent& intent : later.intents)
    if (!earlier_intents.contains(intent.intent_id)) d.intents_opened.push_back(intent);
  // The first later intent under each id answers for that id.
  std::unordered_map<std::string_view, const Intent*, SeededTextHash, std::equal_to<>> later_by_id;
  for (const Intent& intent : later.intents) later_by_id.try_emplace(intent.intent_id, &intent);
  for (const Intent& intent : earlier.intents) {
    // Intents already closed earlier are skipped, so a closing is reported only in the step where
    // it happens. An id missing from the later vector is not taken as closed.
    if (!intent.open) continue;
    const auto it = later_by_id.find(intent.intent_id);
    if (it != later_by_id.end() && !it->second->open) d.intents_closed.push_back(intent.intent_id);
  }

  d.decisions_made = beyond(earlier.decisions, later.decisions);
  d.contradictions_detected = beyond(earlier.contradictions, later.contradictions);

  TextSet observed;
  for (const Observation& o : earlier.observations) observed.insert(o.entity_id);
  // The set is not extended here, so several later observations about one newly observed entity
  // are all kept.
  for (const Observation& o : later.observations)
    if (!observed.contains(o.entity_id)) d.observations_updated.push_back(o);

  // Evidence comes from added entities and new decisions only. A packet that named two added
  // entities appears twice, as nothing removes repeats.
  for (const EntityState& added : d.entities_added)
    edge.cause_evidence_cids.insert(edge.cause_evidence_cids.end(), added.source_cids.begin(),
                                    added.source_cids.end());
  for (const DecisionRecord& decision : d.decisions_made)
    if (decision.source_cid) edge.cause_evidence_cids.push_back(*decision.source_cid);

  // Observations take no part in this test: a delta holding nothing but observations still gets
  // 1.0.
  const bool unchanged = d.entities_added.empty() && d.entities_changed.empty() &&
                         d.entities_removed.empty() && d.intents_opened.empty() &&
                         d.intents_closed.empty() && d.decisions_made.empty() &&
                         d.contradictions_detected.empty();
  edge.confidence = unchanged ? 1.0 : 0.9;
  if (KernelResult<Cid> cid = compute_cid(edge); cid.ok()) edge.ie_cid = std::move(cid).value();
  return edge;
}

}  // namespace qel
