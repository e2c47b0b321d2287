#pragma once
// The key texts under which both stores file their records, and the error
// of an audit key that is already taken.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/enums/agent_role.h"
#include "core/store/store_error.h"

namespace qel {

// "{text}:{sn}": the key of a range window (namespace, sn) or of a state
// vector (agent pid, sn). The sn is plain decimal.
std::string sequence_key(std::string_view text, uint64_t sn);

// The sn of a sequence key that begins with `prefix` ("{text}:"), when the
// rest of the key is exactly the decimal form of an sn. Keys of longer texts
// that merely begin with "{text}:" ("a:b:5" under "a:") give nullopt.
std::optional<uint64_t> sequence_of(std::string_view key,
                                    std::string_view prefix);

// "{timestamp}:{audit_id}", the timestamp in signed decimal.
std::string audit_key(int64_t timestamp, std::string_view audit_id);

// The debug text of a role: "Reader", ..., "Compactor", or Custom("name")
// with the name quoted and escaped as debug text does.
std::string role_key(const AgentRole& role);

// An audit entry whose key is already stored: audit ids restart with every
// kernel while a store file outlives it, so a clash must not silently
// replace an older entry.
StoreError audit_key_taken(std::string_view key);

}  // namespace qel
