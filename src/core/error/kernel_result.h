#pragma once
// A value of type T or a KernelError.
#include <utility>
#include <variant>

#include "core/error/kernel_error.h"

namespace qel {

template <class T>
class KernelResult {
 public:
  KernelResult(T value) : state_(std::move(value)) {}           // NOLINT
  KernelResult(KernelError error) : state_(std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only on success.
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }

  // Only on failure.
  const KernelError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, KernelError> state_;
};

}  // namespace qel
