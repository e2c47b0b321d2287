#pragma once
// A hand-driven clock for tests of code that reads a KernelClock.
#include <chrono>
#include <cstdint>

#include "core/kernel/kernel_clock.h"

namespace qel {

// A clock that moves only when told to. Each wall reading adds `wall_step`
// after it is taken, so consecutive readings can be made to differ.
class ManualClock final : public KernelClock {
 public:
  int64_t wall = 1700000000000;
  int64_t wall_step = 0;
  MonoInstant mono{};

  int64_t wall_millis() override {
    const int64_t reading = wall < 0 ? 0 : wall;
    wall += wall_step;
    return reading;
  }
  MonoInstant monotonic() override { return mono; }
  void advance_mono(std::chrono::microseconds by) { mono += by; }
};

}  // namespace qel
