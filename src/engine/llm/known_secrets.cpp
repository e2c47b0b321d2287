#include "engine/llm/known_secrets.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>

#include "core/text/address_masking.h"
#include "core/text/control_bytes.h"
#include "core/text/percent_encoding.h"
#include "core/text/uri_user_info.h"
#include "engine/llm/curl_owners.h"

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

// The parts of an endpoint that carry secrets, as written in it.
struct SecretParts {
  std::string user;
  std::optional<std::string> password;  // none: no ':' after the user name
  std::string query;                    // with its leading '?', or empty
  std::size_t user_info_at = 0;         // where "user[:password]" stands in the endpoint
};

// `endpoint` as the client's transfer reads it: libcurl's URL parser with
// the flags the transfer parses with (none: no scheme guessed, none but
// the schemes libcurl supports), which takes one to three slashes after
// the scheme, odd ports and more that our reading does not. Nothing when
// libcurl refuses the address or it holds a control byte (the client
// refuses such an address before parsing it).
std::optional<SecretParts> read_as_the_transfer_does(std::string_view endpoint) {
  if (has_control_byte(endpoint)) return std::nullopt;
  const CurlUrl url(curl_url());
  if (!url) throw std::bad_alloc();
  const CURLUcode parsed =
      curl_url_set(url.get(), CURLUPART_URL, std::string(endpoint).c_str(), 0);
  if (parsed == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (parsed != CURLUE_OK) return std::nullopt;
  // A part as written (not decoded), or none when the address has none.
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    const CURLUcode got = curl_url_get(url.get(), which, &value, 0);
    const CurlText owned(value);
    if (got == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
    if (got != CURLUE_OK || value == nullptr) return std::nullopt;
    return std::string(value);
  };
  SecretParts parts;
  parts.user = part(CURLUPART_USER).value_or(std::string());
  parts.password = part(CURLUPART_PASSWORD);
  if (std::optional<std::string> query = part(CURLUPART_QUERY)) parts.query = "?" + *query;
  // Past "scheme:" and the one to three slashes that libcurl takes.
  std::size_t at = endpoint.find(':') + 1;
  for (int slashes = 0; slashes < 3 && at < endpoint.size() && endpoint[at] == '/'; ++slashes)
    ++at;
  parts.user_info_at = at;
  return parts;
}

// `endpoint` as our own address reader reads it (address_user_info, to
// the last at-sign; secret_query_values).
SecretParts read_as_we_do(std::string_view endpoint) {
  SecretParts parts;
  const std::string_view user_info = address_user_info(endpoint);
  if (!user_info.empty())  // an empty one may point nowhere
    parts.user_info_at = static_cast<std::size_t>(user_info.data() - endpoint.data());
  const std::size_t colon = user_info.find(':');
  parts.user = user_info.substr(0, colon);
  if (colon != std::string_view::npos) parts.password = std::string(user_info.substr(colon + 1));
  parts.query = endpoint;  // secret_query_values finds the query's values in it
  return parts;
}

// Where a secret travels, which decides how a provider may spell it back.
enum class Travels : std::uint8_t { InUserInfo, InQuery };

// The bytes that encoders of addresses encode: every one but the unreserved
// ones; the same but '+', which a query may carry as it is; only those that
// no address carries as they are (controls, the space and every byte beyond
// ASCII), as an encoder that keeps what it is given spells a value.
bool is_reserved(unsigned char c) {
  return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '-' || c == '.' || c == '_' || c == '~');
}
bool is_reserved_but_plus(unsigned char c) { return c != '+' && is_reserved(c); }
bool is_never_carried(unsigned char c) { return c <= 0x20 || c >= 0x7F; }

// Adds `value` percent-encoded as a provider may encode it: every byte but
// the unreserved ones, or only the bytes no address carries as they are,
// in either case of hex digits; form-encoded (the first with a space
// written as "+", a '+' being "%2B"); in a query also with '+' kept as it
// is and a space written as "+" or "%20".
void add_encodings(std::vector<std::string>& found, std::string_view value, Travels where) {
  std::vector<std::string> encoded = {percent_encode_where(value, &is_reserved),
                                      percent_encode_where(value, &is_never_carried)};
  // A spelling with "+" for each "%20" of encoded[i], when it differs.
  const auto add_plus_for_space = [&](std::size_t i) {
    if (encoded[i].find("%20") != std::string::npos)
      encoded.push_back(with_plus_for_space(encoded[i]));
  };
  add_plus_for_space(0);
  if (where == Travels::InQuery) {
    add_plus_for_space(1);
    encoded.push_back(percent_encode_where(value, &is_reserved_but_plus));
    add_plus_for_space(encoded.size() - 1);
  }
  for (std::string& spelling : encoded) {
    found.push_back(with_escapes_in_case(spelling, HexCase::Lower));
    found.push_back(std::move(spelling));
  }
}

