/*
 * Puts a fixed prefix before the stored message, which stays unchanged.
 */
#include "core/store/store_error.h"

namespace qel {

std::string StoreError::to_string() const {
  std::string text = "StoreError: ";
  text += message_;
  return text;
}

}  // namespace qel
