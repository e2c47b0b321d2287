#include "python/binding/borrow.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "python/binding/interpreter_exit.h"

namespace qel {
namespace {

// Everything here changes under the interpreter lock, or in a child made by
// fork before it runs anything else.

// ---- waiting for a borrow to be given back ---------------------------------

struct Releases {
  std::mutex mutex;
  std::condition_variable given_back;
  std::uint64_t count = 0;  // under `mutex`
};
// Never destroyed: as the process exits, a daemon thread may still be in a
// wait on it, or give a borrow back, after static objects are destroyed.
Releases& g_releases = *new Releases;

// Waits, with the interpreter lock released, until any borrow is given back
// or 100 ms have passed; then runs the pending signal handlers (Python runs
// them on its main thread only), so that Ctrl-C ends a wait that would not
// end. A handler's exception is the failure. A thread that the interpreter
// ends as it exits stops for good as it asks for the lock back
// (interpreter_exit.h): it holds no borrow, so no thread waits for it, and it
// stays counted among the waiters, which costs a given-back borrow only a
// needless wake.
std::optional<PyFailure> wait_for_a_release() {
  std::uint64_t seen;
  {
    std::lock_guard lock(g_releases.mutex);
    seen = g_releases.count;
  }
  ++BorrowList::waiters;
  PyThreadState* thread = PyEval_SaveThread();
  {
    std::unique_lock lock(g_releases.mutex);
    g_releases.given_back.wait_for(lock, std::chrono::milliseconds(100),
                                   [&] { return g_releases.count != seen; });
  }
  restore_thread(thread);
  --BorrowList::waiters;
  if (check_signals() != 0) return PyFailure::fetch();
  return std::nullopt;
}

}  // namespace

// ---- the borrows in progress -----------------------------------------------

bool BorrowList::holds_any(BorrowerId by) noexcept {
  for (const Borrow* b = head; b != nullptr; b = b->next_)
    if (b->by_ == by) return true;
  return false;
}

void BorrowList::wake_waiters() noexcept {
  {
    std::lock_guard lock(g_releases.mutex);
    ++g_releases.count;
  }
  g_releases.given_back.notify_all();
}

// In a child made by fork, only the thread that forked goes on: the borrows
// of every other thread are given back, before a new thread could reuse the
// stacks they sit on (or the id of a thread that ended).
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
  std::construct_at(&g_releases.mutex);
  std::construct_at(&g_releases.given_back);
  waiters = 0;
}

namespace {
[[maybe_unused]] const int g_fork_handler =
    pthread_atfork(nullptr, nullptr, &BorrowList::after_fork_in_child);
}  // namespace

// A thread that holds a borrow never waits (borrow.h): what it holds is
// listed with its id, so the list says so, and a conflict is refused at once.
// So is every conflict once the interpreter finalizes: the borrow met is
// another thread's, which can never run again to give it back.
// The thread's borrows cannot change while it waits: a signal handler run in
// the wait gives back every borrow it takes before it returns.

bool SharedBorrow::wait_to_share(BorrowFlag& flag, BorrowerId me) {
  if (BorrowList::holds_any(me) || interpreter_finalizing()) {
    refuse(PyFailure::runtime_error("Already mutably borrowed"));
    return false;
  }
  while (flag.count == -1) {
    if (std::optional<PyFailure> failure = wait_for_a_release()) {
      refuse(std::move(*failure));
      return false;
    }
  }
  return true;
}

bool ExclusiveBorrow::wait_to_own(BorrowFlag& flag, BorrowerId me) {
  if (BorrowList::holds_any(me) || interpreter_finalizing()) {
    refuse(PyFailure::runtime_error("Already borrowed"));
    return false;
  }
  while (flag.count != 0) {
    if (std::optional<PyFailure> failure = wait_for_a_release()) {
      refuse(std::move(*failure));
      return false;
    }
  }
  return true;
}

}  // namespace qel
