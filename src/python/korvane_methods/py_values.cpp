/*
 * Builds Python strings, dicts and tuples out of values that may each hold a failed conversion,
 * handing back the first failure in item order.
 */
#include "python/korvane_methods/py_values.h"

#include <array>
#include <string_view>
#include <utility>

#include "core/cid/cid.h"
#include "python/binding/to_python.h"

namespace qel {

Fallible<PyRef> cid_to_python(const Cid& cid, ReadyText ready) {
  std::array<char, Cid::kMaxTextSize> text;
  // The count returned by write_text becomes the length of the view, so the buffer needs no
  // terminator.
  return std::move(ready).filled(std::string_view(text.data(), cid.write_text(text.data())));
}

Fallible<PyRef> make_dict(std::vector<DictItem> items) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return PyFailure::fetch();
  for (DictItem& item : items) {
    // An early return drops the partly filled dict along with its PyRef.
    if (!item.value.ok()) return std::move(item.value).failure();
    if (may_run_python([&] {
          return PyDict_SetItemString(dict.get(), item.key, item.value.value().get());
        }) != 0)
      return PyFailure::fetch();
  }
  return dict;
}

Fallible<PyRef> presized_dict(std::size_t size) {
#if PY_VERSION_HEX < 0x030E0000
  // Used below 3.14 (0x030E0000); from there on the size is ignored and the dict grows as it
  // fills.
  PyRef dict = PyRef::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(size)));
#else
  static_cast<void>(size);
  PyRef dict = PyRef::steal(PyDict_New());
#endif
  if (!dict) return PyFailure::fetch();
  return dict;
}

Fallible<PyRef> make_tuple(std::vector<Fallible<PyRef>> items) {
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  if (!tuple) return PyFailure::fetch();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].ok()) return std::move(items[i]).failure();
    // PyTuple_SET_ITEM steals the reference, hence release(). Slots still null after an early
    // return are fine for the tuple's deallocation.
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i),
                     std::move(items[i]).value().release());
  }
  return tuple;
}

}  // namespace qel
