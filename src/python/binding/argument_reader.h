#pragma once
// Converts matched arguments in parameter order. Read the parameters in order
// with the typed getters; after the first failure every later getter returns
// a placeholder without looking at its argument, and failure() reports that
// first failure.
//
// A conversion's own refusal of the argument (PyFailure::refusal) names the
// parameter: a TypeError, or a count's OverflowError (u64, optional_u64: a
// negative or too large int), is re-raised as one of the same type reading
// "argument '{name}': {message}", and a UnicodeEncodeError (a str that
// cannot be written as UTF-8) as one with the same encoding, str and
// positions whose reason begins "argument '{name}': ". For a parameter that
// may hold a secret (ArgumentSpec), the UnicodeEncodeError's str is only the
// characters that cannot be written (positions 0 to their count), and its
// reason ends with where they are in the caller's text: "argument 'api_key':
// surrogates not allowed at position 14" (or "at positions 14-15"). When the
// new one cannot be made (out of memory), the failure is the error that
// stopped it. Other failures, and any exception that code of the caller's
// raised in the conversion (an __index__, __float__, __len__, __iter__ or
// __repr__), pass as they are.
//
//   ArgumentReader args(kSpec, matched);
//   std::string provider = args.text(0);
//   std::optional<std::string> endpoint = args.optional_text(3);
//   if (!args.ok()) return args.take_failure();
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/binding/argument_matcher.h"
#include "python/binding/from_python.h"

namespace qel {

class ArgumentReader {
 public:
  ArgumentReader(const ArgumentSpec& spec, const MatchedArguments& matched)
      : spec_(spec), matched_(matched) {}

  bool ok() const noexcept { return !failure_.has_value(); }
  PyFailure take_failure() { return std::move(*failure_); }

  // Was the parameter passed at all?
  bool given(std::size_t index) const { return matched_.values[index] != nullptr; }
  // The argument as passed (borrowed; null when not passed), for parameters
  // that take any Python object.
  PyObject* object(std::size_t index) const { return matched_.values[index]; }

  std::string text(std::size_t index, std::string fallback = {});
  // The text without a copy: valid for the call, while the argument lives.
  std::string_view text_view(std::size_t index, std::string_view fallback = {});
  std::optional<std::string> optional_text(std::size_t index);
  std::uint64_t u64(std::size_t index, std::uint64_t fallback = 0);
  std::optional<std::uint64_t> optional_u64(std::size_t index);
  double f64(std::size_t index, double fallback = 0.0);
  std::optional<double> optional_f64(std::size_t index);
  bool boolean(std::size_t index, bool fallback = false);
  std::vector<std::string> text_list(std::size_t index, std::vector<std::string> fallback = {});
  std::optional<std::vector<std::string>> optional_text_list(std::size_t index);
  std::vector<TextDict> text_dict_list(std::size_t index, std::vector<TextDict> fallback = {});
  std::vector<PyRef> dict_list(std::size_t index, std::vector<PyRef> fallback = {});

 private:
  // `count`: the parameter is a count (see argument_failure).
  template <class T, class Conv>
  T read(std::size_t index, T fallback, Conv conv, bool count = false);
  template <class T, class Conv>
  std::optional<T> read_optional(std::size_t index, Conv conv, bool count = false);
  void fail(std::size_t index, PyFailure failure, bool count);

  const ArgumentSpec& spec_;
  const MatchedArguments& matched_;
  std::optional<PyFailure> failure_;
};

// Wraps a conversion failure for the parameter `name` (see above); `count`
// when the parameter is a count, whose OverflowError is wrapped too, and
// `secret` when it may hold a secret.
PyFailure argument_failure(std::string_view name, PyFailure failure, bool count = false,
                           bool secret = false);

}  // namespace qel
