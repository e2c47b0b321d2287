/*
 * Copies a variable's bytes, then checks the copy as UTF-8; one set to nothing gives empty text,
 * not none.
 */
#include "core/text/environment_text.h"

#include <cstdlib>

#include "core/text/unicode_text.h"

namespace qel {

EnvironmentValue environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return {};
  std::string text(value);
  if (!is_well_formed_utf8(text)) return EnvironmentValue::not_utf8();
  return EnvironmentValue(std::move(text));
}

}  // namespace qel
