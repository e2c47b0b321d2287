// Governance costs. Policy evaluation over one policy of 1,000 rules whose
// last-tried rule alone matches, beside a bare loop of wildcard_match over
// the same patterns in the same order (goal: within 1.5x). Tool
// authorization of an agent holding one covering token, with 100,000 tokens
// of other subjects held beside it and without them (goal: within 1.2x).
// Authorization of an agent that holds 1,000 and 100,000 tokens of which
// none covers the call (goal: the cost per token at 100k within 1.3x of the
// cost per token at 1k), and evaluation over 1,000, 100,000 and 1,000,000
// one-rule policies of which none matches (goals: 100k/1k within 110x,
// 1M/100k within 11x). Authorization of an agent holding one token of 1,000
// and of 10,000 action patterns that all match the call and as many
// resource patterns that do not (goal: 10k within 15x of 1k, the cost
// linear). Delegation from a token of 100,000 actions that removes every
// other one (goal: under 50 ms), beside copying those actions (goal: within
// 6x), the same at 20,000 actions (goal: within 8x of it, the cost linear)
// and the nested scan of the removals for each action that it replaced, at
// 20,000 actions (goal: within 0.1x of it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/governance/aapi_engine.h"
#include "engine/governance/wildcard_match.h"
#include "ratio_reporter.h"

