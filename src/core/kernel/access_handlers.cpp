// AccessGrant, AccessRevoke and AccessCheck: sharing namespaces between
// agents.
#include <algorithm>

#include "core/kernel/kernel.h"
#include "core/kernel/namespace_path.h"
#include "core/kernel/syscall_payloads.h"
#include "core/sync/make_room.h"

namespace qel {
namespace {

// Ownership here covers the agent's own namespace and the entries of its writable list, so a
// change to that list also changes who passes this test.
bool owns(const AgentControlBlock& agent, std::string_view ns) {
  return ns == agent.namespace_ || agent.writable_namespaces.contains(ns);
}

// Grant and revoke share both texts: the first goes to the audit entry, the second to the caller.
const char kNotOwnerAudit[] = "Only namespace owner can grant access";
const char kNotOwnerValue[] = "Not namespace owner";

}  // namespace

// Files a grant in the table and, when it is permanent, mirrors it in the grantee's namespace
// lists. The namespace, its ownership and the grantee are checked in that order, and nothing
// changes until all three pass.
SyscallResult Kernel::handle_access_grant(SyscallRequest& request,
                                          MonoInstant start) {
  const auto* args = request.payload.get_if<payload::AccessGrant>();
  if (args == nullptr)
    return invalid_payload(request, start, "Invalid payload for AccessGrant");

  NormalizedNamespace normalized = normalize_namespace(args->namespace_);
  if (auto* bad = std::get_if<NamespacePathError>(&normalized)) {
    std::string message = "Invalid namespace: " + bad->message;
    // The text is audited as it was given, since a namespace that fails to normalize has no other
    // form.
    return finish(request, start, args->namespace_, AuditOutcome::Denied,
                  message, SyscallValue::error(message));
  }
  // From here on the normalized form is used, so the ownership test, the table, the lists and the
  // audit entry all agree on one spelling.
  const std::string ns = std::move(std::get<std::string>(normalized));

  if (!owns(caller_of(request), ns)) {
    return finish(request, start, ns, AuditOutcome::Denied, kNotOwnerAudit,
                  SyscallValue::error(kNotOwnerValue));
  }
  std::string target = args->grantee_pid + "→" + ns;
  const auto grantee = agents_.find(args->grantee_pid);
  if (grantee == agents_.end()) {
    // Pids are predictable; a grant waiting for a future agent would hand
    // it access it was never meant to have.
    std::string message = "Agent " + args->grantee_pid + " not registered";
    return finish(request, start, std::move(target), AuditOutcome::Failed,
                  message, SyscallValue::error(message));
  }

  const AccessGrantEntry entry{args->read, args->write, args->expires_at};
  AgentControlBlock& agent = grantee->second;
  // The lists carry no expiry time, so only permanent grants enter them. A read grant with
  // expires_at absent or 0 is listed; one with expires_at 500 stays in the table alone.
  const bool permanent = entry.permanent();
  // The grant, the lists' room and the audit entry are made before the
  // grant is filed.
  std::optional<TextList::PreparedPush> readable;
  // Each optional is filled only when its list gains the namespace, and the commit reads it again
  // as that yes or no.
  std::optional<TextList::PreparedPush> writable;
  if (permanent && entry.read) readable.emplace(agent.readable_namespaces.prepare_push(ns));
  if (permanent && entry.write) writable.emplace(agent.writable_namespaces.prepare_push(ns));
  AccessGrantTable::PreparedPut grant = access_grants_.prepare_put(args->grantee_pid, ns, entry);
  // Asked now, because the commit moves the prepared grant away before the answer is needed.
  const bool replaced = grant.replaces();
  PreparedAudit audit =
      prepare_finish(request, std::move(target), AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::boolean(true), [&]() noexcept {
    access_grants_.commit(std::move(grant));
    if (readable) agent.readable_namespaces.commit(std::move(*readable));
    if (writable) agent.writable_namespaces.commit(std::move(*writable));
    // When a permanent read and write grant is replaced by a read-only one, writable is empty and
    // the namespace leaves the writable list. A first grant for the pair removes nothing, so a
    // listing made in some other way stays.
    if (replaced) {
      // The lists follow the grant now in force, not an earlier one.
      if (!readable) agent.readable_namespaces.erase(ns);
      if (!writable) agent.writable_namespaces.erase(ns);
    }
  });
}

// Removes the pair's grant and both list entries in one commit. It succeeds even when there was no
// grant to remove, so a caller may repeat it.
SyscallResult Kernel::handle_access_revoke(SyscallRequest& request,
                                           MonoInstant start) {
  const auto* args = request.payload.get_if<payload::AccessRevoke>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  NormalizedNamespace normalized = normalize_namespace(args->namespace_);
  if (auto* bad = std::get_if<NamespacePathError>(&normalized)) {
    std::string message = "Invalid namespace: " + bad->message;
    return finish(request, start, args->namespace_, AuditOutcome::Denied,
                  message, SyscallValue::error(message));
  }
  const std::string ns = std::move(std::get<std::string>(normalized));

  // The namespace's owner may take a grant back, and a grantee may give
  // its own grant up; nobody else may.
  const AgentControlBlock& caller = caller_of(request);
  if (!owns(caller, ns) && caller.agent_pid != args->grantee_pid) {
    return finish(request, start, ns, AuditOutcome::Denied, kNotOwnerAudit,
                  SyscallValue::error(kNotOwnerValue));
  }

  PreparedAudit audit = prepare_finish(request, args->grantee_pid + "→" + ns,
                                       AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::boolean(true), [&]() noexcept {
    access_grants_.erase(args->grantee_pid, ns);
    // The grantee may no longer be registered; its grant leaves the table all the same, and there
    // are no lists to update.
    if (auto grantee = agents_.find(args->grantee_pid); grantee != agents_.end()) {
      // Both lists are cleared whatever the grant allowed, so no access kind outlasts it there.
      grantee->second.readable_namespaces.erase(ns);
      grantee->second.writable_namespaces.erase(ns);
    }
  });
}

// Answers from the caller's own namespace and its lists, and changes no access.
SyscallResult Kernel::handle_access_check(SyscallRequest& request,
                                          MonoInstant start) {
  const auto* args = request.payload.get_if<payload::AccessCheck>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const AgentControlBlock& caller = caller_of(request);
  // Stays false for an access word other than read or write, so an unknown word is answered as not
  // held.
  bool held = false;
  if (args->access == "read") {
    held = args->namespace_ == caller.namespace_ ||
           caller.readable_namespaces.contains(args->namespace_);
  } else if (args->access == "write") {
    held = args->namespace_ == caller.namespace_ ||
           caller.writable_namespaces.contains(args->namespace_);
  }
  std::string target = args->access + ":" + args->namespace_;
  if (held) {
    return finish(request, start, std::move(target), AuditOutcome::Success,
                  std::nullopt, SyscallValue::boolean(true));
  }
  // A refusal is an ordinary answer: the caller gets false and not an error, while the audit entry
  // records Denied with the reason.
  return finish(request, start, std::move(target), AuditOutcome::Denied,
                "No " + args->access + " access to " + args->namespace_,
                SyscallValue::boolean(false));
}

}  // namespace qel
