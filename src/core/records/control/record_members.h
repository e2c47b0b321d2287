#pragma once
// Writes the members of a table-driven record into an object the caller has
// opened, for the tagged unions whose objects carry a tag key before the
// variant's own fields.
#include <type_traits>

#include "core/json/json_writer.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

template <SchemaRecord R>
void write_record_members(JsonWriter& w, const R& record) {
  for_each_field<R>([&](const auto& f) {
    using T = typename std::remove_cvref_t<decltype(f)>::Type;
    const T& value = f.get(record);
    if (f.skip_when_absent && field_value_absent(value)) return;
    w.key(f.key);
    JsonCodec<T>::write(w, value);
  });
}

}  // namespace qel
