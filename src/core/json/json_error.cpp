/*
 * Renders an error as one line, message first, position in decimal.
 */
#include "core/json/json_error.h"

namespace qel {

std::string JsonError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace qel
