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
  //   whole (as a query carries it);
  // - the endpoint's user-info as a whole, its user name and its password,
  //   both as our reader reads them (address_user_info, past "scheme:" and
  //   any number of slashes to the last at-sign, whether or not libcurl
  //   takes the address; split at the first ':') and as the transfer's
  //   libcurl reads them, and the base64 of "user:password" decoded, which
  //   goes out as Basic authorization;
  // - the endpoint's secret query values (secret_query_values), read both
  //   ways too;
  // each in every spelling a provider may echo it in: as written, with the
  // hex digits of its escapes in either case, and each of those
  // percent-decoded; the value it stands for percent-encoded again as UTF-8
  // in either case, whole or only its bytes that no address carries as
  // they are (a space, controls, bytes beyond ASCII), and form-encoded (a
  // space as "+", a '+' as "%2B"); a query value, and the key, also with a
  // space as "+" or "%20" beside a '+' as it is; and as written with its
  // control bytes percent-encoded.
  // Worked out here, once: copies share them.
  KnownSecrets(std::string_view api_key, std::optional<std::string_view> endpoint);

  // `text` as users may see it: every known secret masked (mask_known);
  // then the user-info of every URL in it (mask_url_user_info) and every
  // secret query value ("key=", "token=", ...: mask_query_values, masked at
  // least past the key in any of its forms).
  std::string mask(std::string_view text) const;

  // `text` with every known secret of at least kMinVerbatimLength bytes
  // masked wherever it stands, the longest first (shorter ones are too
  // likely to match ordinary words).
  std::string mask_known(std::string_view text) const;

  // `address`, a request address made from the endpoint, as a failure text
  // starts to show it: the user-info that either reading found in the
  // endpoint masked where it stands, however short (the address masking
  // reads none where a host stands before the at-sign, as in
  // "http://h:/pw@h"), then mask_known.
  std::string mask_request_address(std::string_view address) const;

  static constexpr std::size_t kMinVerbatimLength = 8;

 private:
  // "user[:password]" as a reading of the endpoint found it, and where.
  struct UserInfoAt {
    std::size_t at;
    std::string text;
  };
  struct Known {
    std::vector<std::string> verbatim;     // longest first
    std::array<std::string, 2> key_forms;  // the key as given and as shown
    std::vector<UserInfoAt> user_infos;    // longest first
  };
  std::shared_ptr<const Known> known_;  // none: no secret known
};

}  // namespace qel
