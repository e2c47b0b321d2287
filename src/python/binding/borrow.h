#pragma once
// Borrowing the value of a Python object for the length of one call. An
// object's borrow flag counts its shared borrows (-1 for one exclusive
// borrow) and the threads queued for it; every borrow in progress also sits
// in one list for the process, which says which thread holds it, and every
// wait for a borrow in one queue for the process, oldest first. The
// interpreter lock protects all three.
//
// A thread that holds no borrow and meets a conflicting one waits its turn,
// with the interpreter lock released (another thread can hold a borrow
// while the calling thread runs when a call runs Python code: a signal
// handler that lets go of the lock, an argument's own methods). So does one
// that meets threads already queued for the object, even when its borrow
// would not conflict with the borrows held: waiters are served in the order
// they came. The borrow is not left for whichever thread takes the lock
// first: the thread that gives back the last conflicting borrow serves the
// waiters at the front of the queue itself, one exclusive borrow or every
// shared one up to the next exclusive, counting them in the flag on their
// behalf, and wakes them; a thread that gave a borrow back and comes again
// queues behind them. A waiter that gives up (a signal handler raised, as
// Ctrl-C does) leaves the queue and passes its turn on, giving back the
// borrow if it was served meanwhile.
//
// A thread that holds a borrow, or waits for one (a signal handler or a
// finalizer run in its wait calls the module), never waits: it takes a
// borrow that conflicts with none held at once, ahead of any queue, and a
// conflicting one fails at once ("Already borrowed", "Already mutably
// borrowed"). It may have re-entered its own object, whose borrow would
// never end while it waited, or the threads it would wait for may be
// waiting for it. So a waiting thread waits only for holders, which never
// wait, and for the waiters ahead of it in the same queue: no circle of
// waits can form.
//
// Once the interpreter finalizes, no thread but the finalizing one runs
// again (interpreter_exit.h): the waits of the others are dropped, with the
// borrows served to them and not yet taken, and a conflict with a borrow
// that is still held fails at once. In a child made by fork, the borrows and
// the waits of the threads that did not survive the fork are dropped as the
// child starts.
//
// A borrow is taken where it lives and never moves: it is linked into the
// list once, as it is taken, and unlinked once, as it ends. Taking a borrow
// that nothing conflicts with or waits for, and giving back one that no
// thread waits for, run inline; waiting, serving the queue and failing run
// out of line.
#include <optional>
#include <thread>
#include <utility>

#include "python/binding/py_failure.h"

namespace qel {

// The thread that holds a borrow. A borrow ends before its thread does (the
// call that took it ends first), so no borrow in the list names a thread
// that has ended, save in a child made by fork until it has started.
using BorrowerId = std::thread::id;

// The state of an object's borrows. A flag with threads queued is held by a
// borrow that the front one conflicts with (the queue is served as soon as
// it does not), so its count is not 0.
struct BorrowFlag {
  Py_ssize_t count = 0;   // shared borrows, or -1 for the exclusive one
  Py_ssize_t queued = 0;  // threads queued for a borrow and not yet served
};

class Borrow;

// The borrows in progress, newest first, and the number of threads waiting
// for one (queued, or served and not yet running).
struct BorrowList {
  static inline Borrow* head = nullptr;
  static inline int waiters = 0;

  static void link(Borrow& b) noexcept;
  static void unlink(Borrow& b) noexcept;
  // Whether thread `by` holds any borrow or waits for one.
  static bool holds_or_waits(BorrowerId by) noexcept;
  // Serves the threads queued for `flag` whose turn has come, after a
  // borrow of it was given back.
  static void serve_queue(BorrowFlag& flag) noexcept;
  static void after_fork_in_child() noexcept;
};

// One borrow of a call, taken in place: held from its construction to its
// end, or refused, and then holding the failure that refused it.
class Borrow {
 public:
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;

