#pragma once
// The value of a Korvane object: its built runtime, its storage-zone layout,
// six shared handles, each a value behind its own mutex, and the LLM client
// of its runs. Agents and pipelines made by the object share its kernel
// handle and copy its runtime and its client, whose copies share their
// connections.
#include "api/builder/korvane_runtime.h"
#include "core/kernel/kernel.h"
#include "core/knowledge/knowledge_graph.h"
#include "core/sync/shared_handle.h"
#include "engine/binding/binding_engine.h"
#include "engine/binding/grounding_table.h"
#include "engine/engine_store/engine_store.h"
#include "engine/governance/aapi_engine.h"
#include "engine/layout/storage_layout.h"
#include "engine/llm/client/llm_client.h"

namespace qel {

struct KorvaneState {
  KorvaneRuntime runtime;
  StorageLayout storage_layout;
  SharedHandle<Kernel> kernel;
  SharedHandle<GroundingSlot> grounding_table;
  SharedHandle<KnowledgeGraph> knowledge_graph;
  SharedHandle<BindingEngine> binding_engine;
  SharedHandle<AapiEngine> aapi_engine;
  SharedHandle<std::unique_ptr<EngineStore>> engine_store;
  LlmClient llm_client;
};

inline constexpr std::string_view kLocalCell = "cell_local";

// A fresh, empty engine state around `runtime`, made in this order: engine
// store, kernel, grounding slot, knowledge graph, binding engine, governance
// engine, then the layout of the cell "cell_local".
KorvaneState build_engine_state(KorvaneRuntime runtime);

}  // namespace qel
