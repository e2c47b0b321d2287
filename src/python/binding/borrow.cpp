#include "python/binding/borrow.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace qel {
namespace {

// ---- which thread borrows, and which threads a fork left behind ------------
// All of these change under the interpreter lock, or in a child made by fork
// before it runs anything else.

BorrowerId g_next_borrower = 1;
thread_local BorrowerId t_borrower = 0;
// After a fork, the threads numbered below the floor are gone from the
// child, except the one that forked; threads numbered later were made in
// the child. (A thread that ended by itself holds no borrow.)
BorrowerId g_fork_floor = 0;
BorrowerId g_fork_survivor = 0;

BorrowerId current_borrower() noexcept {
  if (t_borrower == 0) t_borrower = g_next_borrower++;
  return t_borrower;
}

bool survived_forks(BorrowerId id) noexcept { return id >= g_fork_floor || id == g_fork_survivor; }

// ---- waiting for a borrow to be given back ---------------------------------

struct Releases {
  std::mutex mutex;
  std::condition_variable given_back;
  std::uint64_t count = 0;  // under `mutex`
  int waiters = 0;          // under the interpreter lock
};
Releases g_releases;

void after_fork_in_child() noexcept {
  g_fork_floor = g_next_borrower;
  g_fork_survivor = t_borrower;
  // Threads that waited are gone; one may have held the mutex at the fork.
  std::construct_at(&g_releases.mutex);
  std::construct_at(&g_releases.given_back);
  g_releases.waiters = 0;
}

[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, &after_fork_in_child);

void announce_release() noexcept {
  if (g_releases.waiters == 0) return;
  {
    std::lock_guard lock(g_releases.mutex);
    ++g_releases.count;
  }
  g_releases.given_back.notify_all();
}

// Waits, with the interpreter lock released, until any borrow is given back
// or 100 ms have passed; then runs the pending signal handlers (Python runs
// them on its main thread only), so that Ctrl-C ends a wait that would not
// end. A handler's exception is the failure.
std::optional<PyFailure> wait_for_a_release() {
  std::uint64_t seen;
  {
    std::lock_guard lock(g_releases.mutex);
    seen = g_releases.count;
  }
  ++g_releases.waiters;
  PyThreadState* thread = PyEval_SaveThread();
  {
    std::unique_lock lock(g_releases.mutex);
    g_releases.given_back.wait_for(lock, std::chrono::milliseconds(100),
                                   [&] { return g_releases.count != seen; });
  }
  PyEval_RestoreThread(thread);
  --g_releases.waiters;
  if (PyErr_CheckSignals() != 0) return PyFailure::fetch();
  return std::nullopt;
}

}  // namespace

// ---- the shared borrows of one object --------------------------------------

struct BorrowList {
  static void link(SharedBorrow& b) noexcept {
    b.next_ = b.flag_->shared;
    if (b.next_ != nullptr) b.next_->prev_ = &b;
    b.flag_->shared = &b;
  }
  static void unlink(SharedBorrow& b) noexcept {
    if (b.prev_ != nullptr) b.prev_->next_ = b.next_;
    else b.flag_->shared = b.next_;
    if (b.next_ != nullptr) b.next_->prev_ = b.prev_;
  }
  static bool held_by(const BorrowFlag& flag, BorrowerId id) noexcept {
    for (const SharedBorrow* b = flag.shared; b != nullptr; b = b->next_)
      if (b->by_ == id) return true;
    return false;
  }
  // Drops the borrows of threads that a fork left behind: they will never
  // give them back.
  static void forget_lost(BorrowFlag& flag) noexcept {
    if (g_fork_floor == 0) return;
    if (flag.count == -1) {
      if (!survived_forks(flag.exclusive_by)) flag = BorrowFlag{};
      return;
    }
    for (SharedBorrow* b = flag.shared; b != nullptr;) {
      SharedBorrow* next = b->next_;
      if (!survived_forks(b->by_)) {
        unlink(*b);
        --flag.count;
      }
      b = next;
    }
  }
};

SharedBorrow::SharedBorrow(BorrowFlag* flag, BorrowerId by) noexcept : flag_(flag), by_(by) {
  BorrowList::link(*this);
}

SharedBorrow::SharedBorrow(SharedBorrow&& other) noexcept
    : flag_(std::exchange(other.flag_, nullptr)), by_(other.by_), prev_(other.prev_),
      next_(other.next_) {
  if (flag_ == nullptr) return;
  if (prev_ != nullptr) prev_->next_ = this;
  else flag_->shared = this;
  if (next_ != nullptr) next_->prev_ = this;
}

SharedBorrow::~SharedBorrow() {
  if (flag_ == nullptr) return;
  BorrowList::unlink(*this);
  if (--flag_->count == 0) announce_release();
}

Fallible<SharedBorrow> SharedBorrow::acquire(BorrowFlag& flag) {
  const BorrowerId me = current_borrower();
  for (;;) {
    BorrowList::forget_lost(flag);
    if (flag.count != -1) break;
    if (flag.exclusive_by == me) return PyFailure::runtime_error("Already mutably borrowed");
    if (std::optional<PyFailure> failure = wait_for_a_release()) return std::move(*failure);
  }
  ++flag.count;
  return SharedBorrow(&flag, me);
}

ExclusiveBorrow::~ExclusiveBorrow() {
  if (flag_ == nullptr) return;
  flag_->count = 0;
  flag_->exclusive_by = 0;
  announce_release();
}

Fallible<ExclusiveBorrow> ExclusiveBorrow::acquire(BorrowFlag& flag) {
  const BorrowerId me = current_borrower();
  for (;;) {
    BorrowList::forget_lost(flag);
    if (flag.count == 0) break;
    const bool mine = flag.count == -1 ? flag.exclusive_by == me : BorrowList::held_by(flag, me);
    if (mine) return PyFailure::runtime_error("Already borrowed");
    if (std::optional<PyFailure> failure = wait_for_a_release()) return std::move(*failure);
  }
  flag.count = -1;
  flag.exclusive_by = me;
  return ExclusiveBorrow(&flag);
}

}  // namespace qel
