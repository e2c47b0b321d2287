#pragma once
// A transparent hash for tables keyed by text, so that lookups can take a
// std::string_view without building a std::string.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qel {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

}  // namespace qel
