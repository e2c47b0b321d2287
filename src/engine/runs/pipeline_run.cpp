#include "engine/runs/pipeline_run.h"

#include "engine/facade/agent_registration.h"
#include "engine/runs/run_llm_answer.h"
#include "engine/runs/run_packet.h"
#include "engine/runs/run_stopwatch.h"

namespace qel {

FacadeResult<PipelineResult> run_pipeline(const KernelHandle& kernel, const HttpTransport& client,
                                          const PipelineDefinition& pipeline,
                                          const std::optional<LlmConfig>& config,
                                          const std::string& input, const std::string& user) {
  const std::string pipeline_id = "pipe:" + pipeline.name;
  const std::optional<std::string> model =
      config ? std::optional(config->model) : std::nullopt;

  // A run with nowhere named to send to, or an actor whose namespace the
  // kernel refuses wherever it stands in the list, fails before any actor
  // is registered or any request sent.
  if (config)
    if (std::optional<std::string> refused = unknown_provider_refusal(*config))
      return FacadeResult<PipelineResult>::failure(*std::move(refused));
  for (const PipelineActor& actor : pipeline.actors)
    if (std::optional<std::string> refused = agent_namespace_refusal("ns:" + actor.name))
      return FacadeResult<PipelineResult>::failure(*std::move(refused));

  const RunStopwatch stopwatch;
  std::string current = input;
  // A failed actor's answer goes on to the next one; each failure, and each
  // answer the kernel refused, is reported in the result.
  std::vector<std::string> failures;
  for (const PipelineActor& actor : pipeline.actors) {
    // Each kernel call makes room for what it adds before it changes
    // anything, so a failure to allocate leaves the kernel usable (a run
    // that fails part way keeps the packets it wrote).
    FacadeResult<std::string> registered = kernel.all_or_nothing([&](Kernel& k) {
      return ensure_agent_pid(k, actor.name, "ns:" + actor.name, model);
    });
    if (!registered.ok()) return FacadeResult<PipelineResult>::failure(registered.error());
    const std::string& pid = registered.value();

    // Each actor is registered and started afresh, so the kernel admits its
    // input unless the actor was suspended or terminated since; such an
    // input fails the run before the actor's request is sent.
    std::optional<std::string> refused = kernel.all_or_nothing([&](Kernel& k) {
      return write_run_packet(k, pid, current, user, pipeline_id, PacketType::Input);
    });
    if (refused) return FacadeResult<PipelineResult>::failure(*std::move(refused));
    if (!config) {
      current = "[no LLM \u2014 " + actor.name + ": " + current + "]";
    } else {
      LlmAnswer answer =
          llm_answer(client, config->with_system_prompt(actor.instructions), current);
      current = std::move(answer.text);
      if (answer.failure) failures.push_back(*std::move(answer.failure));
    }
    // An actor suspended while its LLM answered has its answer refused,
    // which the result reports; the next actor goes on with the answer.
    std::optional<std::string> not_stored = kernel.all_or_nothing([&](Kernel& k) {
      return write_run_packet(k, pid, current, user, pipeline_id, PacketType::LlmRaw);
    });
    if (not_stored) failures.push_back("Answer not stored: " + *std::move(not_stored));
  }
  const uint64_t duration_ms = stopwatch.elapsed_ms();

  PipelineResult result = kernel.all_or_nothing([&](const Kernel& k) {
    return build_pipeline_result(k, std::move(current), pipeline_id, pipeline.actors.size(),
                                 pipeline.compliance, duration_ms);
  });
  report_run_failures(result, failures);
  return FacadeResult<PipelineResult>::success(std::move(result));
}

}  // namespace qel
