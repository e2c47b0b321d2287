// qel_ffi_probe: one static method per parameter conversion and a small
// handle-owning class, so the tests reach every piece of the binding
// machinery that the module's own methods do not use yet.
#include <cstdint>
#include <new>
#include <string>

#include "core/error/panic.h"
#include "core/sync/shared_handle.h"
#include "python/binding/heap_type.h"
#include "python/binding/method_glue.h"
#include "python/binding/to_python.h"

namespace qel {
namespace {

// ---- Probe: static conversion probes ---------------------------------------

constexpr ArgumentSpec kText{"Probe", "text", {"value"}, 1};
// The number after the argument names is how many of them the caller must give: 0 here, because
// the body can do without the value, and 2 of 4 in kMixed.
constexpr ArgumentSpec kOptionalText{"Probe", "optional_text", {"value"}, 0};
constexpr ArgumentSpec kTextDefault{"Probe", "text_default", {"value"}, 0};
constexpr ArgumentSpec kUnsigned{"Probe", "unsigned", {"value"}, 1};
constexpr ArgumentSpec kNumber{"Probe", "number", {"value"}, 1};
constexpr ArgumentSpec kBoolean{"Probe", "boolean", {"flag"}, 1};
constexpr ArgumentSpec kTextView{"Probe", "text_view", {"value"}, 1};
constexpr ArgumentSpec kTextList{"Probe", "text_list", {"values"}, 1};
constexpr ArgumentSpec kTextDictList{"Probe", "text_dict_list", {"items"}, 1};
constexpr ArgumentSpec kDictList{"Probe", "dict_list", {"items"}, 1};
// The order of the names is the index order that mixed_body reads by: name 0, count 1, ratio 2,
// flag 3. Indexes 2 and 3 lie past the required two, so their reads need defaults.
constexpr ArgumentSpec kMixed{"Probe", "mixed", {"name", "count", "ratio", "flag"}, 2};
constexpr ArgumentSpec kPanic{"Probe", "panic", {"message"}, 1};

// The value bodies share this shape. A failed read is kept inside the reader and still yields some
// value, so ok() has to be asked before the value is used.
Fallible<PyRef> text_body(PyObject*, ArgumentReader& args) {
  std::string value = args.text(0);
  if (!args.ok()) return args.take_failure();
  return to_python(std::string_view(value));
}

// The view owns no bytes, so it is turned into a new Python object before the body returns and
// nothing holds on to it.
Fallible<PyRef> text_view_body(PyObject*, ArgumentReader& args) {
  std::string_view value = args.text_view(0);
  if (!args.ok()) return args.take_failure();
  return to_python(value);
}

// The optional goes to to_python whole, so an absent value reaches the result as absence and is
// not replaced by a default as in text_default_body.
Fallible<PyRef> optional_text_body(PyObject*, ArgumentReader& args) {
  std::optional<std::string> value = args.optional_text(0);
  if (!args.ok()) return args.take_failure();
  return to_python(value);
}

Fallible<PyRef> text_default_body(PyObject*, ArgumentReader& args) {
  std::string value = args.text(0, "default");
  if (!args.ok()) return args.take_failure();
  return to_python(std::string_view(value));
}

Fallible<PyRef> unsigned_body(PyObject*, ArgumentReader& args) {
  std::uint64_t value = args.u64(0);
  if (!args.ok()) return args.take_failure();
  return to_python(value);
}

Fallible<PyRef> number_body(PyObject*, ArgumentReader& args) {
  double value = args.f64(0);
  if (!args.ok()) return args.take_failure();
  return to_python(value);
}

Fallible<PyRef> boolean_body(PyObject*, ArgumentReader& args) {
  bool value = args.boolean(0);
  if (!args.ok()) return args.take_failure();
  return to_python(value);
}

Fallible<PyRef> text_list_body(PyObject*, ArgumentReader& args) {
  std::vector<std::string> values = args.text_list(0);
  if (!args.ok()) return args.take_failure();
  return to_python(values);
}

// Returns the dicts as lists of [key, value] pairs, showing the order read.
Fallible<PyRef> text_dict_list_body(PyObject*, ArgumentReader& args) {
  std::vector<TextDict> items = args.text_dict_list(0);
  if (!args.ok()) return args.take_failure();
  // PyList_New gives a new reference, which steal takes over without adding one. Null means that
  // Python has an error set, which fetch picks up.
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return PyFailure::fetch();
  for (const TextDict& dict : items) {
    // One dict becomes one flat list, key then value: a dict read as b=1, a=2 gives ["b", "1",
    // "a", "2"].
    std::vector<std::string> flat;
    for (const auto& [k, v] : dict) {
      flat.push_back(k);
      flat.push_back(v);
    }
    Fallible<PyRef> item = to_python(flat);
    if (!item.ok()) return std::move(item).failure();
    // PyList_Append takes a reference of its own, so item keeps the one it owns and must still
    // give it up at the end of the round.
    if (PyList_Append(list.get(), item.value().get()) < 0) return PyFailure::fetch();
  }
  return list;
}

// Returns the number of dicts read.
Fallible<PyRef> dict_list_body(PyObject*, ArgumentReader& args) {
  std::vector<PyRef> items = args.dict_list(0);
  if (!args.ok()) return args.take_failure();
  // size_t need not be the same type as std::uint64_t on every platform; the cast settles which
  // to_python conversion is chosen.
  return to_python(static_cast<std::uint64_t>(items.size()));
}

// name: text, count: unsigned, ratio: float (default 0.5), flag: bool
// (default False); returns a tuple of what was read.
Fallible<PyRef> mixed_body(PyObject*, ArgumentReader& args) {
  // Four reads run before the single ok() check, which works because a failed read does not leave
  // the body. A call with ("a", 3) reads "a", 3, 0.5 and false.
  std::string name = args.text(0);
  std::uint64_t count = args.u64(1);
  double ratio = args.f64(2, 0.5);
  bool flag = args.boolean(3, false);
  if (!args.ok()) return args.take_failure();
  // "s#" takes a pointer and a length, so a NUL inside the name does not cut it short; the length
  // must be a Py_ssize_t. "K" expects unsigned long long, hence the cast. "O" adds its own
  // reference to the borrowed Py_True or Py_False.
  PyRef tuple = PyRef::steal(Py_BuildValue("(s#KdO)", name.data(), static_cast<Py_ssize_t>(name.size()),
                                           static_cast<unsigned long long>(count), ratio,
                                           flag ? Py_True : Py_False));
  if (!tuple) return PyFailure::fetch();
  return tuple;
}

// The body catches nothing itself: the Panic leaves through fastcall_method, so this reaches that
// wrapper's exception path. A bad message argument comes back as an ordinary failure before the
// throw.
Fallible<PyRef> panic_body(PyObject*, ArgumentReader& args) {
  std::string message = args.text(0);
  if (!args.ok()) return args.take_failure();
  throw Panic(message);
}

// Takes the same way out through noargs_method, with an empty message, to reach the case where
// there is no text to report.
Fallible<PyRef> panic_without_text_body(PyObject*) { throw Panic(""); }

// Throws a standard exception that is not a Panic, without having to run out of memory.
Fallible<PyRef> bad_alloc_body(PyObject*) { throw std::bad_alloc(); }

// How many threads wait for a borrow to be given back.
Fallible<PyRef> borrow_waiters_body(PyObject*) {
  // The count belongs to BorrowList as a whole, not to one Vault, and other threads may change it
  // as soon as it has been read.
  return to_python(static_cast<std::int64_t>(BorrowList::waiters));
}

// ---- Vault: an object holding one handle -----------------------------------

struct Vault {
  // The initializer runs for each new Vault, so two vaults do not share a counter and both start
  // at 0.
  SharedHandle<std::int64_t> counter = SharedHandle<std::int64_t>::make(0);
};

// Declared ahead to break a cycle: vault_type needs this table, the table needs the bodies, and
// the bodies need vault_type.
extern PyMethodDef vault_methods[];

// The size and the deallocator must name the same payload type that vault_new_body stores, or
// objects would be allocated and destroyed as different types.
LazyType vault_type{ClassSpec{"builtins.Vault", nullptr, sizeof(PyInstance<Vault>), vault_methods,
                              nullptr, nullptr, nullptr, nullptr, &dealloc_instance<Vault>}};

// init_probe_module has already built vault_type through get_or_fail before Python can call this,
// so get() comes after a successful build.
Fallible<PyRef> vault_new_body(PyObject*) { return create_instance(vault_type.get(), Vault{}); }

// A shared borrow is enough although the number changes, because the change goes through the
// handle and not through the Vault itself. The new number is copied out, so the Python object is
// made after the handle's closure has ended.
Fallible<PyRef> vault_bump_body(PyObject* self) {
  auto me = borrow_shared<Vault>(self, vault_type);
  if (!me.ok()) return std::move(me).failure();
  const std::int64_t now =
      me->counter.all_or_nothing([](std::int64_t& counter) { return ++counter; });
  return to_python(now);
}

// Writes before it throws, so the failure comes with a change half made. The next bump on a fresh
// vault shows what became of it: 0 if the -1 stayed, 1 if it was undone.
Fallible<PyRef> vault_poison_body(PyObject* self) {
  auto me = borrow_shared<Vault>(self, vault_type);
  if (!me.ok()) return std::move(me).failure();
  me->counter.all_or_nothing([](std::int64_t& counter) {
    counter = -1;
    throw Panic("failed while holding the counter");
  });
  return none_to_python();
}

// The callback is arbitrary Python code and may come back into the same Vault, so the call is
// wrapped in may_run_python. Its result is a new reference, or null with the error set.
Fallible<PyRef> call(PyObject* callback) {
  PyRef result = PyRef::steal(may_run_python([&] { return PyObject_CallNoArgs(callback); }));
  if (!result) return PyFailure::fetch();
  return result;
}

constexpr ArgumentSpec kCallShared{"Vault", "call_shared", {"callback"}, 1};
constexpr ArgumentSpec kCallExclusive{"Vault", "call_exclusive", {"callback"}, 1};

// Call `callback()` while `self` is borrowed, to show re-entrant borrows.
Fallible<PyRef> vault_call_shared_body(PyObject* self, ArgumentReader& args) {
  // The borrow lives in a local variable, so it ends after call() has returned; dropping the
  // variable would let the callback run with nothing borrowed.
  auto me = borrow_shared<Vault>(self, vault_type);
  if (!me.ok()) return std::move(me).failure();
  return call(args.object(0));
}

// Differs from the shared form in the borrow alone: a callback that calls bump() on the same
// object asks for a shared borrow while this exclusive one is held.
Fallible<PyRef> vault_call_exclusive_body(PyObject* self, ArgumentReader& args) {
  auto me = borrow_exclusive<Vault>(self, vault_type);
  if (!me.ok()) return std::move(me).failure();
  return call(args.object(0));
}

// METH_STATIC makes Python pass no instance, which is why the Probe bodies leave their first
// parameter unnamed. The fast-call flags must match the signature behind fastcall_method, since
// as_cfunction hides it from the compiler.
constexpr int kFastStatic = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// Python reads the text before the "--" line as the method's signature. The null entry ends the
// table and must stay last.
PyMethodDef vault_methods[] = {
    {"bump", noargs_method<vault_bump_body>, METH_NOARGS, "bump($self)\n--\n\n"},
    {"poison", noargs_method<vault_poison_body>, METH_NOARGS, "poison($self)\n--\n\n"},
    {"call_shared", as_cfunction(fastcall_method<kCallShared, vault_call_shared_body>), kFast,
     "call_shared($self, callback)\n--\n\n"},
    {"call_exclusive", as_cfunction(fastcall_method<kCallExclusive, vault_call_exclusive_body>),
     kFast, "call_exclusive($self, callback)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The specification and the body are paired by hand in each entry, and the name is written here
// and in the specification, so all three have to be changed together.
PyMethodDef probe_methods[] = {
    {"text", as_cfunction(fastcall_method<kText, text_body>), kFastStatic, nullptr},
    {"optional_text", as_cfunction(fastcall_method<kOptionalText, optional_text_body>), kFastStatic,
     nullptr},
    {"text_default", as_cfunction(fastcall_method<kTextDefault, text_default_body>), kFastStatic,
     nullptr},
    {"text_view", as_cfunction(fastcall_method<kTextView, text_view_body>), kFastStatic, nullptr},
    {"unsigned", as_cfunction(fastcall_method<kUnsigned, unsigned_body>), kFastStatic, nullptr},
    {"number", as_cfunction(fastcall_method<kNumber, number_body>), kFastStatic, nullptr},
    {"boolean", as_cfunction(fastcall_method<kBoolean, boolean_body>), kFastStatic, nullptr},
    {"text_list", as_cfunction(fastcall_method<kTextList, text_list_body>), kFastStatic, nullptr},
    {"text_dict_list", as_cfunction(fastcall_method<kTextDictList, text_dict_list_body>),
     kFastStatic, nullptr},
    {"dict_list", as_cfunction(fastcall_method<kDictList, dict_list_body>), kFastStatic, nullptr},
    {"mixed", as_cfunction(fastcall_method<kMixed, mixed_body>), kFastStatic, nullptr},
    {"panic", as_cfunction(fastcall_method<kPanic, panic_body>), kFastStatic, nullptr},
    {"panic_without_text", noargs_method<panic_without_text_body>, METH_NOARGS | METH_STATIC,
     nullptr},
    {"bad_alloc", noargs_method<bad_alloc_body>, METH_NOARGS | METH_STATIC, nullptr},
    {"vault", noargs_method<vault_new_body>, METH_NOARGS | METH_STATIC, nullptr},
    {"borrow_waiters", noargs_method<borrow_waiters_body>, METH_NOARGS | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Probe has static methods alone and so no state; the empty struct still gives PyInstance and
// dealloc_instance a payload type to work with.
struct Nothing {};

LazyType probe_type{ClassSpec{"builtins.Probe", nullptr, sizeof(PyInstance<Nothing>), probe_methods,
                              nullptr, nullptr, nullptr, nullptr, &dealloc_instance<Nothing>}};

// The size of -1 tells Python that the module keeps its state in globals, here the two LazyType
// objects. The method table is null because the functions hang on the two types.
PyModuleDef probe_module_def = {
    PyModuleDef_HEAD_INIT, "qel_ffi_probe", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

Fallible<PyRef> init_probe_module() {
  PyRef module = PyRef::steal(PyModule_Create(&probe_module_def));
  if (!module) return PyFailure::fetch();
  for (LazyType* type : {&probe_type, &vault_type}) {
    Fallible<PyTypeObject*> t = type->get_or_fail();
    if (!t.ok()) return std::move(t).failure();
    // PyModule_AddObjectRef does not take over the caller's reference, so nothing has to be given
    // back on failure. A negative result means a Python error is set.
    if (may_run_python([&] {
          return PyModule_AddObjectRef(module.get(), type->class_name(),
                                       reinterpret_cast<PyObject*>(t.value()));
        }) < 0)
      return PyFailure::fetch();
  }
  return module;
}

}  // namespace
}  // namespace qel

// Python finds this function by the name PyInit_ plus the module name, so it must change together
// with probe_module_def. The barrier stands outermost because a C++ exception must not run into
// the interpreter's C code.
PyMODINIT_FUNC PyInit_qel_ffi_probe() {
  return qel::ffi_barrier([] { return qel::init_probe_module(); });
}
