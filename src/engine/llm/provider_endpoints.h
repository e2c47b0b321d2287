#pragma once
// The default API base of each known provider name, compared whole, byte
// for byte, case-sensitive. A run without an endpoint whose provider is
// not in the table sends nothing (unknown_provider_refusal); the lookup
// below answers the "openai" base for such a name. Bases carry no trailing
// "/".
#include <array>
#include <string_view>

namespace qel {

struct ProviderEndpoint {
  std::string_view provider;
  std::string_view base_url;
};

inline constexpr std::array<ProviderEndpoint, 14> kProviderEndpoints{{
    {"openai", "https://api.openai.com/v1"},
    {"anthropic", "https://api.anthropic.com/v1"},
    {"gemini", "https://generativelanguage.googleapis.com/v1beta"},
    {"deepseek", "https://api.deepseek.com/v1"},
    {"groq", "https://api.groq.com/openai/v1"},
    {"together", "https://api.together.xyz/v1"},
    {"mistral", "https://api.mistral.ai/v1"},
    {"cohere", "https://api.cohere.com/v2"},
    {"fireworks", "https://api.fireworks.ai/inference/v1"},
    {"perplexity", "https://api.perplexity.ai"},
    {"openrouter", "https://openrouter.ai/api/v1"},
    {"ollama", "http://localhost:11434/v1"},
    {"lmstudio", "http://localhost:1234/v1"},
    {"vllm", "http://localhost:8000/v1"},
}};

std::string_view provider_default_base_url(std::string_view provider);

}  // namespace qel
