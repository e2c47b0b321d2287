#include "core/json/json_value.h"

#include <cstddef>
#include <iterator>
#include <memory>

namespace qel {
namespace {

// The last element of an array or object; null for an empty one or a scalar.
JsonValue* last_element(JsonValue& value) noexcept {
  if (value.is_array()) {
    auto& items = *value.get_ptr<JsonValue::array_t*>();
    return items.empty() ? nullptr : &items.back();
  }
  if (value.is_object()) {
    auto& members = *value.get_ptr<JsonValue::object_t*>();
    return members.empty() ? nullptr : &std::prev(members.end())->second;
  }
  return nullptr;
}

// Removes the last element, which holds none itself, so that removing it
// frees memory and allocates none.
void drop_last_element(JsonValue& container) noexcept {
  if (container.is_array()) {
    container.get_ptr<JsonValue::array_t*>()->pop_back();
  } else {
    auto& members = *container.get_ptr<JsonValue::object_t*>();
    members.erase(std::prev(members.end()));
  }
}

}  // namespace

void release_json(JsonValue& value) noexcept {
  // The containers from `value` down to the one being emptied, each the
  // last element of the one before: deep enough for any document the JSON
  // reader accepts. Below the deepest the path can hold, a container whose
  // only element is a container is replaced by it, one level less; any
  // other element is reached by walking down from there again.
  constexpr std::size_t kPathLength = 128;
  JsonValue* path[kPathLength];
  std::size_t depth = 1;
  path[0] = &value;
  for (;;) {
    JsonValue& node = *path[depth - 1];
    JsonValue* last = last_element(node);
    if (last == nullptr) {
      if (depth == 1) return;
      --depth;
      drop_last_element(*path[depth - 1]);  // `node`, now empty
      continue;
    }
    if (last_element(*last) == nullptr) {
      drop_last_element(node);
      continue;
    }
    if (depth < kPathLength) {
      path[depth++] = last;
      continue;
    }
    if (last->size() == 1) {
      JsonValue inner = std::move(*last_element(*last));
      *last = std::move(inner);  // drops `last`'s own container, holding a null
      continue;
    }
    // Too deep for the path: remove one leaf below `last`.
    JsonValue* parent = last;
    for (JsonValue* below = last_element(*parent); last_element(*below) != nullptr;
         below = last_element(*parent))
      parent = below;
    drop_last_element(*parent);
  }
}

}  // namespace qel

namespace {

template <class T>
void free_one(T* value) noexcept {
  std::allocator<T> allocator;
  std::allocator_traits<std::allocator<T>>::destroy(allocator, value);
  std::allocator_traits<std::allocator<T>>::deallocate(allocator, value, 1);
}

}  // namespace

template <>
void nlohmann::basic_json<>::json_value::destroy(nlohmann::detail::value_t t) {
  using nlohmann::detail::value_t;
  switch (t) {
    case value_t::object:
      if (object == nullptr) return;
      for (auto& member : *object) qel::release_json(member.second);
      free_one(object);  // its members hold nothing now: freeing them allocates nothing
      return;
    case value_t::array:
      if (array == nullptr) return;
      for (basic_json& item : *array) qel::release_json(item);
      free_one(array);
      return;
    case value_t::string:
      if (string != nullptr) free_one(string);
      return;
    case value_t::binary:
      if (binary != nullptr) free_one(binary);
      return;
    case value_t::null:
    case value_t::boolean:
    case value_t::number_integer:
    case value_t::number_unsigned:
    case value_t::number_float:
    case value_t::discarded:
    default:
      return;
  }
}
