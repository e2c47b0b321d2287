#pragma once
// The failure of one LLM call. Displayed as "LLM[{provider}]: {message}";
// the HTTP status is kept but not shown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

struct LlmConfig;

struct LlmError {
  LlmError(std::string_view message, std::string_view provider,
           std::optional<std::uint16_t> status = std::nullopt);

  // An error about a call made with `config`: the message is cleared of the
  // secrets the call was given and of URL passwords (config.secrets.mask)
  // before it is stored.
  static LlmError for_call(std::string_view message, const LlmConfig& config,
                           std::optional<std::uint16_t> status = std::nullopt);

  std::string to_string() const;

  std::string message;
  std::string provider;
  std::optional<std::uint16_t> status;
};

}  // namespace qel
