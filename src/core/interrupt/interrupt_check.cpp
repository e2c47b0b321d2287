/*
 * Keeps one process-wide check in an atomic pointer. The release store pairs with the acquire
 * load, so a thread that sees a new check also sees everything written before its installation.
 */
#include "core/interrupt/interrupt_check.h"

#include <atomic>

#include "core/interrupt/interrupted.h"

namespace qel {
namespace {

std::atomic<InterruptCheck> installed_check{nullptr};

}  // namespace

void set_interrupt_check(InterruptCheck check) noexcept {
  installed_check.store(check, std::memory_order_release);
}

bool interrupt_requested() noexcept {
  const InterruptCheck check = installed_check.load(std::memory_order_acquire);
  return check != nullptr && check();
}

void throw_if_interrupted() {
  if (interrupt_requested()) throw Interrupted();
}

}  // namespace qel
