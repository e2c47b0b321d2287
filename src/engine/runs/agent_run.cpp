#include "engine/runs/agent_run.h"

#include "engine/facade/agent_registration.h"
#include "engine/runs/run_llm_answer.h"
#include "engine/runs/run_packet.h"
#include "engine/runs/run_stopwatch.h"

namespace qel {

FacadeResult<std::string> agent_pid_or_register(const KernelHandle& kernel,
                                                AgentDefinition& agent,
                                                std::optional<std::string> model) {
  if (agent.pid) return FacadeResult<std::string>::success(*agent.pid);
  // Each kernel call makes room for what it adds before it changes
  // anything, so a failure to allocate leaves the kernel usable (a run that
  // fails part way keeps the packets it wrote).
  FacadeResult<std::string> pid = kernel.all_or_nothing([&](Kernel& k) {
    return ensure_agent_pid(k, agent.name, "ns:" + agent.name, std::move(model));
  });
  if (pid.ok()) agent.pid = pid.value();
  return pid;
}

FacadeResult<PipelineResult> run_agent(const KernelHandle& kernel, const HttpTransport& client,
                                       AgentDefinition& agent,
                                       const std::optional<LlmConfig>& config,
                                       const std::string& input, const std::string& user) {
  // A run with nowhere named to send to, an agent the kernel refuses to
  // register and an input the kernel refuses at admission fail the run
  // with the reason, before any request is sent; none of them stores or
  // logs anything.
  if (config)
    if (std::optional<std::string> refused = unknown_provider_refusal(*config))
      return FacadeResult<PipelineResult>::failure(*std::move(refused));
  const std::string pipeline_id = "pipe:" + agent.name;
  FacadeResult<std::string> registered =
      agent_pid_or_register(kernel, agent, config ? std::optional(config->model) : std::nullopt);
  if (!registered.ok()) return FacadeResult<PipelineResult>::failure(registered.error());
  const std::string& pid = registered.value();

  std::optional<std::string> refused = kernel.all_or_nothing([&](Kernel& k) {
    return write_run_packet(k, pid, input, user, pipeline_id, PacketType::Input);
  });
  if (refused) return FacadeResult<PipelineResult>::failure(*std::move(refused));

  const RunStopwatch stopwatch;
  LlmAnswer answer;
  if (!config) {
    answer.text = "[no LLM configured \u2014 agent '" + agent.name + "' echo: " + input + "]";
  } else {
    answer = llm_answer(client, config->with_system_prompt(agent.instructions), input);
  }
  const uint64_t duration_ms = stopwatch.elapsed_ms();

  std::vector<std::string> failures;
  if (answer.failure) failures.push_back(*std::move(answer.failure));
  PipelineResult result = kernel.all_or_nothing([&](Kernel& k) {
    // The agent may have been suspended while the LLM answered: the answer
    // is then not stored, which the result reports.
    if (std::optional<std::string> not_stored =
            write_run_packet(k, pid, answer.text, user, pipeline_id, PacketType::LlmRaw))
      failures.push_back("Answer not stored: " + *std::move(not_stored));
    return build_pipeline_result(k, std::move(answer.text), pipeline_id, 1, agent.compliance,
                                 duration_ms);
  });
  report_run_failures(result, failures);
  return FacadeResult<PipelineResult>::success(std::move(result));
}

}  // namespace qel
