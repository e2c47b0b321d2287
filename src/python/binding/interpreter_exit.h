#pragma once
// Threads that the interpreter ends as it exits. Once it has begun to
// finalize, the interpreter lets no thread but its own take the interpreter
// lock back: Python 3.12 and 3.13 end such a thread (a daemon thread waking
// from a wait) with pthread_exit, whose unwind runs through every frame of
// the thread as an exception of type abi::__forced_unwind; later versions
// block the thread for good inside the call instead. Either way the thread
// can never run Python again, nor touch what the interpreter owns, and the
// unwind may not be ended by a handler (the C library aborts the process
// when one returns without rethrowing it). A frame of ours that meets it
// therefore stops the thread where it is, as later versions do, and the
// process ends the thread as it exits.
#include <cxxabi.h>

#include "python/binding/python_compat.h"

namespace qel {

// Blocks the calling thread until the process ends. Called only where a
// forced unwind has been caught: the thread goes no further.
[[noreturn]] void outlive_interpreter() noexcept;

// Gives the calling thread the interpreter lock back (PyEval_RestoreThread).
// A thread that the interpreter ends instead stops here for good, before any
// frame of its caller unwinds.
void restore_thread(PyThreadState* thread) noexcept;

}  // namespace qel
