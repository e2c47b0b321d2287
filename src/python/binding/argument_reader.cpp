#include "python/binding/argument_reader.h"

#include <string>

namespace qel {

namespace {

// A str of the UTF-8 `text`; null with the interpreter's error set.
PyRef str_of(const std::string& text) {
  return PyRef::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

// `prefix` and then the str `text`; null with the interpreter's error set.
PyRef after_prefix(const std::string& prefix, PyObject* text) {
  PyRef head = str_of(prefix);
  if (!head) return head;
  return PyRef::steal(PyUnicode_Concat(head.get(), text));
}

// A UnicodeEncodeError with the encoding, str and positions of `exc` (of
// that exact type) and its reason after `prefix`; null with the
// interpreter's error set. For an argument that may hold a secret (`secret`)
// its str is only the characters of `exc` that cannot be written, so that no
// other character of the caller's text is kept, and its reason ends with
// where they are in the caller's text.
PyRef encode_error_after(const std::string& prefix, PyObject* exc, bool secret) {
  Py_ssize_t start = 0;
  Py_ssize_t end = 0;
  if (PyUnicodeEncodeError_GetStart(exc, &start) < 0 || PyUnicodeEncodeError_GetEnd(exc, &end) < 0)
    return PyRef();
  PyRef encoding = PyRef::steal(PyUnicodeEncodeError_GetEncoding(exc));
  if (!encoding) return encoding;
  PyRef text = PyRef::steal(PyUnicodeEncodeError_GetObject(exc));
  if (!text) return text;
  PyRef reason = PyRef::steal(PyUnicodeEncodeError_GetReason(exc));
  if (!reason) return reason;
  reason = after_prefix(prefix, reason.get());
  if (!reason) return reason;
  if (secret) {
    text = PyRef::steal(PyUnicode_Substring(text.get(), start, end));
    if (!text) return text;
    PyRef where = str_of(end - start == 1 ? " at position " + std::to_string(start)
                                          : " at positions " + std::to_string(start) + "-" +
                                                std::to_string(end - 1));
    if (!where) return where;
    reason = PyRef::steal(PyUnicode_Concat(reason.get(), where.get()));
    if (!reason) return reason;
    end -= start;
    start = 0;
  }
  return PyRef::steal(may_run_python([&] {
    return PyObject_CallFunction(PyExc_UnicodeEncodeError, "OOnnO", encoding.get(), text.get(),
                                 start, end, reason.get());
  }));
}

// An exception of `exc`'s type whose message is `prefix` and then the text
// of `exc`; null with the interpreter's error set.
PyRef error_after(const std::string& prefix, PyObject* exc) {
  PyRef text = PyRef::steal(may_run_python([&] { return PyObject_Str(exc); }));
  if (!text) return text;
  PyRef message = after_prefix(prefix, text.get());
  if (!message) return message;
  return PyRef::steal(may_run_python([&] {
    return PyObject_CallOneArg(reinterpret_cast<PyObject*>(Py_TYPE(exc)), message.get());
  }));
}

}  // namespace

PyFailure argument_failure(std::string_view name, PyFailure failure, bool count, bool secret) {
  PyObject* exc = failure.exception();
  if (exc == nullptr || !failure.refusal()) return failure;
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc));
  const bool encode_error = type == PyExc_UnicodeEncodeError;
  if (!encode_error && type != PyExc_TypeError && !(count && type == PyExc_OverflowError))
    return failure;
  std::string prefix = "argument '";
  prefix += name;
  prefix += "': ";
  PyRef wrapped =
      encode_error ? encode_error_after(prefix, exc, secret) : error_after(prefix, exc);
  if (!wrapped) return PyFailure::fetch();
  may_run_python([&] { PyErr_SetRaisedException(wrapped.release()); });
  return PyFailure::fetch_refusal();
}

void ArgumentReader::fail(std::size_t index, PyFailure failure, bool count) {
  failure_.emplace(
      argument_failure(spec_.names[index], std::move(failure), count, spec_.secret(index)));
}

template <class T, class Conv>
T ArgumentReader::read(std::size_t index, T fallback, Conv conv, bool count) {
  PyObject* arg = matched_.values[index];
  if (!ok() || arg == nullptr) return fallback;
  Fallible<T> converted = conv(arg);
  if (!converted.ok()) {
    fail(index, std::move(converted).failure(), count);
    return fallback;
  }
  return std::move(converted).value();
}

template <class T, class Conv>
std::optional<T> ArgumentReader::read_optional(std::size_t index, Conv conv, bool count) {
  PyObject* arg = matched_.values[index];
  if (!ok() || arg == nullptr || arg == Py_None) return std::nullopt;
  Fallible<T> converted = conv(arg);
  if (!converted.ok()) {
    fail(index, std::move(converted).failure(), count);
    return std::nullopt;
  }
  return std::optional<T>(std::move(converted).value());
}

std::string ArgumentReader::text(std::size_t index, std::string fallback) {
  return read(index, std::move(fallback), text_from_python);
}

std::string_view ArgumentReader::text_view(std::size_t index, std::string_view fallback) {
  return read(index, fallback, text_view_from_python);
}

std::optional<std::string> ArgumentReader::optional_text(std::size_t index) {
  return read_optional<std::string>(index, text_from_python);
}

std::uint64_t ArgumentReader::u64(std::size_t index, std::uint64_t fallback) {
  return read(index, fallback, u64_from_python, true);
}

std::optional<std::uint64_t> ArgumentReader::optional_u64(std::size_t index) {
  return read_optional<std::uint64_t>(index, u64_from_python, true);
}

double ArgumentReader::f64(std::size_t index, double fallback) {
  return read(index, fallback, f64_from_python);
}

std::optional<double> ArgumentReader::optional_f64(std::size_t index) {
  return read_optional<double>(index, f64_from_python);
}

bool ArgumentReader::boolean(std::size_t index, bool fallback) {
  return read(index, fallback, bool_from_python);
}

std::vector<std::string> ArgumentReader::text_list(std::size_t index,
                                                   std::vector<std::string> fallback) {
  return read(index, std::move(fallback), text_list_from_python);
}

std::optional<std::vector<std::string>> ArgumentReader::optional_text_list(std::size_t index) {
  return read_optional<std::vector<std::string>>(index, text_list_from_python);
}

std::vector<TextDict> ArgumentReader::text_dict_list(std::size_t index,
                                                     std::vector<TextDict> fallback) {
  return read(index, std::move(fallback), text_dict_list_from_python);
}

std::vector<PyRef> ArgumentReader::dict_list(std::size_t index, std::vector<PyRef> fallback) {
  return read(index, std::move(fallback), dict_list_from_python);
}

}  // namespace qel
