#pragma once
// Kernel calls that the binding makes without the memory facade: refusal
// counts, reads from a given agent's point of view, explicit grants, raw
// packet writes and the integrity check. Each is given the kernel already
// locked and reports the kernel's verdict in its result.
#include <cstdint>
#include <optional>
#include <string>

#include "core/kernel/kernel.h"

namespace qel {

// Entries of the live audit log whose outcome is Denied.
uint64_t denied_count(const Kernel& kernel);

// The packet's whole text (or "[binary]") when `agent_pid` may read it;
// otherwise "error:invalid_cid:{text}" for an identifier that does not parse
// (nothing is dispatched), "DENIED:{audit error}" for a refusal and
// "FAILED:{audit error}" for any other failure.
std::string try_read(Kernel& kernel, const std::string& agent_pid,
                     const std::string& cid_text);

// AccessGrant of read access by the namespace's owner; the outcome name.
std::string grant_access(Kernel& kernel, const std::string& owner_pid,
                         const std::string& namespace_, const std::string& grantee_pid);

// Writes `content` as an extraction packet; its identifier, or nothing when
// the kernel stored nothing. The caller writes the identifier's text where
// it made room ahead, so that nothing is allocated after the write.
std::optional<Cid> write_packet(Kernel& kernel, const std::string& agent_pid,
                                const std::string& content, const std::string& user,
                                const std::string& pipeline);

struct IntegrityReport {
  bool ok = false;
  uint64_t error_count = 0;  // findings of the check; 0 when it was refused

  bool operator==(const IntegrityReport&) const = default;
};

// Runs IntegrityCheck as the lowest-pid agent whose phase admits it. Only
// when no agent does is a started agent "system" (namespace "ns:system",
// role "admin") registered for the purpose; it stays in the kernel.
IntegrityReport integrity_check(Kernel& kernel);

}  // namespace qel
