// Governance costs. Policy evaluation over one policy of 1,000 rules whose
// last-tried rule alone matches, beside a bare loop of wildcard_match over
// the same patterns in the same order (goal: within 1.5x). Tool
// authorization of an agent holding one covering token, with 100,000 tokens
// of other subjects held beside it and without them (goal: within 1.2x).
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
  });
}
