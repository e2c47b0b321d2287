#pragma once
// The answer of one completed LLM call, and the outcome of a call: the
// answer or the failure.
#include <cstdint>
#include <string>
#include <variant>

#include "engine/llm/llm_error.h"

namespace qel {

struct LlmResponse {
  std::string text;           // empty when the reply holds none
  std::string model;          // the reply's model, else the configured one
  std::string provider;       // the configured provider
  std::string finish_reason;  // the reply's, else the dialect's default
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;

  bool operator==(const LlmResponse&) const = default;
};

using LlmOutcome = std::variant<LlmResponse, LlmError>;

}  // namespace qel
