/*
 * Masks one API key and URL credentials in a text by running several passes, each over the output
 * of the one before. redact_secrets sets their order: the key wherever it stands, then URL
 * user-info, then "key=" query values. The last pass also covers keys too short for the first.
 */
#include "engine/llm/secret_redaction.h"

#include <algorithm>
#include <array>

namespace qel {
namespace {

constexpr std::size_t kMinVerbatimKeyLength = 8;

bool is_control_byte(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// Where a query value ends: the next parameter, the fragment, or anything
// that cannot sit inside a URL in a message.
bool ends_query_value(char c) {
  return c == '&' || c == '#' || c == ' ' || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == ')' || c == '\n' || c == '\r' || c == '\t';
}

// `secret` must not be empty: an empty one is found at `pos` every time and the loop would never
// end. The length test in redact_secrets ensures this.
std::string mask_verbatim(std::string_view text, std::string_view secret) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit = text.find(secret); hit != std::string_view::npos;
       hit = text.find(secret, pos)) {
    out.append(text, pos, hit - pos);
    out += kRedacted;
    pos = hit + secret.size();
  }
  out.append(text, pos);
  return out;
}

// Every "key=" query value masked; `key_forms` are the texts the value is
// masked past at least when it begins with one of them.
std::string mask_key_values(std::string_view text,
                            const std::array<std::string_view, 2>& key_forms) {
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
      // With key "a&b", "?key=a&b&x=1" becomes "?key=****&x=1": the matching form moves `end` past
      // the inner "&", where the scan below would otherwise stop and leave "&b" showing.
      for (std::string_view form : key_forms)
        if (!form.empty() && text.substr(i).starts_with(form)) end = std::max(end, i + form.size());
      while (end < text.size() && !ends_query_value(text[end])) ++end;
      if (end > i) out += kRedacted;
      // Resumes on the ending character itself, so an "&" there can open another "key=" parameter.
      i = end;
    }
  }
  return out;
}

}  // namespace

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return is_control_byte(static_cast<unsigned char>(c)); });
}

std::string percent_encode_control_bytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_control_byte(byte)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string redact_secrets(std::string_view text, std::string_view api_key) {
  const std::string shown_key = percent_encode_control_bytes(api_key);
  std::string out(text);
  if (api_key.size() >= kMinVerbatimKeyLength) {
    // The whole key goes first, while its bytes are intact: a later pass could replace part of it,
    // and the rest would no longer match.
    out = mask_verbatim(out, api_key);
    if (shown_key != api_key) out = mask_verbatim(out, shown_key);
  }
  return mask_key_values(mask_url_user_info(out), {api_key, shown_key});
}

}  // namespace qel
