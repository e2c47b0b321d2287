#pragma once
// Finding the user-info of a URI ("scheme://user:password@host/..."), the
// part that may carry a password, so that texts shown to users can mask it.
#include <cstddef>
#include <optional>
#include <string_view>

namespace qel {

// The user-info's bytes: [begin, end), where `end` is the '@' that closes it.
struct UserInfoSpan {
  std::size_t begin;
  std::size_t end;
};

// The user-info of the URI whose "://" starts at `separator` in `text`: what
// lies between the "://" and the last '@' before the authority ends (at the
// first of `authority_ends`, or at the end of the text). Nothing when the
// authority holds no '@'.
std::optional<UserInfoSpan> find_uri_user_info(std::string_view text, std::size_t separator,
                                               std::string_view authority_ends = "/?#");

}  // namespace qel
