#include "engine/llm/secret_redaction.h"

namespace qel {
namespace {

constexpr std::size_t kMinVerbatimKeyLength = 8;

// Where a query value ends: the next parameter, the fragment, or anything
// that cannot sit inside a URL in a message.
bool ends_query_value(char c) {
  return c == '&' || c == '#' || c == ' ' || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == ')' || c == '\n' || c == '\r' || c == '\t';
}

std::string redact_key_parameters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    out += c;
    ++i;
    if ((c == '?' || c == '&') && text.substr(i, 4) == "key=") {
      out += "key=";
      i += 4;
      std::size_t end = i;
      while (end < text.size() && !ends_query_value(text[end])) ++end;
      if (end > i) out += kRedacted;
      i = end;
    }
  }
  return out;
}

}  // namespace

std::string redact_api_key(std::string_view text, std::string_view api_key) {
  std::string out = redact_key_parameters(text);
  if (api_key.size() < kMinVerbatimKeyLength) return out;
  std::string result;
  result.reserve(out.size());
  std::size_t pos = 0;
  for (std::size_t hit = out.find(api_key); hit != std::string::npos;
       hit = out.find(api_key, pos)) {
    result.append(out, pos, hit - pos);
    result += kRedacted;
    pos = hit + api_key.size();
  }
  result.append(out, pos);
  return result;
}

}  // namespace qel
