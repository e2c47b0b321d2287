#include "python/binding/interpreter_exit.h"

#include <unistd.h>

namespace qel {

void outlive_interpreter() noexcept {
  for (;;) pause();  // a signal's handler returns here, and the thread waits again
}

void restore_thread(PyThreadState* thread) noexcept {
  try {
    PyEval_RestoreThread(thread);
  } catch (const abi::__forced_unwind&) {
    outlive_interpreter();
  }
}

}  // namespace qel
