#pragma once
// The three wire protocols a provider is spoken to in.
#include <cstdint>
#include <string_view>

namespace qel {

enum class LlmDialect : uint8_t { OpenAiCompatible, Anthropic, Gemini };

// "gemini" and "anthropic" (exactly, case-sensitive) have their own
// protocol; every other name speaks the OpenAI-compatible one.
constexpr LlmDialect dialect_for(std::string_view provider) {
  if (provider == "gemini") return LlmDialect::Gemini;
  if (provider == "anthropic") return LlmDialect::Anthropic;
  return LlmDialect::OpenAiCompatible;
}

}  // namespace qel
