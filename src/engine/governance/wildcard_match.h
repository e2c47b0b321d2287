#pragma once
// The pattern rule of policies and capability tokens, byte for byte:
//   "*"         matches every text, the empty one included;
//   "abc"       matches only "abc" ("" matches only "");
//   "ehr.read_*" matches the texts that begin with "ehr.read_";
//   "*.delete"  matches the texts that end with ".delete".
// A trailing '*' wins over a leading one: "*a*" matches the texts that begin
// with "*a". A '*' anywhere else is an ordinary character.
#include <string_view>

namespace qel {

bool wildcard_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace qel
