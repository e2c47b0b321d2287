#pragma once
// Building Python dicts, lists and tuples from converted values. Every item
// is converted first; the first failed conversion is the result.
//
//   return make_dict({{"name", to_python(std::string_view(info.name))},
//                     {"packet_count", to_python(info.packet_count)}});
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "python/binding/py_failure.h"
#include "python/binding/to_python.h"

namespace qel {

class Cid;

// The identifier's text form, without an intermediate std::string, in the
// str `ready` when it was made for it.
Fallible<PyRef> cid_to_python(const Cid& cid, ReadyText ready = {});

struct DictItem {
  const char* key;
  Fallible<PyRef> value;
};

Fallible<PyRef> make_dict(std::vector<DictItem> items);

// Fixed dict keys as str objects, made and interned on first use and kept
// for the life of the process: every dict built with them shares the
// strings and their cached hashes.
template <std::size_t N>
class DictKeys {
 public:
  explicit constexpr DictKeys(std::array<const char*, N> texts) : texts_(texts) {}

  // The key objects in the order given; null with a Python error set when
  // one could not be made.
  PyObject* const* get() {
    if (ready_) return objects_.data();
    for (std::size_t i = 0; i < N; ++i) {
      if (objects_[i] != nullptr) continue;
      objects_[i] = PyUnicode_InternFromString(texts_[i]);
      if (objects_[i] == nullptr) return nullptr;
    }
    ready_ = true;
    return objects_.data();
  }

 private:
  std::array<const char*, N> texts_;
  std::array<PyObject*, N> objects_{};
  bool ready_ = false;
};

// An empty dict with room for `size` items.
Fallible<PyRef> presized_dict(std::size_t size);

// A dict of `keys` with the values in the same order, built at its final
// size; the first failed value is the result.
template <std::size_t N>
Fallible<PyRef> make_dict(DictKeys<N>& keys, std::array<Fallible<PyRef>, N> values) {
  for (Fallible<PyRef>& value : values)
    if (!value.ok()) return std::move(value).failure();
  PyObject* const* key = keys.get();
  if (key == nullptr) return PyFailure::fetch();
  Fallible<PyRef> dict = presized_dict(N);
  if (!dict.ok()) return dict;
  for (std::size_t i = 0; i < N; ++i)
    if (may_run_python([&] {
          return PyDict_SetItem(dict.value().get(), key[i], values[i].value().get());
        }) != 0)
      return PyFailure::fetch();
  return dict;
}

// A tuple of the given values, in order.
Fallible<PyRef> make_tuple(std::vector<Fallible<PyRef>> items);

// A list of `convert(item)` for each item, built at its final length.
template <class T, class Convert>
Fallible<PyRef> make_list(const std::vector<T>& items, Convert convert) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return PyFailure::fetch();
  for (std::size_t i = 0; i < items.size(); ++i) {
    Fallible<PyRef> item = convert(items[i]);
    if (!item.ok()) return std::move(item).failure();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), std::move(item).value().release());
  }
  return list;
}

}  // namespace qel
