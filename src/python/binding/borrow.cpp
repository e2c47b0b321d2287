#include "python/binding/borrow.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "core/sync/never_destroyed.h"
#include "python/binding/interpreter_exit.h"

namespace qel {
namespace {

// Everything here changes under the interpreter lock, or in a child made by
// fork before it runs anything else.

// ---- the queue of waits ----------------------------------------------------

// A thread's wait for a borrow of `flag`, on the waiting thread's stack: in
// the queue from the moment it is queued until the thread takes the borrow
// served to it or gives up. The waits for one flag are its queue, in the
// order they came.
struct BorrowWait {
  BorrowFlag* flag;
  BorrowerId by;
  bool exclusive;
  // Set as the borrow is served to the thread, its count already in the
  // flag's; written under the interpreter lock and `g_wakes.mutex` both, so
  // the thread reads it under either.
  bool served = false;
  BorrowWait* prev = nullptr;
  BorrowWait* next = nullptr;
};

// The waits in progress, oldest first.
struct Waits {
  BorrowWait* first = nullptr;
  BorrowWait* last = nullptr;
};
Waits g_waits;

// The waiting threads sleep on this, until a borrow is served to them.
struct Wakes {
  std::mutex mutex;
  std::condition_variable served;
};
// Never destroyed: as the process exits, a daemon thread may still be in a
// wait on it, or give a borrow back, after static objects are destroyed.
// Made in place, so that loading the module allocates nothing for it.
NeverDestroyed<Wakes> g_wakes_storage;
Wakes& g_wakes = g_wakes_storage.value;

bool conflicts(const BorrowFlag& flag, bool exclusive) noexcept {
  return exclusive ? flag.count != 0 : flag.count == -1;
}

// Counts a borrow in `flag`'s count, and takes it out again.
void count_in(BorrowFlag& flag, bool exclusive) noexcept {
  flag.count = exclusive ? -1 : flag.count + 1;
}
void count_out(BorrowFlag& flag, bool exclusive) noexcept {
  flag.count = exclusive ? 0 : flag.count - 1;
}

// A wait made on a thread's stack is queued here and leaves by its own
// thread's hand, which GCC cannot see when it warns of a dangling pointer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
void queue(BorrowWait& wait) noexcept {
  wait.prev = g_waits.last;
  if (g_waits.last != nullptr) g_waits.last->next = &wait;
  else g_waits.first = &wait;
  g_waits.last = &wait;
  ++wait.flag->queued;
  ++BorrowList::waiters;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Takes `wait` out of the queue, served or not.
void unqueue(BorrowWait& wait) noexcept {
  if (wait.prev != nullptr) wait.prev->next = wait.next;
  else g_waits.first = wait.next;
  if (wait.next != nullptr) wait.next->prev = wait.prev;
  else g_waits.last = wait.prev;
  if (!wait.served) --wait.flag->queued;
  --BorrowList::waiters;
}

// Serves the waits for `flag` at the front of its queue that conflict with
// no borrow held: one exclusive borrow, or every shared one up to the next
// exclusive. Whether any was served; the caller wakes them.
bool serve_front(BorrowFlag& flag) noexcept {
  bool any = false;
  std::lock_guard lock(g_wakes.mutex);
  for (BorrowWait* w = g_waits.first; w != nullptr && flag.queued != 0; w = w->next) {
    if (w->flag != &flag || w->served) continue;
    if (conflicts(flag, w->exclusive)) break;
    count_in(flag, w->exclusive);
    --flag.queued;
    w->served = any = true;
    if (w->exclusive) break;
  }
  return any;
}

// Drops the waits of every thread but `kept`, which never run again (the
// interpreter finalizes, or a child made by fork starts), taking what was
// served to them out of the flags' counts; then serves the queues of the
// waits that `kept` may still have. Their threads may still sleep on
// `g_wakes`, but no longer read the queue.
void drop_waits_but(BorrowerId kept) noexcept {
  for (BorrowWait* w = g_waits.first; w != nullptr;) {
    BorrowWait* next = w->next;
    if (w->by != kept) {
      if (w->served) count_out(*w->flag, w->exclusive);
      unqueue(*w);
    }
    w = next;
  }
  for (BorrowWait* w = g_waits.first; w != nullptr; w = w->next) serve_front(*w->flag);
}

// Waits in the queue, with the interpreter lock released, until the borrow
// is served to the calling thread, then takes the wait out of the queue (the
// flag's count counts the borrow then). Every 100 ms runs the pending signal
// handlers (Python runs them on its main thread only), so that Ctrl-C ends
// a wait that would not end: a handler's exception is the failure, and the
// wait leaves the queue then, passing its turn on. A thread that the
// interpreter ends as it exits stops for good as it asks for the lock back
// (interpreter_exit.h), its wait still queued: the interpreter finalizes
// then, and the first borrow that meets the queue drops it.
std::optional<PyFailure> wait_in_turn(BorrowFlag& flag, bool exclusive, BorrowerId me) {
  BorrowWait wait{&flag, me, exclusive};
  queue(wait);
  while (!wait.served) {
    PyThreadState* thread = PyEval_SaveThread();
    {
      std::unique_lock lock(g_wakes.mutex);
      g_wakes.served.wait_for(lock, std::chrono::milliseconds(100), [&] { return wait.served; });
    }
    restore_thread(thread);
    if (!wait.served && check_signals() != 0) {
      PyFailure failure = PyFailure::fetch();
      // A borrow served while a handler ran goes to the next in turn.
      const bool served = wait.served;
      unqueue(wait);
      if (served) count_out(flag, exclusive);
      BorrowList::serve_queue(flag);
      return failure;
    }
  }
  unqueue(wait);
  return std::nullopt;
}

}  // namespace

// ---- the borrows in progress -----------------------------------------------

bool BorrowList::holds_or_waits(BorrowerId by) noexcept {
  for (const Borrow* b = head; b != nullptr; b = b->next_)
    if (b->by_ == by) return true;
  for (const BorrowWait* w = g_waits.first; w != nullptr; w = w->next)
    if (w->by == by) return true;
  return false;
}

void BorrowList::serve_queue(BorrowFlag& flag) noexcept {
  // Once the interpreter finalizes, the waiting threads never run again.
  if (interpreter_finalizing()) return drop_waits_but(std::this_thread::get_id());
  if (serve_front(flag)) g_wakes.served.notify_all();
}

// In a child made by fork, only the thread that forked goes on: the borrows
// and the waits of every other thread are dropped, before a new thread could
// reuse the stacks they sit on (or the id of a thread that ended). The
// forking thread may itself be in a wait, when a signal handler run in it
// forked.
void BorrowList::after_fork_in_child() noexcept {
  const BorrowerId forking = std::this_thread::get_id();
  for (Borrow* b = head; b != nullptr;) {
    Borrow* next = b->next_;
    if (b->by_ != forking) {
      BorrowFlag& flag = *b->flag_;
      if (flag.count == -1) flag.count = 0;
      else --flag.count;
      unlink(*b);
    }
    b = next;
  }
  // The threads that waited are gone; one may have held the mutex.
  std::construct_at(&g_wakes.mutex);
  std::construct_at(&g_wakes.served);
  drop_waits_but(forking);
}

namespace {
[[maybe_unused]] const int g_fork_handler =
    pthread_atfork(nullptr, nullptr, &BorrowList::after_fork_in_child);
}  // namespace

// A thread that holds a borrow or waits for one never waits (borrow.h): what
// it holds and its wait are listed with its id, so the lists say so. Nor
// does a thread once the interpreter finalizes: the borrow met is another
// thread's, which can never run again to give it back. Either takes a borrow
// that conflicts with none held, ahead of the queue, and is refused one that
// does. The thread's borrows cannot change while it waits: a signal handler
// run in the wait gives back every borrow it takes before it returns.
void Borrow::take_in_turn(BorrowFlag& flag, bool exclusive, BorrowerId by) {
  const bool finalizing = interpreter_finalizing();
  if (finalizing) drop_waits_but(by);
  const bool may_wait = !finalizing && !BorrowList::holds_or_waits(by);
  if (!conflicts(flag, exclusive) && (flag.queued == 0 || !may_wait)) {
    count_in(flag, exclusive);
  } else if (!may_wait) {
    refuse(PyFailure::runtime_error(exclusive ? "Already borrowed" : "Already mutably borrowed"));
    return;
  } else if (std::optional<PyFailure> failure = wait_in_turn(flag, exclusive, by)) {
    refuse(std::move(*failure));
    return;
  }
  hold(flag, by);
}

}  // namespace qel
