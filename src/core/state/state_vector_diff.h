#pragma once
// Describes how an agent's compiled state changed from one StateVector to a
// later one, as an InterferenceEdge: entities added, changed (attribute
// keys compared by structural JSON equality, so 1 and 1.0 differ) and
// removed; intents opened and closed; decisions and contradictions beyond
// the earlier vector's count; observations about entities that had none; the
// packets that caused it; a confidence and the edge's own CID.
#include "core/kernel/kernel_clock.h"
#include "core/records/memory/interference_edge.h"
#include "core/records/memory/state_vector.h"

namespace qel {

// Never fails: when the identifier cannot be computed, `ie_cid` stays
// absent. `created_at` is the clock's wall time.
InterferenceEdge diff_state_vectors(const StateVector& earlier, const StateVector& later,
                                    KernelClock& clock);

}  // namespace qel
