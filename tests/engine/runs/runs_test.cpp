/*
 * Runs single agents and pipelines of actors against a fresh kernel and checks the answer, the
 * stored packets, the audit log and the reported errors. A run registers its agent or actors where
 * needed, stores the input as a packet, gets an answer from the LLM or an echo, and stores that
 * too; in a pipeline each answer becomes the next actor's input. No test needs a live provider:
 * LLM calls go to a closed local port, so they fail in a known way. Two levels of failure are kept
 * apart: a refused run gives a FacadeResult without a value, while a failed LLM call gives a value
 * whose own `ok` is false.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "core/kernel/kernel_test_access.h"
#include "core/kernel/syscall_payloads.h"
#include "core/sync/shared_handle_test_access.h"
#include "engine/llm/client/llm_client.h"
#include "engine/runs/agent_run.h"
#include "engine/runs/pipeline_run.h"
#include "support/fake_provider_process.h"

namespace qel {
namespace {

class RunsTest : public ::testing::Test {
 protected:
  // Declared before `kernel`, whose initializer uses it; members are initialized in the order of
  // declaration.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  KernelHandle kernel = KernelHandle::make(clock);
  LlmClient client;

  std::size_t packets_in(const std::string& ns) {
    return unlocked(kernel).packets_in_namespace(ns).size();
  }
};

using testing::closed_port;

TEST_F(RunsTest, AgentWithoutLlmEchoesAndRegistersOnce) {
  // Not const: the run writes the pid it registered into the definition, which is how the second
  // run below knows not to register again.
  AgentDefinition agent{"a", "Be brief.", {"gdpr"}, std::nullopt};
  FacadeResult<PipelineResult> first = run_agent(kernel, client, agent, std::nullopt, "hi", "u");
  ASSERT_TRUE(first.ok());
  const PipelineResult& r = first.value();
  EXPECT_EQ(r.text, "[no LLM configured \u2014 agent 'a' echo: hi]");
  // Two entries for registering the agent, one for storing the input and one for storing the
  // answer.
  EXPECT_EQ(r.steps, 4u);
  EXPECT_EQ(r.actors, 1u);
  // The run's entries carry no vakya id, so the authorization part of the score is 0 and the other
  // four give 20 each.
  EXPECT_EQ(r.trust, 80u);
  EXPECT_EQ(r.pipeline_id, "pipe:a");
  EXPECT_EQ(r.compliance, std::vector<std::string>{"gdpr"});
  EXPECT_EQ(agent.pid, "pid:000001");
  {
    auto* k = &unlocked(kernel);
    const auto packets = k->packets_in_namespace("ns:a");
    ASSERT_EQ(packets.size(), 2u);
    for (const MemPacket& p : packets) {
      EXPECT_EQ(p.pipeline_id, "pipe:a");
      EXPECT_EQ(p.subject_id, "u");
    }
    // Packets come back in the order they were stored: the input, then the answer.
    EXPECT_EQ(packets[0].content.payload["text"], "hi");
    EXPECT_EQ(packets[1].content.payload["text"], r.text);
  }

  FacadeResult<PipelineResult> second = run_agent(kernel, client, agent, std::nullopt, "again", "u");
  ASSERT_TRUE(second.ok());
  // `steps` is the size of the whole audit log, not of this run's share: the 4 entries from before
  // plus two writes.
  EXPECT_EQ(second.value().steps, 6u);  // no second registration
  EXPECT_EQ(unlocked(kernel).agents().size(), 1u);
}

TEST_F(RunsTest, PidIsRegisteredOnceWithTheModel) {
  AgentDefinition agent{"a", "", {}, std::nullopt};
  EXPECT_EQ(agent_pid_or_register(kernel, agent, "gpt").value(), "pid:000001");
  // The second call returns the pid kept in `agent`; the log staying at 2 entries shows that the
  // kernel was not asked again.
  EXPECT_EQ(agent_pid_or_register(kernel, agent, "gpt").value(), "pid:000001");
  auto* k = &unlocked(kernel);
  EXPECT_EQ(k->audit_log().size(), 2u);
  EXPECT_EQ(k->agents().at("pid:000001").model, "gpt");
  EXPECT_EQ(k->agents().at("pid:000001").namespace_, "ns:a");
}

TEST_F(RunsTest, PipelineWithoutLlmChainsTheEchoes) {
  const PipelineDefinition pipeline{"p", {{"x", "X"}, {"y", "Y"}}, {"hipaa"}, std::nullopt};
  FacadeResult<PipelineResult> result = run_pipeline(kernel, client, pipeline, std::nullopt, "hi", "u");
  ASSERT_TRUE(result.ok());
  const PipelineResult& r = result.value();
  // x answers "[no LLM — x: hi]", and that whole text is y's input, so the echoes nest with the
  // last actor outermost.
  EXPECT_EQ(r.text, "[no LLM \u2014 y: [no LLM \u2014 x: hi]]");
  // Two actors with two registration entries and two writes each.
  EXPECT_EQ(r.steps, 8u);
  EXPECT_EQ(r.actors, 2u);
  EXPECT_TRUE(r.trace.summary.starts_with("actor_0 \u2192 actor_1 ran in ")) << r.trace.summary;
  EXPECT_EQ(packets_in("ns:x"), 2u);
  EXPECT_EQ(packets_in("ns:y"), 2u);

  // Every run registers every actor again.
  ASSERT_TRUE(run_pipeline(kernel, client, pipeline, std::nullopt, "hi", "u").ok());
  // The pipeline is passed as const and keeps no pids from run to run, unlike an AgentDefinition:
  // 2 actors times 2 runs give 4 agents.
  EXPECT_EQ(unlocked(kernel).agents().size(), 4u);
}

TEST_F(RunsTest, PipelineWithoutActorsReturnsItsInput) {
  AgentDefinition earlier{"a", "", {}, std::nullopt};
  // Puts two entries in the log beforehand, so that the step count below can be told from a count
  // of the run's own entries, which would be 0.
  agent_pid_or_register(kernel, earlier, std::nullopt);
  const PipelineDefinition pipeline{"p", {}, {}, std::nullopt};
  FacadeResult<PipelineResult> result = run_pipeline(kernel, client, pipeline, std::nullopt, "hi", "u");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().text, "hi");
  EXPECT_EQ(result.value().actors, 0u);
  EXPECT_EQ(result.value().steps, 2u);  // still the whole audit log
  // With no actors to chain, the summary names the pipeline instead.
  EXPECT_TRUE(result.value().trace.summary.starts_with("Pipeline 'p' completed in "));
}

// The kernel refuses a suspended or terminated agent's input at admission,
// which it does not log: the run fails with the kernel's text, storing and
// logging nothing; its LLM call (to a closed port) is never made.
TEST_F(RunsTest, SuspendedOrTerminatedAgentsRunFailsWithTheKernelsText) {
  struct Case {
    KernelOperation stop;
    const char* refusal;
  };
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  const LlmConfig config = LlmConfig("openai", "m", "k").with_base_url(base);
  for (const Case& c : {Case{KernelOperation::AgentSuspend, "suspended"},
                        Case{KernelOperation::AgentTerminate, "terminating"}}) {
    // A new definition has no pid, so the second case registers an agent of its own instead of
    // reusing the suspended one.
    AgentDefinition agent{"a", "", {}, std::nullopt};
    const std::string pid = agent_pid_or_register(kernel, agent, std::nullopt).value();
    SyscallRequest stop;
    stop.operation = c.stop;
    stop.agent_pid = pid;
    unlocked(kernel).dispatch(std::move(stop));
    // Counted after the stop, so that the entries of registration and of the stop itself belong to
    // the baseline.
    const std::size_t entries = unlocked(kernel).audit_log().size();
    const std::size_t packets = packets_in("ns:a");

    // The configured case shows the order of steps: had the LLM been called first, its failure
    // would have become an answer. The refusal of the input packet has to end the run before that.
    for (const std::optional<LlmConfig>& settings :
         {std::optional<LlmConfig>(), std::optional(config)}) {
      FacadeResult<PipelineResult> result = run_agent(kernel, client, agent, settings, "hi", "u");
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(),
                std::string("Operation mem_write not allowed in phase ") + c.refusal);
      EXPECT_EQ(packets_in("ns:a"), packets);
      EXPECT_EQ(unlocked(kernel).audit_log().size(), entries);
    }
  }
}

TEST_F(RunsTest, UnknownProviderWithoutEndpointFailsBeforeAnythingIsRegistered) {
  AgentDefinition agent{"a", "", {}, std::nullopt};
  // No base URL is set, so the provider's name alone has to yield the endpoint, and the
  // capitalised name is not recognised.
  const LlmConfig config("Anthropic", "m", "k");
  FacadeResult<PipelineResult> result = run_agent(kernel, client, agent, config, "hi", "u");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("unknown provider 'Anthropic' and no endpoint"))
      << result.error();
  const PipelineDefinition pipeline{"p", {{"x", "X"}}, {}, std::nullopt};
  EXPECT_EQ(run_pipeline(kernel, client, pipeline, config, "hi", "u").error(), result.error());
  // Checked after both runs, so these lines cover the pipeline too: the settings are resolved
  // before any agent or actor is registered.
  EXPECT_EQ(agent.pid, std::nullopt);
  EXPECT_EQ(unlocked(kernel).agents().size(), 0u);
  EXPECT_EQ(unlocked(kernel).audit_log().size(), 0u);
}

TEST_F(RunsTest, LlmFailureBecomesTheAnswerWithoutTheKey) {
  const unsigned port = closed_port();
  const std::string key = "SECRET-KEY-0123456789";
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string provider;
    std::string path;
  };
  const Case cases[] = {{"custom", "/chat/completions"}, {"gemini", "/models/m:generateContent"}};
  for (const Case& c : cases) {
    AgentDefinition agent{"a", "S", {}, std::nullopt};
    const LlmConfig config = LlmConfig(c.provider, "m", key).with_base_url(base);
    FacadeResult<PipelineResult> result = run_agent(kernel, client, agent, config, "hi", "u");
    // A failed call is no failed run: the error text takes the answer's place and the run
    // finishes.
    ASSERT_TRUE(result.ok());
    const std::string& text = result.value().text;
    // The expected prefix stops right after the path, because what follows it differs between
    // providers and runs. Whatever is appended to the URL there is covered by the search for the
    // key below.
    EXPECT_TRUE(text.starts_with("[LLM error: LLM[" + c.provider +
                                 "]: error sending request for url (" + base + c.path))
        << text;
    EXPECT_TRUE(text.ends_with("]"));
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    // The failure text is the stored answer.
    auto* k = &unlocked(kernel);
    const auto packets = k->packets_in_namespace("ns:a");
    // Both cases use the namespace "ns:a", so the second finds the first one's packets there too;
    // the last packet is the answer just stored.
    EXPECT_EQ(packets.back().content.payload["text"], text);
  }
}

// The display text of the failure that `answer` ("[LLM error: ...]") holds.
std::string failure_of(const std::string& answer) {
  const std::string_view prefix = "[LLM error: ";
  // Text of another shape comes back marked, so the caller's comparison fails and shows it.
  if (!answer.starts_with(prefix) || !answer.ends_with("]")) return "not a failure: " + answer;
  // Drops the 12-character prefix and the closing bracket: "[LLM error: abc]" has 16 characters,
  // which leaves 16 - 12 - 1 = 3, "abc". The count can't wrap below zero, since the prefix ends in
  // a space and the bracket must be a further character.
  return answer.substr(prefix.size(), answer.size() - prefix.size() - 1);
}

TEST_F(RunsTest, FailedLlmCallIsReportedAsTheResultsError) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  const LlmConfig config = LlmConfig("openai", "m", "SECRET-KEY-0123456789").with_base_url(base);
  AgentDefinition agent{"a", "S", {}, std::nullopt};
  FacadeResult<PipelineResult> result = run_agent(kernel, client, agent, config, "hi", "u");
  ASSERT_TRUE(result.ok());
  const PipelineResult& r = result.value();
  EXPECT_FALSE(r.ok);
  // `errors` holds the bare failure, without the wrapping that the answer text has.
  EXPECT_EQ(r.errors, std::vector<std::string>{failure_of(r.text)});
  EXPECT_TRUE(r.errors[0].starts_with("LLM[openai]: error sending request for url (")) << r.errors[0];
  EXPECT_EQ(r.trace.status, StepStatus::Error);
  EXPECT_EQ(r.trust, 80u);  // the audit log itself is sound
  // The same count as for a run that succeeds: the failure text is stored like any other answer.
  EXPECT_EQ(r.steps, 4u);
}

TEST_F(RunsTest, PipelineGoesOnAfterAFailedCallAndReportsEachFailure) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  const LlmConfig config = LlmConfig("anthropic", "m", "k").with_base_url(base);
  const PipelineDefinition pipeline{"p", {{"x", "X"}, {"y", "Y"}}, {}, std::nullopt};
  FacadeResult<PipelineResult> result = run_pipeline(kernel, client, pipeline, config, "hi", "u");
  ASSERT_TRUE(result.ok());
  const PipelineResult& r = result.value();
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.errors.size(), 2u);
  // The pipeline's text is the last actor's answer, so it matches the second error; the errors
  // stand in actor order.
  EXPECT_EQ(r.errors[1], failure_of(r.text));
  // The same refusal for both actors, bar the time each connection took.
  const auto without_elapsed = [](const std::string& error) {
    // The failure text includes the elapsed milliseconds, which may differ between two calls that
    // are otherwise alike.
    return std::regex_replace(error, std::regex("after [0-9]+ ms"), "after N ms");
  };
  EXPECT_EQ(without_elapsed(r.errors[0]), without_elapsed(r.errors[1]));
  EXPECT_EQ(r.trace.status, StepStatus::Error);
  // The second actor was asked with the first one's failure text.
  const auto packets = unlocked(kernel).packets_in_namespace("ns:y");
  ASSERT_EQ(packets.size(), 2u);
  // The first packet in y's namespace is its input, which is x's answer with the wrapping still
  // on.
  EXPECT_EQ(packets[0].content.payload["text"], "[LLM error: " + r.errors[0] + "]");
}

}  // namespace
}  // namespace qel
