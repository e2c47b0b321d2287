#pragma once
// The duration of a run on the monotonic clock, in whole milliseconds.
#include <chrono>
#include <cstdint>

namespace qel {

class RunStopwatch {
 public:
  RunStopwatch() : start_(std::chrono::steady_clock::now()) {}

  uint64_t elapsed_ms() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace qel
