// The binding engine's compilation of an insight into knowledge.
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/kernel/number_text.h"
#include "core/sync/make_room.h"
#include "engine/binding/binding_engine.h"
#include "engine/facade/memory_facade.h"

namespace qel {
namespace {

constexpr std::string_view kCompiledTag = "compiled_knowledge";

// `text` (with room for any identifier's text) becomes the text of `cid`.
void write_cid_text(std::string& text, const Cid& cid) noexcept {
  text.resize(Cid::kMaxTextSize);
  text.resize(cid.write_text(text.data()));
}

}  // namespace

FacadeResult<CompiledKnowledge> BindingEngine::compile_knowledge(
    Kernel& kernel, const std::string& agent_pid, const std::string& insight,
    std::vector<std::string> source_cids, std::vector<std::string> entities, double confidence,
    uint64_t reasoning_steps) {
  // The engine's part and the record returned are made before the write, so
  // that nothing is left to fail once the packet is stored.
  CompiledKnowledge compiled{std::string(), insight, std::move(source_cids), entities, confidence,
                             reasoning_steps};
  compiled.cid.reserve(Cid::kMaxTextSize);
  PreparedCompile prepared = prepare_compile(compiled);

  FacadeResult<Cid> written = engine_memory_write(
      kernel, agent_pid, insight, "system:compiler", "pipe:knowledge_compilation",
      PacketType::Decision, std::nullopt, std::move(entities),
      {std::string(kCompiledTag), "confidence:" + fixed_decimal(confidence, 2)});
  if (!written) return FacadeResult<CompiledKnowledge>::failure(std::move(written).error());

  write_cid_text(compiled.cid, written.value());
  commit(std::move(prepared), written.value(), clock_->wall_millis());
  return FacadeResult<CompiledKnowledge>::success(std::move(compiled));
}

BindingEngine::PreparedCompile BindingEngine::prepare_compile(const CompiledKnowledge& compiled) {
  const std::string tag(kCompiledTag);
  const std::span<const std::string> tags(&tag, 1);
  PreparedCompile prepared{
      graph_.prepare_entity_adds(compiled.entities, "compiled", tags, 0, ingest_epoch_), compiled};
  prepared.kept.cid.reserve(Cid::kMaxTextSize);
  make_room_for(compiled_);
  return prepared;
}

void BindingEngine::commit(PreparedCompile&& prepared, const Cid& written,
                           int64_t time_ms) noexcept {
  write_cid_text(prepared.kept.cid, written);
  prepared.graph.set_time(time_ms);
  graph_.commit(std::move(prepared.graph));
  compiled_.push_back(std::move(prepared.kept));
}

}  // namespace qel
