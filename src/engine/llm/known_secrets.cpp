#include "engine/llm/known_secrets.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/text/address_masking.h"
#include "core/text/control_bytes.h"
#include "core/text/percent_encoding.h"
#include "core/text/uri_user_info.h"

namespace qel {
namespace {

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j)
      group = (group << 8) | (j < left ? static_cast<unsigned char>(bytes[i + j]) : 0U);
    for (std::size_t j = 0; j < 4; ++j)
      out += j <= left ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
  }
  return out;
}

std::string_view trim_spaces_and_tabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

KnownSecrets::KnownSecrets(std::string_view api_key, std::optional<std::string_view> endpoint) {
  std::vector<std::string> found;
  const auto add = [&](std::string_view secret) {
    found.emplace_back(secret);
    const std::string decoded = percent_decode(secret);
    if (decoded != secret) found.push_back(decoded);
  };
  // The key trimmed: masking it masks the key as given too, and leaves the
  // spaces around it, which are no secret, to the words they separate.
  const std::string_view trimmed = trim_spaces_and_tabs(api_key);
  found.emplace_back(trimmed);
  found.push_back(percent_encode_control_bytes(trimmed));
  found.push_back(percent_encode(api_key));
  key_forms_ = {std::string(api_key), percent_encode_control_bytes(api_key)};

  if (endpoint) {
    const std::string_view user_info = address_user_info(*endpoint);
    if (!user_info.empty()) {
      const std::size_t colon = user_info.find(':');
      const std::string_view user = user_info.substr(0, colon);
      const std::string_view password =
          colon == std::string_view::npos ? std::string_view() : user_info.substr(colon + 1);
      add(user_info);
      add(user);
      add(password);
      found.push_back(base64(percent_decode(user) + ":" + percent_decode(password)));
    }
    for (std::string_view value : secret_query_values(*endpoint)) add(value);
  }

  std::erase_if(found, [](const std::string& s) { return s.size() < kMinVerbatimLength; });
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  verbatim_ = std::move(found);
}

std::string KnownSecrets::mask(std::string_view text) const {
  const std::array<std::string_view, 2> key_forms = {key_forms_[0], key_forms_[1]};
  return mask_query_values(mask_url_user_info(mask_known(text)), UrlsIn::Text, key_forms);
}

std::string KnownSecrets::mask_known(std::string_view text) const {
  std::string out(text);
  for (const std::string& secret : verbatim_) {
    std::size_t hit = out.find(secret);
    if (hit == std::string::npos) continue;
    std::string masked;
    masked.reserve(out.size());
    std::size_t pos = 0;
    for (; hit != std::string::npos; hit = out.find(secret, pos)) {
      masked.append(out, pos, hit - pos);
      masked += kRedacted;
      pos = hit + secret.size();
    }
    masked.append(out, pos);
    out = std::move(masked);
  }
  return out;
}

}  // namespace qel
