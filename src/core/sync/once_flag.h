#pragma once
// A call made once, as std::call_once makes it, without the C++ runtime's
// per-thread storage that std::call_once keeps its call in: the C library
// allocates that storage on a thread's first touch and ends the process when
// it has no memory for it. A call that throws leaves the flag unset, so the
// next caller makes it again. The flag is one word: callers that find the
// call in progress wait on that word (a futex), so that many flags, one in
// each of many held values, cost no more than std::once_flag.
#include <atomic>
#include <cstdint>
#include <utility>

namespace qel {

class OnceFlag {
 public:
  template <class Call>
  void call_once(Call&& call) {
    uint32_t state = state_.load(std::memory_order_acquire);
    while (state != kDone) {
      if (state == kUnset &&
          state_.compare_exchange_strong(state, kRunning, std::memory_order_acquire)) {
        try {
          std::forward<Call>(call)();
        } catch (...) {
          finish(kUnset);
          throw;
        }
        finish(kDone);
        return;
      }
      if (state == kRunning) {
        state_.wait(kRunning, std::memory_order_acquire);
        state = state_.load(std::memory_order_acquire);
      }
    }
  }

 private:
  static constexpr uint32_t kUnset = 0;
  static constexpr uint32_t kRunning = 1;
  static constexpr uint32_t kDone = 2;

  void finish(uint32_t state) noexcept {
    state_.store(state, std::memory_order_release);
    state_.notify_all();
  }

  std::atomic<uint32_t> state_{kUnset};
};

}  // namespace qel
