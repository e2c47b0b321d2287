/*
 * Turns C++ results into new references, with a null from the C API becoming a fetched PyFailure.
 * ReadyText splits the work in two: make allocates the str ahead, and filled later copies the text
 * into it.
 */
#include "python/binding/to_python.h"

#include <cstring>
#include <new>

namespace qel {
namespace {

Fallible<PyRef> checked(PyObject* obj) {
  if (obj == nullptr) return PyFailure::fetch();
  return PyRef::steal(obj);
}

}  // namespace

Fallible<PyRef> to_python(std::string_view text) {
  // Null error handling means strict decoding: malformed UTF-8 fails with UnicodeDecodeError.
  return checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

Fallible<PyRef> ascii_to_python(std::string_view text) {
  // A maximum character of 127 selects the one-byte ASCII layout, so the bytes can be copied as
  // they are; a byte above 127 would corrupt the str.
  PyRef str = PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127));
  if (!str) return PyFailure::fetch();
  std::memcpy(PyUnicode_1BYTE_DATA(str.get()), text.data(), text.size());
  return str;
}

ReadyText ReadyText::make(std::size_t length) {
  ReadyText ready;
  ready.str_ = PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(length), 127));
  if (!ready.str_) {
    // The interpreter's MemoryError is let go: the failure barrier raises
    // one for the throw.
    static_cast<void>(PyFailure::fetch());
    throw std::bad_alloc();
  }
  return ready;
}

Fallible<PyRef> ReadyText::filled(std::string_view text) && {
  // A str made for 36 characters is reused for a text of 36, but a text of 20 gets a new one, as a
  // str's length is fixed here.
  if (!str_ || static_cast<std::size_t>(PyUnicode_GET_LENGTH(str_.get())) != text.size())
    return ascii_to_python(text);
  // Writing into the str is allowed only because no other code has seen it yet.
  std::memcpy(PyUnicode_1BYTE_DATA(str_.get()), text.data(), text.size());
  return std::move(str_);
}

Fallible<PyRef> to_python(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }

Fallible<PyRef> to_python(std::uint64_t value) {
  return checked(PyLong_FromUnsignedLongLong(value));
}

Fallible<PyRef> to_python(std::int64_t value) { return checked(PyLong_FromLongLong(value)); }

Fallible<PyRef> to_python(double value) { return checked(PyFloat_FromDouble(value)); }

Fallible<PyRef> none_to_python() { return PyRef::borrow(Py_None); }

Fallible<PyRef> to_python(const std::vector<std::string>& texts) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
  if (!list) return PyFailure::fetch();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Fallible<PyRef> item = to_python(std::string_view(texts[i]));
    if (!item.ok()) return std::move(item).failure();
    // PyList_SET_ITEM takes over the item's reference, hence release. On an early return the list
    // frees the items already stored and skips its null slots.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), std::move(item).value().release());
  }
  return list;
}

}  // namespace qel
