// Governance costs. Policy evaluation over one policy of 1,000 rules whose
// last-tried rule alone matches, beside a bare loop of wildcard_match over
// the same patterns in the same order (goal: within 1.5x). Tool
// authorization of an agent holding one covering token, with 100,000 tokens
// of other subjects held beside it and without them (goal: within 1.2x).
// Authorization of an agent that holds 1,000 and 100,000 tokens of which
// none covers the call (goal: the cost per token at 100k within 1.3x of the
// cost per token at 1k), and evaluation over 1,000, 100,000 and 1,000,000
// one-rule policies of which none matches (goals: 100k/1k within 110x,
// 1M/100k within 11x).
#include <benchmark/benchmark.h>

#include <cstdint>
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
  });
}
