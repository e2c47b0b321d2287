#pragma once
// A call made once, as std::call_once makes it, without the C++ runtime's
// per-thread storage that std::call_once keeps its call in: the C library
// allocates that storage on a thread's first touch and ends the process when
// it has no memory for it. A call that throws leaves the flag unset, so the
// next caller makes it again.
#include <atomic>
#include <mutex>
#include <utility>

namespace qel {

class OnceFlag {
 public:
  template <class Call>
  void call_once(Call&& call) {
    if (done_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(mutex_);
    if (done_.load(std::memory_order_relaxed)) return;
    std::forward<Call>(call)();
    done_.store(true, std::memory_order_release);
  }

 private:
  std::atomic<bool> done_{false};
  std::mutex mutex_;
};

}  // namespace qel
