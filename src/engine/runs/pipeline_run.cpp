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

  // An actor whose namespace the kernel refuses fails the run before any
  // actor is registered or any request sent, wherever it stands in the
  // list.
  for (const PipelineActor& actor : pipeline.actors)
    if (std::optional<std::string> refused = agent_namespace_refusal("ns:" + actor.name))
      return FacadeResult<PipelineResult>::failure(*std::move(refused));

  const RunStopwatch stopwatch;
  std::string current = input;
  std::vector<std::string> llm_failures;  // a failed actor's answer goes on to the next one
  for (const PipelineActor& actor : pipeline.actors) {
    // Each kernel call makes room for what it adds before it changes
    // anything, so a failure to allocate leaves the kernel usable (a run
    // that fails part way keeps the packets it wrote).
    FacadeResult<std::string> registered = kernel.all_or_nothing([&](Kernel& k) {
      return ensure_agent_pid(k, actor.name, "ns:" + actor.name, model);
    });
    if (!registered.ok()) return FacadeResult<PipelineResult>::failure(registered.error());
    const std::string& pid = registered.value();

    kernel.all_or_nothing([&](Kernel& k) {
      write_run_packet(k, pid, current, user, pipeline_id, PacketType::Input);
    });
    if (!config) {
      current = "[no LLM \u2014 " + actor.name + ": " + current + "]";
    } else {
      LlmAnswer answer =
          llm_answer(client, config->with_system_prompt(actor.instructions), current);
      current = std::move(answer.text);
      if (answer.failure) llm_failures.push_back(*std::move(answer.failure));
    }
    kernel.all_or_nothing([&](Kernel& k) {
      write_run_packet(k, pid, current, user, pipeline_id, PacketType::LlmRaw);
    });
  }
  const uint64_t duration_ms = stopwatch.elapsed_ms();

  PipelineResult result = kernel.all_or_nothing([&](const Kernel& k) {
    return build_pipeline_result(k, std::move(current), pipeline_id, pipeline.actors.size(),
                                 pipeline.compliance, duration_ms);
  });
  report_llm_failures(result, llm_failures);
  return FacadeResult<PipelineResult>::success(std::move(result));
}

}  // namespace qel
