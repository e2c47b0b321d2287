#pragma once
// The memory facade: the memory and session calls of a Korvane object as
// kernel operations. Each function is given the kernel already locked by
// its caller, sends exactly one request through Kernel::dispatch (the two
// searches only read the kernel's indexes and log nothing) and turns the
// outcome into a plain result. No function raises for a refusal: it comes
// back as text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "core/cid/cid.h"
#include "core/kernel/kernel.h"
#include "core/records/memory/memory_enums.h"
#include "engine/facade/facade_result.h"
#include "engine/facade/packet_summary.h"

namespace qel {

// Writes `content` as a text packet ({"text": content}) under the agent's
// own namespace. The kernel's identifier of the stored packet, or the text
// of the result's Error value (the outcome name for any other value).
FacadeResult<Cid> engine_memory_write(Kernel& kernel, std::string_view agent_pid,
                                      std::string_view content,
                                      std::string_view user,
                                      std::string_view pipeline,
                                      PacketType packet_type,
                                      std::optional<std::string> session_id,
                                      std::vector<std::string> entities,
                                      std::vector<std::string> tags);

// Recalls a packet without a copy of its text: `read` is given a view of
// the whole text (or "[binary]"), valid only during the call. Absent when the
// text was read, else the failure: a refusal as "DENIED: {audit error}",
// another failure as "{Outcome}: {audit error}".
std::optional<std::string> engine_memory_recall_view(
    Kernel& kernel, std::string_view agent_pid, const Cid& cid,
    absl::FunctionRef<void(std::string_view)> read);

// The first `limit` packets filed under the namespace or session, in the
// order they were written. Reads the indexes directly: no audit entry.
std::vector<PacketSummary> engine_search_namespace(const Kernel& kernel,
                                                   const std::string& namespace_,
                                                   uint64_t limit);
std::vector<PacketSummary> engine_search_session(const Kernel& kernel,
                                                 const std::string& session_id,
                                                 uint64_t limit);

// Tier changes and sealing; absent on success, else the outcome name alone.
std::optional<std::string> engine_memory_promote(Kernel& kernel,
                                                 const std::string& agent_pid,
                                                 const Cid& cid);
std::optional<std::string> engine_memory_demote(Kernel& kernel,
                                                const std::string& agent_pid,
                                                const Cid& cid);
std::optional<std::string> engine_memory_seal(Kernel& kernel,
                                              const std::string& agent_pid,
                                              const Cid& cid);

// Access and session calls; absent on success, else "{Outcome}: {audit
// error}".
std::optional<std::string> engine_grant_read(Kernel& kernel,
                                             const std::string& owner_pid,
                                             const std::string& namespace_,
                                             const std::string& grantee_pid);
std::optional<std::string> engine_revoke_access(Kernel& kernel,
                                                const std::string& owner_pid,
                                                const std::string& namespace_,
                                                const std::string& grantee_pid);
std::optional<std::string> engine_close_session(Kernel& kernel,
                                                const std::string& agent_pid,
                                                const std::string& session_id);

// Opens a session under a new id and returns that id, or "{Outcome}:
// {audit error}". The id is "session:{ms}" for the first millisecond from
// the present on whose id no session of the kernel (open or closed) holds
// yet, so that two sessions made within one millisecond never share an id.
// The run of ids that earlier creations took (Kernel::session_id_run) is
// passed over whole, so each session of a burst costs one lookup, not one
// per session made before it. `ready` is given the id before the kernel
// changes, so that a caller can make what it answers with there; a
// std::bad_alloc out of it ends the call with nothing changed.
FacadeResult<std::string> engine_create_session(
    Kernel& kernel, const std::string& agent_pid, std::optional<std::string> label,
    absl::FunctionRef<void(std::string_view id)> ready = [](std::string_view) {});

}  // namespace qel