namespace qel {
namespace {

constexpr int kRules = 1000;
constexpr int kOtherTokens = 100000;

// Rule i has the pattern "tool{i}.*" and priority kRules - i; the last rule
// ("run.*", priority 0) is tried last and is the only one to match "run.x".
std::vector<AapiPolicyRule> long_policy() {
  std::vector<AapiPolicyRule> rules;
  for (int i = 0; i < kRules - 1; ++i)
    rules.push_back({"tool" + std::to_string(i) + ".*", {}, std::nullopt, kRules - i,
                     PolicyEffect::Deny});
  rules.push_back({"run.*", {}, std::nullopt, 0, PolicyEffect::Allow});
  return rules;
}

void BM_EvaluateLastRule(benchmark::State& state) {
  AapiEngine engine;
  engine.add_policy("long", "Long", long_policy());
  for (auto _ : state) {
    PolicyDecision d = engine.evaluate_policy("run.x", "res", std::nullopt);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_EvaluateLastRule);

void BM_WildcardLoop(benchmark::State& state) {
  const std::vector<AapiPolicyRule> rules = long_policy();
  for (auto _ : state) {
    int matched = -1;
    for (int i = 0; i < kRules; ++i) {
      if (wildcard_match(rules[static_cast<std::size_t>(i)].action_pattern, "run.x")) {
        matched = i;
        break;
      }
    }
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_WildcardLoop);

void authorize_loop(benchmark::State& state, int other_tokens) {
  AapiEngine engine;
  engine.add_policy("open", "Open", {{"*", {}, std::nullopt, 0, PolicyEffect::Allow}});
  for (int i = 0; i < other_tokens; ++i)
    engine.issue_capability("root", "pid:" + std::to_string(1000000 + i), {"*"}, {"*"}, 24);
  engine.issue_capability("root", "pid:000001", {"tool.*"}, {"*"}, 24);
  for (auto _ : state) {
    PolicyDecision d = engine.authorize_tool("pid:000001", "tool.run", "res", std::nullopt);
    benchmark::DoNotOptimize(d);
  }
}

void BM_AuthorizeAlone(benchmark::State& state) { authorize_loop(state, 0); }
BENCHMARK(BM_AuthorizeAlone);

void BM_AuthorizeAmongOthers(benchmark::State& state) { authorize_loop(state, kOtherTokens); }
BENCHMARK(BM_AuthorizeAmongOthers);

// An agent holding `state.range(0)` tokens, none covering the call.
void BM_AuthorizeHeldTokens(benchmark::State& state) {
  AapiEngine engine;
  for (int64_t i = 0; i < state.range(0); ++i)
    engine.issue_capability("root", "pid:000001", {"tool" + std::to_string(i) + ".*"}, {"res:*"},
                            24);
  for (auto _ : state) {
    PolicyDecision d = engine.authorize_tool("pid:000001", "run.x", "res:1", std::nullopt);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_AuthorizeHeldTokens)->Arg(1000)->Arg(100000);

// `state.range(0)` policies of one rule each, none matching.
void BM_EvaluateOneRulePolicies(benchmark::State& state) {
  AapiEngine engine;
  for (int64_t i = 0; i < state.range(0); ++i)
    engine.add_policy("p" + std::to_string(i), "P",
                      {{"tool" + std::to_string(i) + ".*", {}, std::nullopt, 0,
                        PolicyEffect::Deny}});
  for (auto _ : state) {
    PolicyDecision d = engine.evaluate_policy("run.x", "res:1", std::nullopt);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_EvaluateOneRulePolicies)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond);

// An agent holding one token of `state.range(0)` action patterns, each of
// them matching the call, and as many resource patterns, none matching.
void BM_AuthorizeWideToken(benchmark::State& state) {
  AapiEngine engine;
  std::vector<std::string> resources;
  for (int64_t i = 0; i < state.range(0); ++i) resources.push_back("res:" + std::to_string(i));
  engine.issue_capability("root", "pid:000001",
                          std::vector<std::string>(static_cast<std::size_t>(state.range(0)), "*"),
                          resources, 24);
  for (auto _ : state) {
    PolicyDecision d = engine.authorize_tool("pid:000001", "run.x", "other", std::nullopt);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_AuthorizeWideToken)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Distinct actions of more bytes than a string keeps inline, as an
// application's action names often are.
std::vector<std::string> numbered_actions(std::int64_t n) {
  std::vector<std::string> actions;
  actions.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) actions.push_back("ehr.read_field_" + std::to_string(i));
  return actions;
}

// The first, third, fifth ... of `actions`: half of them, spread through.
std::vector<std::string> every_other(const std::vector<std::string>& actions) {
  std::vector<std::string> picked;
  for (std::size_t i = 0; i < actions.size(); i += 2) picked.push_back(actions[i]);
  return picked;
}

// Delegation from a token of `state.range(0)` actions that removes every
// other one. Each delegation runs on an engine of its own, made and dropped
// while the clock is stopped, so that none pays for the children of others.
void BM_DelegateRemovingHalf(benchmark::State& state) {
  const std::vector<std::string> actions = numbered_actions(state.range(0));
  const std::vector<std::string> removed = every_other(actions);
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<AapiEngine>();
    const std::string parent =
        engine->issue_capability("root", "pid:1", actions, {"*"}, 24).token_id;
    state.ResumeTiming();
    std::optional<CapabilityToken> child = engine->delegate_capability(parent, "pid:2", removed);
    benchmark::DoNotOptimize(child);
    state.PauseTiming();
    child.reset();
    engine.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DelegateRemovingHalf)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The floor: one copy of the parent's `state.range(0)` actions.
void BM_CopyActions(benchmark::State& state) {
  const std::vector<std::string> actions = numbered_actions(state.range(0));
  for (auto _ : state) {
    std::vector<std::string> copy = actions;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyActions)->Arg(100000)->Unit(benchmark::kMillisecond);

// The shape delegation had before: each action looked for among all the
// removals, the kept ones copied.
void BM_NestedScanRemovingHalf(benchmark::State& state) {
  const std::vector<std::string> actions = numbered_actions(state.range(0));
  const std::vector<std::string> removed = every_other(actions);
  for (auto _ : state) {
    std::vector<std::string> kept;
    for (const std::string& action : actions)
      if (std::find(removed.begin(), removed.end(), action) == removed.end())
        kept.push_back(action);
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_NestedScanRemovingHalf)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel

int main(int argc, char** argv) {
  return qel::run_with_ratios(argc, argv, {
      {"evaluate_policy (1,000 rules) / bare wildcard loop",
       "BM_EvaluateLastRule",
       "BM_WildcardLoop", 1.5},
      {"authorize_tool among 100,000 tokens / alone",
       "BM_AuthorizeAmongOthers",
       "BM_AuthorizeAlone", 1.2},
      // 100x the tokens: a flat cost per token makes this 100.
      {"authorize_tool, 100k held tokens / 1k (flat: 100)",
       "BM_AuthorizeHeldTokens/100000",
       "BM_AuthorizeHeldTokens/1000", 130.0},
      {"evaluate_policy, 100k one-rule policies / 1k",
       "BM_EvaluateOneRulePolicies/100000",
       "BM_EvaluateOneRulePolicies/1000", 110.0},
      {"evaluate_policy, 1M one-rule policies / 100k",
       "BM_EvaluateOneRulePolicies/1000000",
       "BM_EvaluateOneRulePolicies/100000", 11.0},
      // 10x the patterns on each side: a linear cost makes this 10.
      {"authorize_tool, 10k x 10k patterns / 1k x 1k",
       "BM_AuthorizeWideToken/10000",
       "BM_AuthorizeWideToken/1000", 15.0},
      {"delegate, 50k of 100k actions / copying them",
       "BM_DelegateRemovingHalf/100000",
       "BM_CopyActions/100000", 6.0},
      // 5x the actions and removals: a linear cost makes this 5, and a bit
      // more as the larger index and texts outgrow the caches (the nested
      // scan made it 25).
      {"delegate, 50k of 100k / 10k of 20k (linear: 5)",
       "BM_DelegateRemovingHalf/100000",
       "BM_DelegateRemovingHalf/20000", 8.0},
      {"delegate, 10k of 20k / the nested scan",
       "BM_DelegateRemovingHalf/20000",
       "BM_NestedScanRemovingHalf/20000", 0.1},
  }, {
      {"delegate_capability, 50k of 100k actions",
       "BM_DelegateRemovingHalf/100000", "ms", 50.0},
  });
}
