#pragma once
// The result of a facade call that yields a value: the value, or the text
// of the kernel's refusal. The facades never raise for a refusal.
#include <string>
#include <utility>
#include <variant>

namespace qel {

template <class T>
class FacadeResult {
 public:
  static FacadeResult success(T value) {
    return FacadeResult(std::in_place_index<0>, std::move(value));
  }
  static FacadeResult failure(std::string message) {
    return FacadeResult(std::in_place_index<1>, std::move(message));
  }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Only on success.
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  // Only on failure.
  const std::string& error() const& { return std::get<1>(state_); }
  std::string&& error() && { return std::get<1>(std::move(state_)); }

 private:
  template <std::size_t I, class V>
  FacadeResult(std::in_place_index_t<I> tag, V&& v) : state_(tag, std::forward<V>(v)) {}

  std::variant<T, std::string> state_;
};

}  // namespace qel
