#include "engine/runs/pipeline_run.h"

#include "engine/facade/agent_registration.h"
#include "engine/llm/client/llm_client.h"
#include "engine/runs/run_llm_answer.h"
#include "engine/runs/run_packet.h"
#include "engine/runs/run_stopwatch.h"

namespace qel {

FacadeResult<PipelineResult> run_pipeline(const KernelHandle& kernel,
                                          const PipelineDefinition& pipeline,
                                          const std::optional<LlmConfig>& config,
                                          const std::string& input, const std::string& user) {
  const std::string pipeline_id = "pipe:" + pipeline.name;
  const std::optional<std::string> model =
      config ? std::optional(config->model) : std::nullopt;
  const LlmClient client;  // one for every actor: they share its connections

  const RunStopwatch stopwatch;
  std::string current = input;
  for (const PipelineActor& actor : pipeline.actors) {
    FacadeResult<std::string> registered =
        ensure_agent_pid(*kernel.lock(), actor.name, "ns:" + actor.name, model);
    if (!registered.ok()) return FacadeResult<PipelineResult>::failure(registered.error());
    const std::string& pid = registered.value();

    write_run_packet(*kernel.lock(), pid, current, user, pipeline_id, PacketType::Input);
    if (!config) {
      current = "[no LLM \u2014 " + actor.name + ": " + current + "]";
    } else {
      current = llm_answer(client, config->with_system_prompt(actor.instructions), current);
    }
    write_run_packet(*kernel.lock(), pid, current, user, pipeline_id, PacketType::LlmRaw);
  }
  const uint64_t duration_ms = stopwatch.elapsed_ms();

  return FacadeResult<PipelineResult>::success(
      build_pipeline_result(*kernel.lock(), std::move(current), pipeline_id,
                            pipeline.actors.size(), pipeline.compliance, duration_ms));
}

}  // namespace qel
