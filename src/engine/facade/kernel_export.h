#pragma once
// The whole kernel state as one pretty JSON document: the totals, every
// agent, session and home namespace, and the tail of the audit log.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/facade/kernel_handle.h"
#include "engine/facade/kernel_views.h"

namespace qel {

struct KernelExport {
  uint32_t version = 1;
  int64_t exported_at = 0;  // ms since the epoch
  KernelStats stats;
  std::vector<AgentDetail> agents;
  std::vector<SessionInfo> sessions;
  std::vector<NamespaceInfo> namespaces;
  std::vector<AuditEntryView> audit_tail;
};

// The document with two-space indentation and the keys in field order:
// "version", "exported_at", "stats", "agents", "sessions", "namespaces",
// "audit_tail"; absent optional values as null.
std::string kernel_export_json(const KernelExport& document);

// Gathers the export from five separate reads of the kernel (stats, agents,
// sessions, namespaces, the last `audit_limit` audit entries), each under
// its own lock, and writes it.
std::string engine_kernel_export(const KernelHandle& kernel, uint64_t audit_limit);

}  // namespace qel