  bool held() const noexcept { return flag_ != nullptr; }
  // The failure of a refused borrow.
  PyFailure&& failure() && noexcept { return std::move(*failure_); }

 protected:
  Borrow() noexcept = default;
  // A borrow refused before it was tried.
  explicit Borrow(PyFailure failure) noexcept : failure_(std::move(failure)) {}
  ~Borrow() = default;

  // Holds `flag` (whose count counts this borrow already) for thread `by`.
  void hold(BorrowFlag& flag, BorrowerId by) noexcept {
    flag_ = &flag;
    by_ = by;
    BorrowList::link(*this);
  }
  void refuse(PyFailure failure) noexcept { failure_.emplace(std::move(failure)); }
  // Takes `flag` for thread `by` when the borrow conflicts with one held or
  // threads are queued for it: at once, waiting its turn, or refused
  // (borrow.h).
  void take_in_turn(BorrowFlag& flag, bool exclusive, BorrowerId by);
  // Unlinks a held borrow: the flag it held, or null when it was refused.
  BorrowFlag* end() noexcept {
    if (flag_ != nullptr) BorrowList::unlink(*this);
    return flag_;
  }

 private:
  friend struct BorrowList;
  BorrowFlag* flag_ = nullptr;
  BorrowerId by_ = {};
  Borrow* prev_ = nullptr;
  Borrow* next_ = nullptr;
  std::optional<PyFailure> failure_;
};

// A borrow made on a call's stack is linked here and unlinked by its own
// destructor, which GCC cannot see when it warns of a dangling pointer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
inline void BorrowList::link(Borrow& b) noexcept {
  b.next_ = head;
  if (head != nullptr) head->prev_ = &b;
  head = &b;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

inline void BorrowList::unlink(Borrow& b) noexcept {
  if (b.prev_ != nullptr) b.prev_->next_ = b.next_;
  else head = b.next_;
  if (b.next_ != nullptr) b.next_->prev_ = b.prev_;
}

class SharedBorrow : public Borrow {
 public:
  // Borrows `flag` shared for the calling thread; queues behind the threads
  // waiting for it. Refused when it is held exclusively and the thread holds
  // a borrow or waits for one or the interpreter finalizes, or when the wait
  // ends by a signal handler's exception.
  explicit SharedBorrow(BorrowFlag& flag) {
    const BorrowerId me = std::this_thread::get_id();
    if (flag.count == -1 || flag.queued != 0) [[unlikely]] {
      take_in_turn(flag, false, me);
      return;
    }
    ++flag.count;
    hold(flag, me);
  }
  explicit SharedBorrow(PyFailure refused) noexcept : Borrow(std::move(refused)) {}
  ~SharedBorrow() {
    BorrowFlag* flag = end();
    if (flag != nullptr && --flag->count == 0 && flag->queued != 0) [[unlikely]]
      BorrowList::serve_queue(*flag);
  }
};

class ExclusiveBorrow : public Borrow {
 public:
  // Borrows `flag` exclusively for the calling thread; queues behind the
  // threads waiting for it (none waits for a flag whose count is 0).
  // Refused when it is held and the thread holds a borrow or waits for one
  // or the interpreter finalizes, or when the wait ends by a signal
  // handler's exception.
  explicit ExclusiveBorrow(BorrowFlag& flag) {
    const BorrowerId me = std::this_thread::get_id();
    if (flag.count != 0) [[unlikely]] {
      take_in_turn(flag, true, me);
      return;
    }
    flag.count = -1;
    hold(flag, me);
  }
  explicit ExclusiveBorrow(PyFailure refused) noexcept : Borrow(std::move(refused)) {}
  ~ExclusiveBorrow() {
    BorrowFlag* flag = end();
    if (flag == nullptr) return;
    flag->count = 0;
    if (flag->queued != 0) [[unlikely]] BorrowList::serve_queue(*flag);
  }
};

}  // namespace qel
