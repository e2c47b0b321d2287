#pragma once
// The result of a store operation: a value, or the StoreError that stopped it.
//
//   StoreResult<std::optional<Port>> port = store.get_port("port:000001");
//   if (!port) return port.error();
//   if (port.value()) use(*port.value());
#include <optional>
#include <utility>
#include <variant>

#include "core/store/store_error.h"

namespace qel {

template <class T>
class [[nodiscard]] StoreResult {
 public:
  StoreResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  StoreResult(StoreError error)
      : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // The value; calling these on an error is a programming fault and throws
  // std::bad_variant_access.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  // The error; only valid when !ok().
  const StoreError& error() const& { return std::get<1>(state_); }
  StoreError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, StoreError> state_;
};

// Success carries nothing: puts, deletes, appends and clears.
template <>
class [[nodiscard]] StoreResult<void> {
 public:
  StoreResult() = default;
  StoreResult(StoreError error) : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  // Only valid when !ok(); throws std::bad_optional_access otherwise.
  const StoreError& error() const& { return error_.value(); }
  StoreError&& error() && { return std::move(error_).value(); }

 private:
  std::optional<StoreError> error_;
};

}  // namespace qel
