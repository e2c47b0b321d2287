#pragma once
// A reference-counted value behind its own mutex, as each part of a Korvane
// object's engine state is held. The value is reached only through
// all_or_nothing, which locks it, runs one call with it and unlocks it, so
// no code can work on the value outside such a call.
//
// A call that ends by a failure poisons the handles it held for good: every
// later call on them is itself a panic, so half-changed state is never seen
// again. The one exception is std::bad_alloc, wherever it was thrown: each
// step of a call builds everything it needs before it changes the value and
// makes its change in steps that cannot fail (a call that only reads
// qualifies), so an allocation failure leaves the values whole, as they
// were before the step that failed; they are unlocked unpoisoned and the
// failure passes on.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/error/panic.h"

namespace qel {

namespace shared_handle_detail {

// The mutex of one handle and what it knows of its holder.
struct LockState {
  std::mutex mutex;
  // The holding thread, read only to catch a thread locking twice: a
  // thread always sees its own writes, and no other thread's value can
  // equal its id, so relaxed order suffices.
  std::atomic<std::thread::id> owner{};
  bool poisoned = false;  // guarded by mutex

  // Throws Panic when the handle is poisoned, or when this thread already
  // holds it (a re-entrant call would otherwise deadlock).
  void acquire() {
    const std::thread::id me = std::this_thread::get_id();
    if (owner.load(std::memory_order_relaxed) == me)
      throw Panic("handle is already locked by this call");
    mutex.lock();
    if (poisoned) {
      mutex.unlock();
      throw Panic("handle poisoned: an earlier call panicked while holding it");
    }
    owner.store(me, std::memory_order_relaxed);
  }

  void release(bool poison) noexcept {
    if (poison) poisoned = true;
    owner.store(std::thread::id{}, std::memory_order_relaxed);
    mutex.unlock();
  }
};

// The locks one call holds, taken in the order of their addresses (one fixed
// order for every call, so two calls locking the same handles cannot wait on
// each other) and released when the call ends: poisoned unless the call
// marked its own clean end first. A panic taking a later lock poisons the
// ones already held, as any other failure under them does.
template <std::size_t N>
class HeldLocks {
 public:
  explicit HeldLocks(std::array<LockState*, N> locks) noexcept : locks_(locks) {
    if constexpr (N > 1) std::sort(locks_.begin(), locks_.end(), std::less<LockState*>());
  }
  HeldLocks(const HeldLocks&) = delete;
  HeldLocks& operator=(const HeldLocks&) = delete;
  ~HeldLocks() {
    for (std::size_t i = taken_; i-- > 0;) locks_[i]->release(poison_);
  }

  void take() {
    for (LockState* lock : locks_) {
      lock->acquire();
      ++taken_;
    }
  }
  void ended_cleanly() noexcept { poison_ = false; }

 private:
  std::array<LockState*, N> locks_;
  std::size_t taken_ = 0;
  bool poison_ = true;
};

struct HandleAccess;

}  // namespace shared_handle_detail

template <class T>
class SharedHandle {
  struct Cell {
    template <class... Args>
    explicit Cell(Args&&... args) : value(std::forward<Args>(args)...) {}
    shared_handle_detail::LockState lock;
    T value;
  };

 public:
  template <class... Args>
  static SharedHandle make(Args&&... args) {
    SharedHandle h;
    h.cell_ = std::make_shared<Cell>(std::forward<Args>(args)...);
    return h;
  }

  // Runs `call` with the value locked and returns what it returns (a value,
  // never a reference into the locked value). Throws Panic when the handle
  // is poisoned or already held by this thread.
  template <class Call>
  decltype(auto) all_or_nothing(Call&& call) const;

  long use_count() const noexcept { return cell_.use_count(); }

 private:
  friend struct shared_handle_detail::HandleAccess;
  friend class SharedHandleTestAccess;  // tests reach a value without its lock

  Cell& cell() const {
    if (cell_ == nullptr) throw Panic("handle used after it was moved from");
    return *cell_;
  }

  std::shared_ptr<Cell> cell_;
};

namespace shared_handle_detail {

struct HandleAccess {
  template <class T>
  static auto& cell(const SharedHandle<T>& handle) {
    return handle.cell();
  }
};

}  // namespace shared_handle_detail

// SharedHandle::all_or_nothing over several handles at once: locks them all
// (in the one fixed order, whatever the order given), runs `call` with their
// values in the order given, and unlocks them all, poisoned or not as one
// handle's call would leave it.
//
//   all_or_nothing([&](Kernel& k, KnowledgeGraph& g) { ... }, state.kernel, state.graph);
template <class Call, class... T>
decltype(auto) all_or_nothing(Call&& call, const SharedHandle<T>&... handles) {
  static_assert(sizeof...(T) > 0, "all_or_nothing needs a handle");
  using Result = std::invoke_result_t<Call, T&...>;
  static_assert(!std::is_reference_v<Result>,
                "a call under a lock returns a value, never a reference into the locked value");
  using shared_handle_detail::HandleAccess;
  shared_handle_detail::HeldLocks<sizeof...(T)> held({&HandleAccess::cell(handles).lock...});
  held.take();
  try {
    if constexpr (std::is_void_v<Result>) {
      std::forward<Call>(call)(HandleAccess::cell(handles).value...);
      held.ended_cleanly();
    } else {
      Result result = std::forward<Call>(call)(HandleAccess::cell(handles).value...);
      held.ended_cleanly();
      return result;
    }
  } catch (const std::bad_alloc&) {
    held.ended_cleanly();
    throw;
  }
}

template <class T>
template <class Call>
decltype(auto) SharedHandle<T>::all_or_nothing(Call&& call) const {
  return qel::all_or_nothing(std::forward<Call>(call), *this);
}

}  // namespace qel
