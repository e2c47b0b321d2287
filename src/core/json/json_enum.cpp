/*
 * Joins backquoted variant names into the expectation part of an error, with the separator chosen
 * by their number; an empty list gets a sentence of its own.
 */
#include "core/json/json_enum.h"

namespace qel {

std::string expected_variants(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() >= 3) out.append("one of ");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(names.size() == 2 ? " or " : ", ");
    out.push_back('`');
    out.append(names[i]);
    out.push_back('`');
  }
  if (names.empty()) out.append("there are no variants");
  return out;
}

}  // namespace qel
