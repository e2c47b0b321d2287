/*
 * Copies a variable's value out of the process environment, so later changes there leave the
 * returned text alone.
 */
#include "engine/llm/environment_text.h"

#include <cstdlib>

#include "core/text/unicode_text.h"

namespace qel {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_well_formed_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace qel