// Adds `secret` in every spelling in which a text may show it: as written,
// with the hex digits of its escapes in either case, and each of those
// percent-decoded (in a query also with "+" for a space); as written with
// only the bytes no address carries as they are encoded; the value it
// stands for (a query value's with '+' read as a space too) encoded again
// (add_encodings); as written with its control bytes percent-encoded, as
// error texts show an address.
void add_spellings(std::vector<std::string>& found, std::string_view secret, Travels where) {
  const std::size_t first = found.size();
  found.emplace_back(secret);
  add_encodings(found, percent_decode(secret), where);
  if (where == Travels::InQuery)
    add_encodings(found, percent_decode(secret, PlusSign::Space), where);
  const std::string kept = percent_encode_where(secret, &is_never_carried);
  for (const std::string_view written : {std::string_view(secret), std::string_view(kept)}) {
    for (const HexCase letter_case : {HexCase::Upper, HexCase::Lower}) {
      found.push_back(with_escapes_in_case(written, letter_case));
      if (where == Travels::InQuery) found.push_back(with_plus_for_space(found.back()));
    }
  }
  for (std::size_t i = first, n = found.size(); i < n; ++i) {
    found.push_back(percent_decode(found[i]));
    if (where == Travels::InQuery) found.push_back(percent_decode(found[i], PlusSign::Space));
  }
  found.push_back(percent_encode_control_bytes(secret));
}

// Adds the user-info of `parts`, its user name and its password in every
// spelling, and the Basic authorization they go out as (the base64 of
// "user:password", both decoded; an empty password when there is none).
void add_user_info(std::vector<std::string>& found, const SecretParts& parts) {
  if (parts.user.empty() && !parts.password) return;
  const std::string password = parts.password.value_or(std::string());
  add_spellings(found, parts.password ? parts.user + ":" + password : parts.user,
                Travels::InUserInfo);
  add_spellings(found, parts.user, Travels::InUserInfo);
  add_spellings(found, password, Travels::InUserInfo);
  found.push_back(base64(percent_decode(parts.user) + ":" + percent_decode(password)));
}

}  // namespace

KnownSecrets::KnownSecrets(std::string_view api_key, std::optional<std::string_view> endpoint) {
  std::vector<std::string> found;
  // The key trimmed: masking it masks the key as given too, and leaves the
  // spaces around it, which are no secret, to the words they separate.
  const std::string_view trimmed = trim_spaces_and_tabs(api_key);
  found.emplace_back(trimmed);
  found.push_back(percent_encode_control_bytes(trimmed));
  // Percent-encoded whole, as a query carries it, in each spelling of its
  // escapes (never decoded: that is the key untrimmed).
  add_encodings(found, api_key, Travels::InQuery);
  auto known = std::make_shared<Known>();
  known->key_forms = {std::string(api_key), percent_encode_control_bytes(api_key)};

  if (endpoint) {
    // As our reader and as the transfer read it, so that every address the
    // transfer takes has its secrets known before any text shows it.
    std::vector<SecretParts> readings = {read_as_we_do(*endpoint)};
    if (std::optional<SecretParts> transfer = read_as_the_transfer_does(*endpoint))
      readings.push_back(std::move(*transfer));
    for (const SecretParts& parts : readings) {
      if (!parts.user.empty() || parts.password) {
        std::string user_info = parts.user;
        if (parts.password) user_info += ":" + *parts.password;
        known->user_infos.push_back({parts.user_info_at, std::move(user_info)});
      }
      add_user_info(found, parts);
      for (std::string_view value : secret_query_values(parts.query))
        add_spellings(found, value, Travels::InQuery);
    }
  }

  std::erase_if(found, [](const std::string& s) { return s.size() < kMinVerbatimLength; });
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  known->verbatim = std::move(found);
  std::sort(known->user_infos.begin(), known->user_infos.end(),
            [](const UserInfoAt& a, const UserInfoAt& b) { return a.text.size() > b.text.size(); });
  known_ = std::move(known);
}

std::string KnownSecrets::mask(std::string_view text) const {
  std::array<std::string_view, 2> key_forms;
  if (known_) key_forms = {known_->key_forms[0], known_->key_forms[1]};
  return mask_query_values(mask_url_user_info(mask_known(text)), UrlsIn::Text, key_forms);
}

std::string KnownSecrets::mask_request_address(std::string_view address) const {
  if (known_) {
    // The longest user-info that stands where a reading of the endpoint
    // found it, followed by its at-sign.
    for (const UserInfoAt& user_info : known_->user_infos) {
      const std::size_t end = user_info.at + user_info.text.size();
      if (end >= address.size() || address[end] != '@' ||
          address.compare(user_info.at, user_info.text.size(), user_info.text) != 0)
        continue;
      std::string masked(address.substr(0, user_info.at));
      masked += kRedacted;
      masked += address.substr(end);
      return mask_known(masked);
    }
  }
  return mask_known(address);
}

std::string KnownSecrets::mask_known(std::string_view text) const {
  std::string out(text);
  if (!known_) return out;
  for (const std::string& secret : known_->verbatim) {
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
