#pragma once
// Checks shared by the record fuzz targets.
//
// A document that reads as a record must write to a text that reads back as
// an equal record and writes to the same text again; a document that does
// not read must fail with a message and a position inside the input. Any
// breach prints what was seen and aborts, so libFuzzer keeps the input.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/json_error.h"
#include "core/schema/json_codec.h"

namespace qel::fuzz {

[[noreturn]] inline void fail(std::string_view type, std::string_view what,
                              std::string_view detail = {}) {
  std::fprintf(stderr, "%.*s: %.*s\n%.*s\n", static_cast<int>(type.size()), type.data(),
               static_cast<int>(what.size()), what.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// How a whole stored document of type T is read and written. Records use the
// generic entry points; the stored lists bring their own functions.
template <class T>
struct WholeDocument {
  using Type = T;
  static JsonResult<T> read(std::string_view text) { return from_json<T>(text); }
  static std::string write(const T& value) { return to_json(value); }
};

// A refused document: the error names a cause and points into the input.
inline void check_refusal(std::string_view type, std::string_view input,
                          const JsonError& error) {
  const auto lines = 1 + static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
  if (error.message.empty()) fail(type, "refused without a message");
  if (error.line < 1 || error.line > lines || error.column > input.size())
    fail(type, "error position outside the input", error.to_string());
}

// The record read from `input` and the one read back from its written text,
// or nothing when `input` is refused.
template <class Document>
std::optional<std::pair<typename Document::Type, typename Document::Type>> read_stable(
    std::string_view type, std::string_view input) {
  auto first = Document::read(input);
  if (!first.ok()) {
    check_refusal(type, input, first.error());
    return std::nullopt;
  }
  const std::string text = Document::write(first.value());
  auto second = Document::read(text);
  if (!second.ok()) fail(type, "written text does not read back", second.error().to_string() + "\n" + text);
  const std::string again = Document::write(second.value());
  if (again != text) fail(type, "second write differs", text + "\n" + again);
  if (!(second.value() == first.value())) fail(type, "read-back record differs", text);
  return std::pair(std::move(first).value(), std::move(second).value());
}

// One record type's checks, given the document to read.
using Exercise = void (*)(std::string_view);

// Runs the entry of `records` that the first input byte picks (modulo the
// table's size) on the rest of the input; an empty input runs nothing.
template <std::size_t N>
int run_picked(const std::array<Exercise, N>& records, const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  records[data[0] % N](text);
  return 0;
}

}  // namespace qel::fuzz
