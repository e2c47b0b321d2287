// The qel_ffi extension module: single-phase initialisation that adds the
// four classes and refuses a second interpreter. The first interpreter whose
// import succeeds keeps the module for the life of the process; an import
// that is refused (by CPython or here) leaves no interpreter recorded.
#include <cstdint>
#include <new>

#include "core/error/panic.h"
#include "python/binding/ffi_barrier.h"
#include "python/binding/python_signal_check.h"
#include "python/module_classes.h"

namespace qel {
namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "qel_ffi", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

constexpr std::int64_t kNoInterpreter = -1;
std::int64_t initialised_interpreter = kNoInterpreter;
PyObject* module_object = nullptr;  // kept for later initialisations

// Appends `name` to the module's __all__ (creating it when missing) and sets
// the class as the module attribute `name`.
Fallible<PyRef> add_class(PyObject* module, LazyType& type) {
  Fallible<PyTypeObject*> created = type.get_or_fail();
  if (!created.ok()) return std::move(created).failure();
  const char* name = type.class_name();

  PyRef all =
      PyRef::steal(may_run_python([&] { return PyObject_GetAttrString(module, "__all__"); }));
  if (!all) {
    if (!clear_error_if(PyExc_AttributeError)) return PyFailure::fetch();
    all = PyRef::steal(PyList_New(0));
    if (!all) return PyFailure::fetch();
    if (may_run_python([&] { return PyObject_SetAttrString(module, "__all__", all.get()); }) < 0)
      return PyFailure::fetch();
  }
  PyRef text = PyRef::steal(PyUnicode_FromString(name));
  if (!text || !PyList_Check(all.get()) || PyList_Append(all.get(), text.get()) < 0) {
    may_run_python([] { PyErr_Clear(); });
    throw Panic("could not append to __all__");
  }
  if (may_run_python([&] {
        return PyObject_SetAttrString(module, name, reinterpret_cast<PyObject*>(created.value()));
      }) < 0)
    return PyFailure::fetch();
  return PyRef::borrow(Py_None);
}

// The C++ runtime keeps each thread's exception state in thread-local
// storage that the C library allocates on the thread's first exception, and
// ends the process when it has no memory for it. Throwing once here makes
// that storage (and the unwinder's first-use set-up) for the importing
// thread while memory is to be had, so its first exception under exhaustion
// reads as that exception.
void prepare_exception_state() {
  try {
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
}

Fallible<PyRef> initialise() {
  prepare_exception_state();
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  const std::int64_t id = PyInterpreterState_GetID(interpreter);
  if (id == -1) {
    if (PyErr_Occurred() != nullptr) return PyFailure::fetch();
    return PyFailure::make(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
#if PY_VERSION_HEX < 0x030D0000
  // CPython 3.12 refuses a single-phase module in an interpreter that does
  // not allow them (an isolated subinterpreter) only once this function has
  // returned. Refused here first, with CPython's own words, the import
  // records nothing, and the next interpreter's is judged as if it had not
  // been tried. From 3.13 CPython runs this function in the main interpreter
  // whichever interpreter imports, and makes that check afterwards.
  if (_PyInterpreterState_HasFeature(interpreter, Py_RTFLAGS_MULTI_INTERP_EXTENSIONS))
    return PyFailure::make(PyExc_ImportError,
                           "module qel_ffi does not support loading in subinterpreters");
#endif
  if (initialised_interpreter != kNoInterpreter && initialised_interpreter != id) {
    return PyFailure::make(PyExc_ImportError,
                           "qel_ffi does not support sub-interpreters: it can be imported in one "
                           "interpreter per process only; see "
                           "https://docs.python.org/3/c-api/init.html#sub-interpreter-support");
  }
  if (module_object != nullptr) return PyRef::borrow(module_object);

  PyRef module = PyRef::steal(PyModule_Create(&module_def));
  if (!module) return PyFailure::fetch();
  for (LazyType* type : {&korvane_type(), &agent_type(), &pipeline_type(), &pipeline_result_type()}) {
    Fallible<PyRef> added = add_class(module.get(), *type);
    if (!added.ok()) return std::move(added).failure();
  }
  install_python_signal_check();
  // Recorded only now that the module is whole: a creation that failed
  // leaves the module to the next interpreter that imports it.
  initialised_interpreter = id;
  module_object = PyRef(module).release();
  return module;
}

}  // namespace
}  // namespace qel

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_qel_ffi() {
  return qel::ffi_barrier([] { return qel::initialise(); });
}
