#pragma once
// Writing an optional text over another, keeping the storage of the text
// already there: a loop that fills one record in turn allocates only for
// texts longer than before.
#include <optional>
#include <string>
#include <string_view>

namespace qel {

inline void assign_optional_text(std::optional<std::string>& out,
                                 std::optional<std::string_view> text) {
  if (!text) {
    out.reset();
  } else if (out) {
    out->assign(*text);
  } else {
    out.emplace(*text);
  }
}

}  // namespace qel
