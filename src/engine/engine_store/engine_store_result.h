#pragma once
// The result of an engine store operation: a value or a failure text.
#include <string>
#include <utility>
#include <variant>

namespace qel {

template <class T>
class [[nodiscard]] EngineStoreResult {
 public:
  EngineStoreResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  static EngineStoreResult failure(std::string text) {
    return EngineStoreResult(std::in_place_index<1>, std::move(text));
  }

  bool ok() const noexcept { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  // By value, so that `for (auto& x : store.list().value())` owns its list.
  T value() && { return std::get<0>(std::move(state_)); }
  const std::string& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, class... A>
  explicit EngineStoreResult(std::in_place_index_t<I> i, A&&... a)
      : state_(i, std::forward<A>(a)...) {}
  std::variant<T, std::string> state_;
};

}  // namespace qel
