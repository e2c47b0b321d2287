/*
 * Assembles the state of a new Korvane object around a given runtime, making each engine part in a
 * shared handle of its own before moving them all into the result.
 */
#include "python/korvane_state.h"

#include <memory>
#include <utility>

#include "engine/engine_store/in_memory_engine_store.h"

namespace qel {

KorvaneState build_engine_state(KorvaneRuntime runtime) {
  std::unique_ptr<EngineStore> engine_store = std::make_unique<InMemoryEngineStore>();
  auto kernel = SharedHandle<Kernel>::make();
  auto grounding_table = SharedHandle<GroundingSlot>::make();
  auto knowledge_graph = SharedHandle<KnowledgeGraph>::make();
  auto binding_engine = SharedHandle<BindingEngine>::make();
  auto aapi_engine = SharedHandle<AapiEngine>::make();
  auto store_handle = SharedHandle<std::unique_ptr<EngineStore>>::make(std::move(engine_store));
  StorageLayout layout(kLocalCell);
  // Initialised by position: this list follows the field order of KorvaneState, not the order of
  // creation above, so the layout, made last, comes second.
  return KorvaneState{std::move(runtime),         std::move(layout),
                      std::move(kernel),          std::move(grounding_table),
                      std::move(knowledge_graph), std::move(binding_engine),
                      std::move(aapi_engine),     std::move(store_handle),
                      LlmClient()};
}

}  // namespace qel
