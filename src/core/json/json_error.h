#pragma once
// A JSON reading error and the result type of every JSON reader.
//
// The position is where reading stopped: `line` counts from 1, `column`
// counts the bytes of that line consumed up to and including the byte at
// which the error was found (the first byte of a line is column 1). When
// the input ends early every byte has been consumed, so an error at the end
// of "{\n" sits at line 2 column 0.
#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace qel {

struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "{message} at line {line} column {column}"
  std::string to_string() const;

  bool operator==(const JsonError&) const = default;
};

// Either a value read from JSON or the error that ended the read. A failed
// read never yields a partly filled value.
template <class T>
class JsonResult {
 public:
  JsonResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  JsonResult(JsonError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Preconditions: ok() for value(), !ok() for error().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const JsonError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, JsonError> state_;
};

}  // namespace qel
