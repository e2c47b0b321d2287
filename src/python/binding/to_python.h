#pragma once
// Conversions of results into new Python objects.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/binding/py_failure.h"

namespace qel {

Fallible<PyRef> to_python(std::string_view text);
// A text known to be ASCII (identifier texts, enum names): copied without
// the UTF-8 decoder's checks.
Fallible<PyRef> ascii_to_python(std::string_view text);
Fallible<PyRef> to_python(bool value);
Fallible<PyRef> to_python(std::uint64_t value);
Fallible<PyRef> to_python(std::int64_t value);
Fallible<PyRef> to_python(double value);
Fallible<PyRef> none_to_python();
Fallible<PyRef> to_python(const std::vector<std::string>& texts);

// A str made before a call changes anything, for an ASCII result whose length
// is known ahead (an identifier: a CID, a pid, a session id), and filled with
// the result once the call has made it. A call that hands its result back
// this way allocates nothing after its change, so running out of memory
// raises MemoryError only with nothing changed.
//
//   ReadyText cid = ReadyText::make(kRecordCidTextSize);  // before the change
//   ... the change, which gives `text` ...
//   return std::move(cid).filled(text);
class ReadyText {
 public:
  ReadyText() noexcept = default;  // nothing made: filled() makes the str
  // A str of `length` characters, written later. Throws std::bad_alloc when it
  // cannot be made, as the step that prepares a change does.
  static ReadyText make(std::size_t length);

  // The str made ready, holding `text` (known to be ASCII), when `text` has
  // its length; otherwise a new str of `text` (the answer of a call that
  // changed nothing, such as a refusal's text).
  Fallible<PyRef> filled(std::string_view text) &&;

 private:
  PyRef str_;
};

template <class T>
Fallible<PyRef> to_python(const std::optional<T>& value) {
  if (!value) return none_to_python();
  return to_python(*value);
}

}  // namespace qel
