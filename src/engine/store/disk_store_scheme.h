#pragma once
// The word that names the single-file disk store: storage settings select it
// with the prefix "qeldb:" or the file suffix ".qeldb", and its open errors
// read "Failed to open qeldb at ...".
#include <string_view>

namespace qel {

inline constexpr std::string_view kDiskStoreScheme = "qeldb";

}  // namespace qel
