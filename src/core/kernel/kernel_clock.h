#pragma once
// The two clocks the kernel reads: the wall clock for every time stamp it
// stores (milliseconds since the Unix epoch) and a monotonic clock for the
// durations of its audit entries. Both sit behind one interface so that
// tests can drive them by hand.
#include <chrono>
#include <cstdint>

namespace qel {

using MonoInstant = std::chrono::steady_clock::time_point;

class KernelClock {
 public:
  virtual ~KernelClock() = default;

  // Milliseconds since the Unix epoch; 0 when the clock reads earlier.
  virtual int64_t wall_millis() = 0;

  // The current monotonic instant.
  virtual MonoInstant monotonic() = 0;
};

// The real clocks of the machine.
class SystemClock final : public KernelClock {
 public:
  int64_t wall_millis() override;
  MonoInstant monotonic() override;
};

// The wall clock as milliseconds since the Unix epoch: whole seconds times
// 1000 plus the milliseconds of the current second, truncated; 0 before the
// epoch.
int64_t now_millis();

// Whole microseconds from `start` to `now`, 0 when `now` lies before it.
uint64_t elapsed_micros(MonoInstant start, MonoInstant now);

}  // namespace qel
