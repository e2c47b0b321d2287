// The binding engine's compilation of an insight into knowledge.
#include <utility>

#include "core/kernel/number_text.h"
#include "engine/binding/binding_engine.h"
#include "engine/facade/memory_facade.h"

namespace qel {

FacadeResult<CompiledKnowledge> BindingEngine::compile_knowledge(
    Kernel& kernel, const std::string& agent_pid, const std::string& insight,
    std::vector<std::string> source_cids, std::vector<std::string> entities, double confidence,
    uint64_t reasoning_steps) {
  static const std::string kCompiledTag = "compiled_knowledge";
  FacadeResult<Cid> written = engine_memory_write(
      kernel, agent_pid, insight, "system:compiler", "pipe:knowledge_compilation",
      PacketType::Decision, std::nullopt, entities,
      {kCompiledTag, "confidence:" + fixed_decimal(confidence, 2)});
  if (!written) return FacadeResult<CompiledKnowledge>::failure(std::move(written).error());

  const int64_t now = clock_->wall_millis();
  const std::span<const std::string> tags(&kCompiledTag, 1);
  for (const std::string& entity : entities)
    graph_.add_entity(entity, "compiled", JsonMap{}, tags, now, ingest_epoch_, std::nullopt);

  CompiledKnowledge compiled{written.value().to_string(), insight, std::move(source_cids),
                             std::move(entities), confidence, reasoning_steps};
  compiled_.push_back(compiled);
  return FacadeResult<CompiledKnowledge>::success(std::move(compiled));
}

}  // namespace qel
