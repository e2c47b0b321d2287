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
  return parts;
}

// `endpoint` as our own address reader reads it (address_user_info,
// secret_query_values).
SecretParts read_as_we_do(std::string_view endpoint) {
  SecretParts parts;
  const std::string_view user_info = address_user_info(endpoint);
  const std::size_t colon = user_info.find(':');
  parts.user = user_info.substr(0, colon);
  if (colon != std::string_view::npos) parts.password = std::string(user_info.substr(colon + 1));
  parts.query = endpoint;  // secret_query_values finds the query's values in it
  return parts;
}

// Where a secret travels, which decides how a provider may spell it back.
enum class Travels : std::uint8_t { InUserInfo, InQuery };

// Adds `secret` in every spelling in which a text may show it: as written,
// with the hex digits of its escapes in either case, and each of those
// percent-decoded; a query value also encoded again from its value, with
// "+" for a space, and decoded with '+' read as a space; as written with
// its control bytes percent-encoded, as error texts show an address.
void add_spellings(std::vector<std::string>& found, std::string_view secret, Travels where) {
  std::vector<std::string> written = {std::string(secret),
                                      with_escapes_in_case(secret, HexCase::Upper),
                                      with_escapes_in_case(secret, HexCase::Lower)};
  if (where == Travels::InQuery) {
    // Encoded again from its value ('+' read as a space), as a provider
    // that decodes the query and encodes it again spells it.
    const std::string encoded = percent_encode(percent_decode(secret, PlusSign::Space));
    written.push_back(encoded);
    written.push_back(with_escapes_in_case(encoded, HexCase::Lower));
    for (std::size_t i = 0, n = written.size(); i < n; ++i)
      written.push_back(with_plus_for_space(written[i]));
  }
  for (std::string& spelling : written) {
    found.push_back(percent_decode(spelling));
    if (where == Travels::InQuery) found.push_back(percent_decode(spelling, PlusSign::Space));
    found.push_back(std::move(spelling));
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
  const std::string encoded = percent_encode(api_key);
  for (const std::string& spelling : {encoded, with_escapes_in_case(encoded, HexCase::Lower)}) {
    found.push_back(spelling);
    found.push_back(with_plus_for_space(spelling));
  }
  auto known = std::make_shared<Known>();
  known->key_forms = {std::string(api_key), percent_encode_control_bytes(api_key)};

  if (endpoint) {
    // As our reader and as the transfer read it, so that every address the
    // transfer takes has its secrets known before any text shows it.
    std::vector<SecretParts> readings = {read_as_we_do(*endpoint)};
    if (std::optional<SecretParts> transfer = read_as_the_transfer_does(*endpoint)) {
      known->transfer_user_info = transfer->user;
      if (transfer->password) known->transfer_user_info += ":" + *transfer->password;
      readings.push_back(std::move(*transfer));
    }
    for (const SecretParts& parts : readings) {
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
  known_ = std::move(known);
}

std::string KnownSecrets::mask(std::string_view text) const {
  std::array<std::string_view, 2> key_forms;
  if (known_) key_forms = {known_->key_forms[0], known_->key_forms[1]};
  return mask_query_values(mask_url_user_info(mask_known(text)), UrlsIn::Text, key_forms);
}

std::string KnownSecrets::mask_request_address(std::string_view address) const {
  if (known_ && !known_->transfer_user_info.empty()) {
    const std::string& transfer_user_info = known_->transfer_user_info;
    // Where the transfer read it: past "scheme:" and one to three slashes.
    std::size_t at = address.find(':');
    if (at != std::string_view::npos) {
      ++at;
      for (int slashes = 0; slashes < 3 && at < address.size() && address[at] == '/'; ++slashes)
        ++at;
      if (address.substr(at).starts_with(transfer_user_info) &&
          address.substr(at + transfer_user_info.size()).starts_with('@')) {
        std::string masked(address.substr(0, at));
        masked += kRedacted;
        masked += address.substr(at + transfer_user_info.size());
        return mask_known(masked);
      }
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
