#pragma once
// The secrets an LLM client was given, and the one masking that every text
// about its calls goes through before users see it.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class KnownSecrets {
 public:
  KnownSecrets() = default;
  // The secrets of a client given `api_key` and, when set, `endpoint`:
  // - the key trimmed of spaces and tabs (as a provider reads a header
  //   value; masking it masks the key as given too), with its control bytes
  //   percent-encoded (as error texts show an address), and percent-encoded
  //   whole (as a query carries it) with upper- or lower-case hex digits and
  //   with "+" for a space;
  // - the endpoint's user-info as a whole, its user name and its password,
  //   both as our reader reads them (address_user_info, split at the first
  //   ':') and as the transfer's libcurl reads them (one to three slashes
  //   after the scheme, for one), and the base64 of "user:password"
  //   decoded, which goes out as Basic authorization;
  // - the endpoint's secret query values (secret_query_values), read both
  //   ways too;
  // each of the endpoint's secrets in every spelling a text may show it in:
  // as written, with the hex digits of its escapes in either case, each of
  // those percent-decoded, a query value also with "+" for a space, and as
  // written with its control bytes percent-encoded.
  // Worked out here, once: copies share them.
  KnownSecrets(std::string_view api_key, std::optional<std::string_view> endpoint);

  // `text` as users may see it: every known secret masked (mask_known);
  // then the user-info of every URL in it (mask_url_user_info) and every
  // "key=" query value (mask_query_values, masked at least past the key in
  // any of its forms).
  std::string mask(std::string_view text) const;

  // `text` with every known secret of at least kMinVerbatimLength bytes
  // masked wherever it stands, the longest first (shorter ones are too
  // likely to match ordinary words).
  std::string mask_known(std::string_view text) const;

  // `address`, a request address made from the endpoint, as a failure text
  // starts to show it: the user-info that the transfer read in the endpoint
  // masked where it stands, however short (a "scheme:/" address's is no
  // user-info to the address masking), then mask_known.
  std::string mask_request_address(std::string_view address) const;

  static constexpr std::size_t kMinVerbatimLength = 8;

 private:
  struct Known {
    std::vector<std::string> verbatim;     // longest first
    std::array<std::string, 2> key_forms;  // the key as given and as shown
    std::string transfer_user_info;        // "user[:password]" as libcurl read it, or empty
  };
  std::shared_ptr<const Known> known_;  // none: no secret known
};

}  // namespace qel
