#include "core/text/uri_user_info.h"

namespace qel {

std::optional<UserInfoSpan> find_uri_user_info(std::string_view text, std::size_t separator,
                                               std::string_view authority_ends) {
  const std::size_t authority = separator + 3;
  if (authority > text.size()) return std::nullopt;
  std::size_t authority_end = text.find_first_of(authority_ends, authority);
  if (authority_end == std::string_view::npos) authority_end = text.size();
  const std::size_t at = text.rfind('@', authority_end);
  if (at == std::string_view::npos || at < authority) return std::nullopt;
  return UserInfoSpan{authority, at};
}

}  // namespace qel
