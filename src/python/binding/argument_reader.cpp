#include "python/binding/argument_reader.h"

namespace qel {

PyFailure argument_failure(std::string_view name, PyFailure failure) {
  PyObject* exc = failure.exception();
  if (exc != nullptr && PyErr_GivenExceptionMatches(exc, PyExc_UnicodeEncodeError))
    return without_unencodable_text(std::move(failure), "argument '" + std::string(name) + "': ");
  if (exc == nullptr || Py_TYPE(exc) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError))
    return failure;
  PyRef text = PyRef::steal(may_run_python([&] { return PyObject_Str(exc); }));
  if (!text) return PyFailure::fetch();
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (utf8 == nullptr) return PyFailure::fetch();
  std::string message = "argument '";
  message += name;
  message += "': ";
  message.append(utf8, static_cast<std::size_t>(size));
  PyFailure wrapped = PyFailure::type_error(message);
  if (Py_TYPE(wrapped.exception()) == reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
    // PyException_SetCause steals the reference it is given.
    PyObject* cause = PyException_GetCause(exc);
    if (cause != nullptr)
      may_run_python([&] { PyException_SetCause(wrapped.exception(), cause); });
  }
  return wrapped;
}

void ArgumentReader::fail(std::size_t index, PyFailure failure) {
  failure_.emplace(argument_failure(spec_.names[index], std::move(failure)));
}

template <class T, class Conv>
T ArgumentReader::read(std::size_t index, T fallback, Conv conv) {
  PyObject* arg = matched_.values[index];
  if (!ok() || arg == nullptr) return fallback;
  Fallible<T> converted = conv(arg);
  if (!converted.ok()) {
    fail(index, std::move(converted).failure());
    return fallback;
  }
  return std::move(converted).value();
}

template <class T, class Conv>
std::optional<T> ArgumentReader::read_optional(std::size_t index, Conv conv) {
  PyObject* arg = matched_.values[index];
  if (!ok() || arg == nullptr || arg == Py_None) return std::nullopt;
  Fallible<T> converted = conv(arg);
  if (!converted.ok()) {
    fail(index, std::move(converted).failure());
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
  return read(index, fallback, u64_from_python);
}

std::optional<std::uint64_t> ArgumentReader::optional_u64(std::size_t index) {
  return read_optional<std::uint64_t>(index, u64_from_python);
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
