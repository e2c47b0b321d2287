/*
 * Builds the starting state of a session. The strings are taken by value and moved in, and members
 * not assigned here, such as ended_at and compression, keep their empty defaults.
 */
#include "core/records/memory/session_envelope.h"

#include <utility>

namespace qel {

SessionEnvelope SessionEnvelope::create(std::string session_id,
                                        std::string agent_id,
                                        std::string namespace_,
                                        int64_t started_at) {
  SessionEnvelope s;
  s.type_ = "session";
  s.version = 1;
  s.session_id = std::move(session_id);
  s.agent_id = std::move(agent_id);
  s.namespace_ = std::move(namespace_);
  s.started_at = started_at;
  s.tier = MemoryTier::Hot;
  s.scope = MemoryScope::Episodic;
  s.total_tokens = 0;
  return s;
}

}  // namespace qel
