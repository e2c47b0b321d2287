/*
 * Makes single kernel requests in the name of a given agent and reduces each result to a string,
 * an identifier or a small report. The request functions share one path: build a payload, pass it
 * to send_request, then read the outcome or the typed value. integrity_check has a step before
 * that, finding or registering an agent to act as caller. Nothing here takes a lock, so the caller
 * must hold the kernel for the whole call.
 */
#include "engine/facade/direct_access.h"

#include <charconv>
#include <optional>
#include <utility>

#include "core/kernel/kernel_request.h"
#include "core/kernel/phase_table.h"
#include "core/kernel/syscall_payloads.h"
#include "engine/facade/packet_summary.h"
#include "engine/facade/text_packet.h"

namespace qel {
namespace {

// The lowest pid whose phase admits an integrity check, if any.
std::optional<std::string> checking_agent(const Kernel& kernel) {
  // Every agent is visited, so the answer does not depend on the map's order. Pids compare as
  // text: "pid:000009" comes before "pid:000010" thanks to the padding. The pointer refers into
  // the kernel's agents, hence the copy on return.
  const std::string* best = nullptr;
  for (const auto& [pid, agent] : kernel.agents())
    if (phase_admits(agent.phase, KernelOperation::IntegrityCheck) &&
        (best == nullptr || agent.agent_pid < *best))
      best = &agent.agent_pid;
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<std::string> register_system_agent(Kernel& kernel) {
  SyscallResult registered =
      send_request(kernel, KernelOperation::AgentRegister,
                   payload::AgentRegister{"system", "ns:system", "admin", std::nullopt, "korvane"},
                   "system", "system agent for integrity check");
  const std::string* pid = registered.value.as_agent_pid();
  if (pid == nullptr) return std::nullopt;
  // The new agent is the caller of its own start, and the result is not examined.
  send_request(kernel, KernelOperation::AgentStart, {}, *pid, std::nullopt);
  return *pid;
}

// n of the check's target "errors:{n}"; 0 when the target has another form.
uint64_t findings_in(const std::optional<std::string>& target) {
  static constexpr std::string_view kPrefix = "errors:";
  if (!target || !target->starts_with(kPrefix)) return 0;
  const char* first = target->data() + kPrefix.size();
  const char* last = target->data() + target->size();
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(first, last, n);
  // The whole rest must be a number that fits: "errors:12" gives 12, while "errors:", "errors:12x"
  // and "errors:-1" give 0, as does a number too large for 64 bits.
  return ec == std::errc() && end == last ? n : 0;
}

}  // namespace

uint64_t denied_count(const Kernel& kernel) {
  return kernel.audit_log().tally().with_outcome(AuditOutcome::Denied);
}

std::string try_read(Kernel& kernel, const std::string& agent_pid,
                     const std::string& cid_text) {
  const CidResult cid = Cid::parse(cid_text);
  if (!cid) return "error:invalid_cid:" + cid_text;
  const SyscallResult result = send_request(kernel, KernelOperation::MemRead,
                                            payload::MemRead{*cid}, agent_pid,
                                            "cross-namespace read attempt");
  const std::string error = result.audit.error.value_or("");
  // Denied must be tested first, because the next line would report it as FAILED. With no audit
  // error the text ends at the colon.
  if (result.outcome == AuditOutcome::Denied) return "DENIED:" + error;
  if (result.outcome != AuditOutcome::Success) return "FAILED:" + error;
  const MemPacket* packet = result.value.as_packet();
  // A success whose value is not a packet also reads as kBinaryText.
  return packet != nullptr ? std::string(packet_text(*packet)) : std::string(kBinaryText);
}

std::string grant_access(Kernel& kernel, const std::string& owner_pid,
                         const std::string& namespace_, const std::string& grantee_pid) {
  payload::AccessGrant grant;
  grant.namespace_ = namespace_;
  grant.grantee_pid = grantee_pid;
  grant.read = true;
  grant.write = false;
  const SyscallResult result = send_request(kernel, KernelOperation::AccessGrant, std::move(grant),
                                            owner_pid, "explicit access grant");
  // Every outcome is returned by name, so a caller must compare the text to learn whether the
  // grant was made.
  return std::string(pascal_name(result.outcome));
}

std::optional<Cid> write_packet(Kernel& kernel, const std::string& agent_pid,
                                const std::string& content, const std::string& user,
                                const std::string& pipeline) {
  MemPacket packet = build_text_packet(content, user, pipeline, PacketType::Extraction);
  const SyscallResult result = send_request(kernel, KernelOperation::MemWrite,
                                            payload::MemWrite{std::move(packet)}, agent_pid,
                                            std::nullopt);
  // The identifier is the sole sign of success; the reason for a failure is not passed on.
  const Cid* cid = result.value.as_cid();
  if (cid == nullptr) return std::nullopt;
  return *cid;
}

IntegrityReport integrity_check(Kernel& kernel) {
  std::optional<std::string> caller = checking_agent(kernel);
  if (!caller) caller = register_system_agent(kernel);
  if (!caller) return {};
  const SyscallResult result = send_request(kernel, KernelOperation::IntegrityCheck,
                                            payload::IntegrityCheck{}, *caller, std::nullopt);
  const bool* verdict = result.value.as_bool();
  // A null pointer means no verdict, while a pointer to false means the check ran and failed. Both
  // give ok = false: a refusal yields {false, 0}, and a failed check with target "errors:3" yields
  // {false, 3}.
  if (verdict == nullptr) return {};  // refused
  if (*verdict) return {true, 0};
  return {false, findings_in(result.audit.target)};
}

}  // namespace qel
