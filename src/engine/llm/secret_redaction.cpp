#include "engine/llm/secret_redaction.h"

#include <optional>

#include "core/text/uri_user_info.h"

namespace qel {
namespace {

constexpr std::size_t kMinVerbatimKeyLength = 8;

// Where a URL's authority ends inside a message: the path, query or
// fragment, or white space.
constexpr std::string_view kAuthorityEnds = "/?# \t\r\n";

// Where a query value ends: the next parameter, the fragment, or anything
// that cannot sit inside a URL in a message.
bool ends_query_value(char c) {
  return c == '&' || c == '#' || c == ' ' || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == ')' || c == '\n' || c == '\r' || c == '\t';
}

std::string mask_verbatim_key(std::string_view text, std::string_view api_key) {
  if (api_key.size() < kMinVerbatimKeyLength) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit = text.find(api_key); hit != std::string_view::npos;
       hit = text.find(api_key, pos)) {
    out.append(text, pos, hit - pos);
    out += kRedacted;
    pos = hit + api_key.size();
  }
  out.append(text, pos);
  return out;
}

std::string mask_url_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 3, "://") == 0) {
      out += "://";
      const std::optional<UserInfoSpan> user_info = find_uri_user_info(text, i, kAuthorityEnds);
      i += 3;
      if (user_info && user_info->end > user_info->begin) {
        out += kRedacted;
        i = user_info->end;
      }
      continue;
    }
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

std::string redact_secrets(std::string_view text, std::string_view api_key) {
  return mask_url_secrets(mask_verbatim_key(text, api_key));
}

}  // namespace qel
