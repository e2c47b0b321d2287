#pragma once
// Threads that the interpreter ends as it exits. Once it has begun to
// finalize, the interpreter lets no thread but its own take the interpreter
// lock back: Python 3.12 and 3.13 end such a thread (a daemon thread waking
// from a wait) with pthread_exit, whose unwind runs through every frame of
// the thread as an exception of type abi::__forced_unwind; later versions
// block the thread for good inside the call instead. Either way the thread
// can never run Python again, nor touch what the interpreter owns, and the
// unwind may not be ended by a handler (the C library aborts the process
// when one returns without rethrowing it).
//
// The unwind starts only where the thread asks for the lock back: inside a
// call into CPython that runs Python code (which may give the lock up at any
// moment) or that takes the lock back itself. Every such call of the module
// goes through may_run_python, which stops the thread right there, as later
// versions do, before the unwind reaches any frame of ours: none of our
// destructors runs without the lock (a reference released, a borrow given
// back), no noexcept frame ends the process, and the process ends the
// thread as it exits. tests/python/test_python_call_sites.py checks the
// sources for calls into CPython made anywhere else.
#include <cxxabi.h>

#include <utility>

#include "python/binding/python_compat.h"

namespace qel {

// Blocks the calling thread until the process ends. Called only where a
// forced unwind has been caught: the thread goes no further.
[[noreturn]] void outlive_interpreter() noexcept;

// Runs `call`, one call into CPython that may run Python code or take the
// interpreter lock back, and hands back what it returns. A thread that the
// interpreter ends inside it stops here for good. `call` holds that one call
// and nothing of its own to destroy, so the unwind meets no frame but this.
//
//   PyRef text = PyRef::steal(may_run_python([&] { return PyObject_Str(obj); }));
// Always inline: most calls are a reference released, whose decrement stays
// as cheap as a bare Py_XDECREF.
template <class Call>
[[gnu::always_inline]] inline decltype(auto) may_run_python(Call&& call) noexcept {
  try {
    return std::forward<Call>(call)();
  } catch (const abi::__forced_unwind&) {
    outlive_interpreter();
  }
}

// Lets go of a reference (null allowed): the object's finalizer may run.
inline void release_reference(PyObject* obj) noexcept {
  may_run_python([obj] { Py_XDECREF(obj); });
}

// Runs the handlers of signals that arrived since the last check, and on
// Python 3.12 and 3.13 a garbage collection that is due; non-zero when a
// handler raised.
inline int check_signals() noexcept {
  return may_run_python([] { return PyErr_CheckSignals(); });
}

// Gives the calling thread the interpreter lock back (PyEval_RestoreThread).
// A thread that the interpreter ends instead stops here for good, before any
// frame of its caller unwinds.
inline void restore_thread(PyThreadState* thread) noexcept {
  may_run_python([thread] { PyEval_RestoreThread(thread); });
}

// Whether the interpreter has begun to finalize: from then on no thread but
// the finalizing one runs again, so what another thread holds is never given
// back.
inline bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

}  // namespace qel
