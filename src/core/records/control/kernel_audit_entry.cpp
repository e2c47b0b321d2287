/*
 * Forwards to the codec for optional attributes and returns its result unchanged.
 */
#include "core/records/control/kernel_audit_entry.h"

namespace qel {

bool read_optional_gen_ai_attrs(JsonReader& r, std::optional<GenAiAttributes>& out) {
  return JsonCodec<std::optional<GenAiAttributes>>::read(r, out);
}

}  // namespace qel
