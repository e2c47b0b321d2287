// The binding engine's compilation of an insight into knowledge.
#include <utility>

#include "core/kernel/number_text.h"
#include "core/sync/allocation_failed_mid_change.h"
#include "core/sync/make_room.h"
#include "engine/binding/binding_engine.h"
#include "engine/facade/memory_facade.h"

namespace qel {

FacadeResult<CompiledKnowledge> BindingEngine::compile_knowledge(
    Kernel& kernel, const std::string& agent_pid, const std::string& insight,
    std::vector<std::string> source_cids, std::vector<std::string> entities, double confidence,
    uint64_t reasoning_steps) {
  static const std::string kCompiledTag = "compiled_knowledge";
  // The engine's part is made ready before the write: the graph's adds
  // (their time is known only after it), the record kept and the one
  // returned, each with room for the identifier's text.
  const std::span<const std::string> tags(&kCompiledTag, 1);
  KnowledgeGraph::Change change =
      graph_.prepare_entity_adds(entities, "compiled", tags, 0, ingest_epoch_);
  make_room_for(compiled_);
  CompiledKnowledge compiled{std::string(), insight, std::move(source_cids), entities, confidence,
                             reasoning_steps};
  compiled.cid.reserve(Cid::kMaxTextSize);
  CompiledKnowledge kept = compiled;
  kept.cid.reserve(Cid::kMaxTextSize);

  FacadeResult<Cid> written = engine_memory_write(
      kernel, agent_pid, insight, "system:compiler", "pipe:knowledge_compilation",
      PacketType::Decision, std::nullopt, std::move(entities),
      {kCompiledTag, "confidence:" + fixed_decimal(confidence, 2)});
  if (!written) return FacadeResult<CompiledKnowledge>::failure(std::move(written).error());

  change.set_time(clock_->wall_millis());
  as_one_change([&] {
    for (CompiledKnowledge* entry : {&compiled, &kept}) {
      entry->cid.resize(Cid::kMaxTextSize);
      entry->cid.resize(written.value().write_text(entry->cid.data()));
    }
    graph_.apply(change);
    compiled_.push_back(std::move(kept));
  });
  return FacadeResult<CompiledKnowledge>::success(std::move(compiled));
}

}  // namespace qel
