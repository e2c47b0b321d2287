#include "python/binding/borrow.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/sync/thread_owned.h"

namespace qel {
namespace {

// Everything here changes under the interpreter lock, or in a child made by
// fork before it runs anything else.

BorrowerId g_next_borrower = 1;

// A thread's borrower id, kept in a POSIX key rather than in thread-local
// storage, which the C library would allocate on the thread's first call
// (ending the process when memory is out). The C library holds the values of
// its first 32 keys without allocating.
struct BorrowerTag;
void keep_nothing(void*) noexcept {}
using ThreadBorrower = ThreadPointer<BorrowerTag, &keep_nothing>;

BorrowerId current_borrower() noexcept {
  if (void* held = ThreadBorrower::get()) return reinterpret_cast<BorrowerId>(held);
  const BorrowerId id = g_next_borrower++;
  // Should the key not hold it (no memory past the first keys), this call
  // borrows under the id alone and the thread's next call takes a new one.
  (void)ThreadBorrower::set(reinterpret_cast<void*>(id));
  return id;
}

// ---- waiting for a borrow to be given back ---------------------------------

struct Releases {
  std::mutex mutex;
  std::condition_variable given_back;
  std::uint64_t count = 0;  // under `mutex`
  int waiters = 0;          // under the interpreter lock
};
Releases g_releases;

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

// ---- the borrows in progress -----------------------------------------------

struct BorrowList {
  static inline Borrow* head = nullptr;

  static void link(Borrow& b) noexcept {
    b.prev_ = nullptr;
    b.next_ = head;
    if (head != nullptr) head->prev_ = &b;
    head = &b;
  }
  static void unlink(Borrow& b) noexcept {
    if (b.prev_ != nullptr) b.prev_->next_ = b.next_;
    else head = b.next_;
    if (b.next_ != nullptr) b.next_->prev_ = b.prev_;
  }
  // Whether thread `by` holds a shared borrow of `flag`.
  static bool shares(const BorrowFlag& flag, BorrowerId by) noexcept {
    if (flag.count <= 0) return false;
    for (const Borrow* b = head; b != nullptr; b = b->next_)
      if (b->flag_ == &flag && b->by_ == by) return true;
    return false;
  }
  // In a child made by fork, only the thread that forked goes on: the
  // borrows of every other thread are given back, before a new thread could
  // reuse the stacks they sit on.
  static void after_fork_in_child() noexcept {
    const auto forking = reinterpret_cast<BorrowerId>(ThreadBorrower::get());
    for (Borrow* b = head; b != nullptr;) {
      Borrow* next = b->next_;
      if (b->by_ != forking) {
        BorrowFlag& flag = *b->flag_;
        if (flag.count == -1) flag = BorrowFlag{};
        else --flag.count;
        unlink(*b);
      }
      b = next;
    }
    // The threads that waited are gone; one may have held the mutex.
    std::construct_at(&g_releases.mutex);
    std::construct_at(&g_releases.given_back);
    g_releases.waiters = 0;
  }
};

namespace {
[[maybe_unused]] const int g_fork_handler =
    pthread_atfork(nullptr, nullptr, &BorrowList::after_fork_in_child);
}  // namespace

Borrow::Borrow(BorrowFlag* flag, BorrowerId by) noexcept : flag_(flag), by_(by) {
  BorrowList::link(*this);
}

Borrow::Borrow(Borrow&& other) noexcept
    : flag_(std::exchange(other.flag_, nullptr)), by_(other.by_), prev_(other.prev_),
      next_(other.next_) {
  if (flag_ == nullptr) return;
  if (prev_ != nullptr) prev_->next_ = this;
  else BorrowList::head = this;
  if (next_ != nullptr) next_->prev_ = this;
}

BorrowFlag* Borrow::unlink() noexcept {
  if (flag_ != nullptr) BorrowList::unlink(*this);
  return std::exchange(flag_, nullptr);
}

SharedBorrow::~SharedBorrow() {
  BorrowFlag* flag = unlink();
  if (flag != nullptr && --flag->count == 0) announce_release();
}

Fallible<SharedBorrow> SharedBorrow::acquire(BorrowFlag& flag) {
  const BorrowerId me = current_borrower();
  while (flag.count == -1) {
    if (flag.exclusive_by == me) return PyFailure::runtime_error("Already mutably borrowed");
    if (std::optional<PyFailure> failure = wait_for_a_release()) return std::move(*failure);
  }
  ++flag.count;
  return SharedBorrow(&flag, me);
}

ExclusiveBorrow::~ExclusiveBorrow() {
  BorrowFlag* flag = unlink();
  if (flag == nullptr) return;
  *flag = BorrowFlag{};
  announce_release();
}

Fallible<ExclusiveBorrow> ExclusiveBorrow::acquire(BorrowFlag& flag) {
  const BorrowerId me = current_borrower();
  while (flag.count != 0) {
    const bool mine = flag.count == -1 ? flag.exclusive_by == me : BorrowList::shares(flag, me);
    if (mine) return PyFailure::runtime_error("Already borrowed");
    if (std::optional<PyFailure> failure = wait_for_a_release()) return std::move(*failure);
  }
  flag.count = -1;
  flag.exclusive_by = me;
  return ExclusiveBorrow(&flag, me);
}

}  // namespace qel
