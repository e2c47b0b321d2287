#pragma once
#include <string_view>

namespace qel {

// True when `text` is well-formed UTF-8: shortest encodings only, no
// surrogate code points, nothing above U+10FFFF.
bool is_well_formed_utf8(std::string_view text);

}  // namespace qel
