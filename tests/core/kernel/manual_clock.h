#pragma once
// A hand-driven clock for tests of code that reads a KernelClock.
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "core/kernel/kernel_clock.h"

namespace qel {

// What a ManualClock throws when told to fail.
struct ClockFailure : std::runtime_error {
  ClockFailure() : std::runtime_error("the clock failed") {}
};

// A clock that moves only when told to. Each wall reading adds `wall_step`
// after it is taken, so consecutive readings can be made to differ. With
// `readings_before_failure` set to n, the reading after the next n of
// either clock throws ClockFailure, once.
class ManualClock final : public KernelClock {
 public:
  int64_t wall = 1700000000000;
  int64_t wall_step = 0;
  MonoInstant mono{};
  long readings_before_failure = -1;  // negative: never

  int64_t wall_millis() override {
    count_reading();
    const int64_t reading = wall < 0 ? 0 : wall;
    wall += wall_step;
    return reading;
  }
  MonoInstant monotonic() override {
    count_reading();
    return mono;
  }
  void advance_mono(std::chrono::microseconds by) { mono += by; }

 private:
  void count_reading() {
    if (readings_before_failure >= 0 && readings_before_failure-- == 0) throw ClockFailure();
  }
};

}  // namespace qel
