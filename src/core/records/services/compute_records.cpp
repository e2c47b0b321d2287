#include "core/records/services/compute_records.h"

namespace qel {
namespace {

// The value is read back from the record's own compact text, so the object
// follows the field table (non-finite floats already written as null).
template <class R>
JsonValue value_of(const R& record) {
  auto parsed = from_json<JsonValue>(to_json(record));
  return parsed ? std::move(parsed).value() : JsonValue(nullptr);
}

}  // namespace

JsonValue to_json_value(const ComputeCgroup& group) { return value_of(group); }

JsonValue to_json_value(const ComputeUsageRecord& usage) {
  return value_of(usage);
}

}  // namespace qel
