#pragma once
// A reference-counted value behind its own mutex, as each part of a Korvane
// object's engine state is held. A panic (any C++ exception) that unwinds out
// of a scope holding the lock poisons the handle for good: every later lock
// is itself a panic, so half-changed state is never seen again. The one
// exception is an allocation failure out of a call made through
// Lock::all_or_nothing before the call changed anything.
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/error/panic.h"
#include "core/sync/allocation_failed_mid_change.h"

namespace qel {

template <class T>
class SharedHandle {
  struct Cell {
    template <class... Args>
    explicit Cell(Args&&... args) : value(std::forward<Args>(args)...) {}
    std::mutex mutex;
    // The holding thread, read only to catch a thread locking twice: a
    // thread always sees its own writes, and no other thread's value can
    // equal its id, so relaxed order suffices.
    std::atomic<std::thread::id> owner{};
    bool poisoned = false;  // guarded by mutex
    T value;
  };

 public:
  // Exclusive access for the lifetime of the guard.
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : cell_(std::exchange(other.cell_, nullptr)), uncaught_(other.uncaught_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (cell_ == nullptr) return;
      if (std::uncaught_exceptions() > uncaught_) cell_->poisoned = true;
      unlock();
    }

    T& operator*() const noexcept { return cell_->value; }
    T* operator->() const noexcept { return &cell_->value; }

    // Runs `call` with the value and returns what it returns, for a call
    // that builds everything it needs before it changes the value and makes
    // its changes through as_one_change (a call that only reads qualifies).
    // An allocation failure out of it, other than an
    // AllocationFailedMidChange, left the value as it was: the value is
    // unlocked unpoisoned and the failure passes on. Any other failure
    // poisons the handle as usual.
    template <class Call>
    decltype(auto) all_or_nothing(Call&& call) {
      try {
        return std::forward<Call>(call)(cell_->value);
      } catch (const AllocationFailedMidChange&) {
        throw;
      } catch (const std::bad_alloc&) {
        unlock();
        throw;
      }
    }

   private:
    friend class SharedHandle;
    explicit Lock(Cell* cell) noexcept : cell_(cell), uncaught_(std::uncaught_exceptions()) {}

    void unlock() noexcept {
      cell_->owner.store(std::thread::id{}, std::memory_order_relaxed);
      cell_->mutex.unlock();
      cell_ = nullptr;
    }

    Cell* cell_;
    int uncaught_;
  };

  template <class... Args>
  static SharedHandle make(Args&&... args) {
    SharedHandle h;
    h.cell_ = std::make_shared<Cell>(std::forward<Args>(args)...);
    return h;
  }

  // Locks the value. Throws Panic when the handle is poisoned, or when this
  // thread already holds it (a re-entrant call would otherwise deadlock).
  [[nodiscard]] Lock lock() const {
    Cell* cell = cell_.get();
    if (cell == nullptr) throw Panic("handle used after it was moved from");
    if (cell->owner.load(std::memory_order_relaxed) == std::this_thread::get_id())
      throw Panic("handle is already locked by this call");
    cell->mutex.lock();
    if (cell->poisoned) {
      cell->mutex.unlock();
      throw Panic("handle poisoned: an earlier call panicked while holding it");
    }
    cell->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return Lock(cell);
  }

  long use_count() const noexcept { return cell_.use_count(); }

 private:
  std::shared_ptr<Cell> cell_;
};

// Lock::all_or_nothing over several held locks at once: runs `call` with
// their values, in the order given. An allocation failure out of it, other
// than an AllocationFailedMidChange, unlocks every one of them unpoisoned and
// passes on; a call that changes one of the values builds everything first,
// as all_or_nothing asks.
//
//   auto kernel = state.kernel.lock();
//   auto graph = state.graph.lock();
//   all_or_nothing([&](Kernel& k, KnowledgeGraph& g) { ... }, kernel, graph);
template <class Call>
decltype(auto) all_or_nothing(Call&& call) {
  return std::forward<Call>(call)();
}

template <class Call, class Lock, class... Rest>
decltype(auto) all_or_nothing(Call&& call, Lock& lock, Rest&... rest) {
  return lock.all_or_nothing([&](auto& value) -> decltype(auto) {
    return all_or_nothing(
        [&](auto&... values) -> decltype(auto) { return call(value, values...); }, rest...);
  });
}

}  // namespace qel
