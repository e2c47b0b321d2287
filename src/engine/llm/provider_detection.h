#pragma once
// Picks LLM settings from the provider key variables of the environment,
// for a builder asked to build without any.
#include <array>
#include <optional>
#include <string_view>

#include "engine/llm/llm_settings.h"

namespace qel {

struct LlmPreset {
  std::string_view key_variable;
  std::string_view provider;
  std::string_view model;
  std::string_view endpoint;  // empty: none, the provider's default base
};

// In the order they are tried.
inline constexpr std::array<LlmPreset, 11> kLlmPresets{{
    {"OPENAI_API_KEY", "openai", "gpt-4o", ""},
    {"ANTHROPIC_API_KEY", "anthropic", "claude-sonnet-4-20250514", ""},
    {"DEEPSEEK_API_KEY", "deepseek", "deepseek-chat", "https://api.deepseek.com/v1"},
    {"GOOGLE_API_KEY", "gemini", "gemini-2.0-flash", ""},
    {"GROQ_API_KEY", "groq", "llama-3.3-70b-versatile", "https://api.groq.com/openai/v1"},
    {"MISTRAL_API_KEY", "mistral", "mistral-large-latest", "https://api.mistral.ai/v1"},
    {"TOGETHER_API_KEY", "together", "meta-llama/Llama-3.3-70B-Instruct-Turbo",
     "https://api.together.xyz/v1"},
    {"FIREWORKS_API_KEY", "fireworks", "accounts/fireworks/models/llama-v3p3-70b-instruct",
     "https://api.fireworks.ai/inference/v1"},
    {"COHERE_API_KEY", "cohere", "command-r-plus", ""},
    {"PERPLEXITY_API_KEY", "perplexity", "llama-3.1-sonar-large-128k-online",
     "https://api.perplexity.ai"},
    {"XAI_API_KEY", "xai", "grok-2", "https://api.x.ai/v1"},
}};

inline constexpr std::string_view kOllamaHostVariable = "OLLAMA_HOST";
inline constexpr std::string_view kOllamaProvider = "ollama";
inline constexpr std::string_view kOllamaModel = "llama3.3";

// The preset of the first key variable that is set, valid UTF-8 and not
// empty, with its value as the key (unchanged); else a local Ollama server at
// OLLAMA_HOST (same test, value unchanged as endpoint, empty key); else none.
std::optional<LlmSettings> detect_llm_from_env();

}  // namespace qel
