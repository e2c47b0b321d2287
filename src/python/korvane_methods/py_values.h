#pragma once
// Building Python dicts, lists and tuples from converted values. Every item
// is converted first; the first failed conversion is the result.
//
//   return make_dict({{"name", to_python(std::string_view(info.name))},
//                     {"packet_count", to_python(info.packet_count)}});
#include <cstddef>
#include <vector>

#include "python/binding/py_failure.h"

namespace qel {

class Cid;

// The identifier's text form, without an intermediate std::string.
Fallible<PyRef> cid_to_python(const Cid& cid);

struct DictItem {
  const char* key;
  Fallible<PyRef> value;
};

Fallible<PyRef> make_dict(std::vector<DictItem> items);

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
