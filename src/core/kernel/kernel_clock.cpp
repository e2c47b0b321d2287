/*
 * Reads the system and steady clocks and turns their readings into plain counts, milliseconds for
 * wall time and microseconds for durations.
 */
#include "core/kernel/kernel_clock.h"

namespace qel {

int64_t now_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch)
      .count();
}

uint64_t elapsed_micros(MonoInstant start, MonoInstant now) {
  // A negative difference would wrap to a huge count in the unsigned result.
  if (now <= start) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(now - start)
          .count());
}

int64_t SystemClock::wall_millis() { return now_millis(); }

MonoInstant SystemClock::monotonic() { return std::chrono::steady_clock::now(); }

}  // namespace qel
