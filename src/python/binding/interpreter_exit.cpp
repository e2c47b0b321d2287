#include "python/binding/interpreter_exit.h"

#include <unistd.h>

namespace qel {

void outlive_interpreter() noexcept {
  for (;;) pause();  // a signal's handler returns here, and the thread waits again
}

}  // namespace qel
