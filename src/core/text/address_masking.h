#pragma once
// Masking the secret query values of URLs, and one address shown whole to
// users with its user-info and those values masked.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/uri_user_info.h"

namespace qel {

// `text` with the value of every secret query parameter replaced by
// kRedacted: a parameter opens after '?' or '&', and its value runs from
// its "=" to the next '&' or '#' (in a free text also to any Unicode
// White_Space, U+000B and U+000C included, a quote, '<', '>' or ')'), and
// at least past any of `value_starts` it
// begins with, so that a known key holding those characters leaves no tail.
// The secret parameters, in an address and in a free text alike, are those
// whose name ends, in any case, in key, token, secret, password, sig or
// signature ("key", "X-Api-Key", "access_token", "AccessToken",
// "client_secret", "X-Amz-Signature").
std::string mask_query_values(std::string_view text, UrlsIn where,
                              std::span<const std::string_view> value_starts = {});

// The values that mask_query_values(address, UrlsIn::Address) masks, in
// order.
std::vector<std::string_view> secret_query_values(std::string_view address);

// One address as users may see it (an LLM endpoint or request address, a
// storage setting, a configuration path): its user-info masked as
// mask_url_user_info(address, UrlsIn::Address) reads it, and its secret
// query values masked (mask_query_values, UrlsIn::Address).
std::string mask_address(std::string_view address);

}  // namespace qel
