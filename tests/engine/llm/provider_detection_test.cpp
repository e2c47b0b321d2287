/*
 * Checks which settings detect_llm_from_env() picks from the environment, and the form of the
 * preset endpoints. Each row clears the variables of kLlmPresets and the Ollama one, sets its own
 * and compares the outcome, so keys set on the machine running the tests cannot change it.
 */
#include "engine/llm/provider_detection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/llm/scoped_environment.h"

namespace qel {
namespace {

// Reads the names from the preset table, so a preset added later is cleared too.
std::vector<std::string> detection_variables() {
  std::vector<std::string> names;
  for (const LlmPreset& preset : kLlmPresets) names.emplace_back(preset.key_variable);
  names.emplace_back(kOllamaHostVariable);
  return names;
}

// A null `expected` means that nothing is detected.
struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> set;
  std::optional<LlmSettings> expected;
};

TEST(ProviderDetectionTest, PicksTheFirstUsableVariable) {
  // An empty OPENAI_API_KEY yields to ANTHROPIC_API_KEY, but two spaces in COHERE_API_KEY count as
  // a key and come back untrimmed. The Ollama row has an empty key and carries its host as the
  // endpoint.
  const std::vector<Case> cases = {
      {"nothing set", {}, std::nullopt},
      {"first row wins", {{"OPENAI_API_KEY", "sk-o"}, {"ANTHROPIC_API_KEY", "sk-a"}},
       LlmSettings{"openai", "gpt-4o", "sk-o", std::nullopt}},
      {"empty value is passed over", {{"OPENAI_API_KEY", ""}, {"ANTHROPIC_API_KEY", "sk-a"}},
       LlmSettings{"anthropic", "claude-sonnet-4-20250514", "sk-a", std::nullopt}},
      {"invalid UTF-8 is passed over", {{"OPENAI_API_KEY", "\xff\xfe"}, {"XAI_API_KEY", "xk"}},
       LlmSettings{"xai", "grok-2", "xk", "https://api.x.ai/v1"}},
      {"groq endpoint", {{"GROQ_API_KEY", "gk"}},
       LlmSettings{"groq", "llama-3.3-70b-versatile", "gk", "https://api.groq.com/openai/v1"}},
      {"gemini has no endpoint", {{"GOOGLE_API_KEY", "g"}},
       LlmSettings{"gemini", "gemini-2.0-flash", "g", std::nullopt}},
      {"perplexity endpoint has no path", {{"PERPLEXITY_API_KEY", "p"}},
       LlmSettings{"perplexity", "llama-3.1-sonar-large-128k-online", "p", "https://api.perplexity.ai"}},
      {"blanks count and stay", {{"COHERE_API_KEY", "  "}},
       LlmSettings{"cohere", "command-r-plus", "  ", std::nullopt}},
      {"ollama fallback", {{"OLLAMA_HOST", "10.0.0.2:11434"}},
       LlmSettings{"ollama", "llama3.3", "", "10.0.0.2:11434"}},
      {"a key variable beats ollama", {{"OLLAMA_HOST", "h"}, {"MISTRAL_API_KEY", "mk"}},
       LlmSettings{"mistral", "mistral-large-latest", "mk", "https://api.mistral.ai/v1"}},
      {"empty ollama host", {{"OLLAMA_HOST", ""}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Made inside the loop so that its destructor undoes one row's variables before the next row
    // starts.
    testing::ScopedEnvironment env(detection_variables());
    for (const auto& [name, value] : c.set) env.set(name, value);
    EXPECT_EQ(detect_llm_from_env(), c.expected) << c.name;
  }
}

TEST(ProviderDetectionTest, EveryEndpointIsHttpsWithoutTrailingSlash) {
  for (const LlmPreset& preset : kLlmPresets) {
    if (preset.endpoint.empty()) continue;
    EXPECT_TRUE(preset.endpoint.starts_with("https://")) << preset.provider;
    EXPECT_FALSE(preset.endpoint.ends_with("/")) << preset.provider;
  }
}

}  // namespace
}  // namespace qel
