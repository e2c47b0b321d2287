#pragma once
// Method groups of the Korvane class defined outside its own file; the
// class's method table lists each group after its own methods.
#include <span>

#include "python/binding/python_compat.h"

namespace qel {

// packet_count, namespace_packet_count, audit_count, agent_count,
// denied_count, try_read, grant_access, integrity_check, write_packet,
// register_agent, trust_breakdown.
std::span<const PyMethodDef> korvane_query_methods();
// The memory and session methods: memory_write, memory_recall, the two
// searches, tier changes, seal, grants and sessions.
std::span<const PyMethodDef> korvane_memory_methods();
// The kernel administration methods: statistics, listings, agent control,
// audit views, health and export.
std::span<const PyMethodDef> korvane_kernel_methods();
// The governance methods: policies, tool authorization, budgets, capability
// tokens, action and interaction records and compliance.
std::span<const PyMethodDef> korvane_governance_methods();
// The folder methods (create_agent_folder, create_tool_folder, folder_put,
// folder_get, folder_delete, folder_keys, delete_folder, list_folders) and
// engine_stats.
std::span<const PyMethodDef> korvane_folder_methods();
// agent and pipeline: the run-side objects sharing this object's kernel.
std::span<const PyMethodDef> korvane_run_methods();
// The knowledge methods: the object's own graph, grounded retrieval, and the
// binding engine's ingest, retrieval, compilation and contradiction check.
std::span<const PyMethodDef> korvane_knowledge_methods();
// Grounding tables, claim verification and judgment reports.
std::span<const PyMethodDef> korvane_grounding_methods();
// Perception, the logic steps and the cognitive cycle.
std::span<const PyMethodDef> korvane_cognition_methods();

}  // namespace qel
