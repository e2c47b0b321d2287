#include "python/binding/python_signal_check.h"

#include "core/interrupt/interrupt_check.h"
#include "python/binding/interpreter_exit.h"

namespace qel {
namespace {

// Runs the handlers of signals that arrived since the last check. Python
// runs them only on its main thread, and only a thread holding the
// interpreter lock may ask; on any other thread nothing is pending.
bool python_signal_raised() noexcept {
  if (PyGILState_Check() == 0) return false;
  return check_signals() != 0;
}

}  // namespace

void install_python_signal_check() noexcept { set_interrupt_check(&python_signal_raised); }

}  // namespace qel
