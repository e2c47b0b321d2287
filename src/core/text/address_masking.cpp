#include "core/text/address_masking.h"

#include <algorithm>
#include <array>

#include "core/text/unicode_text.h"

namespace qel {
namespace {

// The one list of secret query parameters, for every masking path: a name
// is secret when it ends, in any case, in one of these words. The whole
// name's ending is matched, not a separator-delimited last word, so that
// "apikey", "AccessToken", "client_secret", "X-Api-Key" and
// "X-Amz-Signature" are caught alike. A name caught that holds no secret
// ("pageToken", "sortkey") only shows "****" where its value stood, while a
// missed secret would show itself. "sig" stands for a signature ("sig",
// "X-Goog-Sig", "urlsig"); no common parameter name ends in it otherwise.
constexpr std::array<std::string_view, 6> kSecretQueryNameEndings = {
    "key", "token", "secret", "password", "sig", "signature"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  const std::string_view tail = text.substr(text.size() - ending.size());
  return std::equal(ending.begin(), ending.end(), tail.begin(),
                    [](char lower, char c) { return lower == ascii_lower(c); });
}

bool is_secret_name(std::string_view name) {
  return std::any_of(kSecretQueryNameEndings.begin(), kSecretQueryNameEndings.end(),
                     [&](std::string_view ending) { return ends_with_ignoring_case(name, ending); });
}

// Whether a query value ends at `i`: the next parameter, the fragment, or
// in a free text anything that cannot sit inside a URL in a message (white
// space, any Unicode White_Space among it, ends the word).
bool ends_query_value(std::string_view text, std::size_t i, UrlsIn where) {
  const char c = text[i];
  if (c == '&' || c == '#') return true;
  if (where == UrlsIn::Address) return false;
  return c == ' ' || (c >= '\t' && c <= '\r') || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == ')' || (static_cast<unsigned char>(c) >= 0x80 && white_space_size_at(text, i) != 0);
}

// The end of the parameter name that opens at `i` when "=" follows it, or
// npos.
std::size_t name_end(std::string_view text, std::size_t i, UrlsIn where) {
  for (std::size_t j = i; j < text.size(); ++j) {
    if (text[j] == '=') return j;
    if (text[j] == '?' || ends_query_value(text, j, where)) break;
  }
  return std::string_view::npos;
}

// Calls `found(begin, end)` for the value of every secret query parameter
// of `text`, in order.
template <class Found>
void for_each_secret_value(std::string_view text, UrlsIn where,
                           std::span<const std::string_view> value_starts, Found found) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '?' && text[i] != '&') continue;
    const std::size_t equals = name_end(text, i + 1, where);
    if (equals == std::string_view::npos || !is_secret_name(text.substr(i + 1, equals - i - 1)))
      continue;
    const std::size_t begin = equals + 1;
    std::size_t end = begin;
    for (std::string_view start : value_starts)
      if (!start.empty() && text.substr(begin).starts_with(start))
        end = std::max(end, begin + start.size());
    while (end < text.size() && !ends_query_value(text, end, where)) ++end;
    found(begin, end);
    i = end - 1;
  }
}

}  // namespace

std::string mask_query_values(std::string_view text, UrlsIn where,
                              std::span<const std::string_view> value_starts) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for_each_secret_value(text, where, value_starts, [&](std::size_t begin, std::size_t end) {
    if (end == begin) return;
    out.append(text, copied, begin - copied);
    out += kRedacted;
    copied = end;
  });
  out.append(text, copied);
  return out;
}

std::vector<std::string_view> secret_query_values(std::string_view address) {
  std::vector<std::string_view> values;
  for_each_secret_value(address, UrlsIn::Address, {}, [&](std::size_t begin, std::size_t end) {
    if (end > begin) values.push_back(address.substr(begin, end - begin));
  });
  return values;
}

std::string mask_address(std::string_view address) {
  const std::string queries_masked =
      mask_query_values(mask_url_user_info(address, UrlsIn::Address), UrlsIn::Address);
  // A masked query value may have held the white space that ended a word of
  // the address's free-text rest: the user-info is read again over the
  // words it leaves, so that masking the result again changes nothing.
  return mask_url_user_info(queries_masked, UrlsIn::Address);
}

}  // namespace qel
