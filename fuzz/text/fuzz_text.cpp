// Runs the text helpers on arbitrary bytes. Nothing may crash; well-formed
// input must give well-formed output; every cut and every word or trimmed
// range must fall on the character boundaries a forward decode finds; the
// byte search must agree with std::string_view::find; masking URL user-info,
// secret query values or a whole address a second time must change nothing,
// and an address's user-info is a part of it, ending at its last at-sign;
// percent-decoding undoes percent-encoding, and reads escapes alike in
// either case of their hex digits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/address_masking.h"
#include "core/text/byte_search.h"
#include "core/text/percent_encoding.h"
#include "core/text/unicode_text.h"
#include "core/text/uri_user_info.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool well_formed = qel::is_well_formed_utf8(text);

  // Character starts (and the end) as a forward decode sees them.
  std::vector<bool> boundary(size + 1, false);
  bool saw_replacement = false;
  for (std::size_t pos = 0; pos < size;) {
    boundary[pos] = true;
    const std::size_t at = pos;
    const char32_t c = qel::next_code_point(text, pos);
    require(pos > at && pos <= size && pos - at <= 4);
    if (c == 0xFFFD && text.substr(at, pos - at) != "\xEF\xBF\xBD") saw_replacement = true;
    qel::is_alphanumeric(c);
    qel::is_upper_case(c);
  }
  boundary[size] = true;
  require(saw_replacement != well_formed);

  const std::string lower = qel::to_lower(text);
  if (well_formed) require(qel::is_well_formed_utf8(lower));

  for (std::size_t max = 0; max <= size + 1; ++max) {
    const std::string_view cut = qel::cut_to_bytes(text, max);
    require(cut.data() == text.data() && cut.size() <= max);
    require(boundary[cut.size()]);
    // Nothing longer would do: the next boundary lies beyond `max`.
    std::size_t next = cut.size() + 1;
    while (next <= size && !boundary[next]) ++next;
    require(cut.size() == size || next > max);
  }

  const auto on_boundaries = [&](std::string_view part) {
    const auto begin = static_cast<std::size_t>(part.data() - text.data());
    return part.empty() || (begin <= size && part.size() <= size - begin && boundary[begin] &&
                            boundary[begin + part.size()]);
  };
  const std::string_view trimmed = qel::trim_white_space(text);
  require(on_boundaries(trimmed));
  for (std::string_view word : qel::split_white_space(text)) {
    require(!word.empty() && on_boundaries(word));
    require(qel::contains_bytes(text, word));
    if (well_formed) require(qel::is_well_formed_utf8(word));
  }

  // The byte search finds what a plain search finds, for a needle made of
  // the input's first few bytes in the rest of it.
  if (size > 0) {
    const std::size_t length = std::min<std::size_t>(data[0] % 12, size - 1);
    const std::string_view needle = text.substr(1, length);
    const std::string_view haystack = text.substr(1 + length);
    require(qel::find_bytes(haystack, needle) == haystack.find(needle));
  }

  for (const qel::UrlsIn where : {qel::UrlsIn::Text, qel::UrlsIn::Address}) {
    const std::string masked = qel::mask_url_user_info(text, where);
    require(qel::mask_url_user_info(masked, where) == masked);
    if (well_formed) require(qel::is_well_formed_utf8(masked));
    const std::string query_masked = qel::mask_query_values(text, where);
    require(qel::mask_query_values(query_masked, where) == query_masked);
  }
  const std::string address = qel::mask_address(text);
  require(qel::mask_address(address) == address);
  const std::string_view user_info = qel::address_user_info(text);
  require(user_info.empty() || (user_info.data() >= text.data() &&
                                user_info.data() + user_info.size() <= text.data() + size));
  // An at-sign ('@', U+FF20 or U+FE6B) follows it, and none comes later.
  if (!user_info.empty()) {
    const auto at_sign_size = [&](std::size_t i) -> std::size_t {
      if (text[i] == '@') return 1;
      const std::string_view rest = text.substr(i);
      return rest.starts_with("\xEF\xBC\xA0") || rest.starts_with("\xEF\xB9\xAB") ? 3 : 0;
    };
    const auto end = static_cast<std::size_t>(user_info.data() - text.data()) + user_info.size();
    require(end < size && at_sign_size(end) != 0);
    for (std::size_t i = end + at_sign_size(end); i < size; ++i) require(at_sign_size(i) == 0);
  }
  require(qel::percent_decode(qel::percent_encode(text)) == text);
  require(qel::percent_decode(qel::with_escapes_in_case(text, qel::HexCase::Lower)) ==
          qel::percent_decode(qel::with_escapes_in_case(text, qel::HexCase::Upper)));
  return 0;
}
