/*
 * Reads a nullable token budget through the codec for optional values.
 */
#include "core/records/control/token_budget.h"

namespace qel {

bool read_optional_token_budget(JsonReader& r, std::optional<TokenBudget>& out) {
  return JsonCodec<std::optional<TokenBudget>>::read(r, out);
}

}  // namespace qel
