#pragma once
// Keeps credentials out of texts that reach users (error messages, notices).
#include <string>
#include <string_view>

namespace qel {

inline constexpr std::string_view kRedacted = "****";

// `text` with every "key=" query value (after "?" or "&") replaced by
// "****", and every verbatim occurrence of `api_key` replaced by "****" when
// the key is at least 8 bytes long (shorter keys are too likely to match
// ordinary words).
std::string redact_api_key(std::string_view text, std::string_view api_key);

}  // namespace qel
