#pragma once
// Keeps credentials out of texts that reach users (error messages, notices).
#include <string>
#include <string_view>

namespace qel {

inline constexpr std::string_view kRedacted = "****";

// `text` with every verbatim occurrence of `api_key` replaced by "****" when
// the key is at least 8 bytes long (shorter keys are too likely to match
// ordinary words); then, in one pass over what remains, the user-info of
// every URL ("http://user:pw@host/..." becomes "http://****@host/...") and
// every "key=" query value (after "?" or "&") replaced by "****". The whole
// key goes first, so a key holding "#", "&" or a space leaves no tail behind
// a masked "key=" value.
std::string redact_secrets(std::string_view text, std::string_view api_key);

}  // namespace qel
