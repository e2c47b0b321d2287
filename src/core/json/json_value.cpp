#include "core/json/json_value.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>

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

// release_json, calling `step` once each time its loop turns.
template <class Step>
void release_json_stepping(JsonValue& value, Step step) noexcept {
  // The containers are emptied last element first. The way back up is kept
  // in the containers themselves: going down into a container's last
  // element moves that element out and leaves the container above in its
  // slot, and going back up moves it out again and drops the slot. Each
  // container is gone down into once, so any depth takes time in
  // proportion to the elements, with no path to hold and nothing allocated.
  if (last_element(value) == nullptr) return;
  JsonValue current = std::move(value);
  JsonValue above;  // null above the top
  for (;;) {
    step();
    JsonValue* last = last_element(current);
    if (last == nullptr) {  // `current` is empty
      if (above.is_null()) break;
      current = std::move(above);
      above = std::move(*last_element(current));
      drop_last_element(current);
      continue;
    }
    if (last_element(*last) == nullptr) {
      drop_last_element(current);
      continue;
    }
    JsonValue below = std::move(*last);
    *last = std::move(above);
    above = std::move(current);
    current = std::move(below);
  }
  value = std::move(current);
}

}  // namespace

void release_json(JsonValue& value) noexcept {
  release_json_stepping(value, [] {});
}

std::size_t release_json_counting_steps(JsonValue& value) noexcept {
  std::size_t steps = 0;
  release_json_stepping(value, [&steps] { ++steps; });
  return steps;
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
