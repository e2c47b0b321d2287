#pragma once
// Borrowing the value of a Python object for the length of one call. An
// object's borrow flag counts its shared borrows (-1 for one exclusive
// borrow); every borrow in progress also sits in one list for the process,
// which says which thread holds it. The interpreter lock protects both.
//
// A borrow that conflicts with one already held fails at once ("Already
// borrowed", "Already mutably borrowed") when the calling thread holds any
// borrow itself, of this object or of another: it may have re-entered its
// own object, whose borrow would never end while it waited, or the thread
// it would wait for may be waiting for it. A thread that holds no borrow
// waits instead, with the interpreter lock released, until the borrow it
// met has been given back (another thread can hold one while the calling
// thread runs when a call runs Python code: a signal handler that lets go
// of the lock, an argument's own methods). So a waiting thread holds
// nothing that another could wait for, and no two threads ever wait for
// each other. Once the interpreter finalizes, a conflict fails at once too:
// the thread holding the borrow can never run again (interpreter_exit.h). In
// a child made by fork, the borrows of the threads that did not survive the
// fork are given back as the child starts.
//
// A borrow is taken where it lives and never moves: it is linked into the
// list once, as it is taken, and unlinked once, as it ends. Taking a borrow
// that nothing conflicts with, and giving back one that no thread waits
// for, run inline; waiting and failing run out of line.
#include <optional>
#include <thread>
#include <utility>

#include "python/binding/py_failure.h"

namespace qel {

// The thread that holds a borrow. A borrow ends before its thread does (the
// call that took it ends first), so no borrow in the list names a thread
// that has ended, save in a child made by fork until it has started.
using BorrowerId = std::thread::id;

struct BorrowFlag {
  Py_ssize_t count = 0;  // shared borrows, or -1 for the exclusive one
};

class Borrow;

// The borrows in progress, newest first, and the number of threads waiting
// for one to be given back.
struct BorrowList {
  static inline Borrow* head = nullptr;
  static inline int waiters = 0;

  static void link(Borrow& b) noexcept;
  static void unlink(Borrow& b) noexcept;
  // Whether thread `by` holds any borrow.
  static bool holds_any(BorrowerId by) noexcept;
  // Wakes the threads waiting for a borrow to be given back.
  static void wake_waiters() noexcept;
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

  // Holds `flag` (whose count the caller has taken) for thread `by`.
  void hold(BorrowFlag& flag, BorrowerId by) noexcept {
    flag_ = &flag;
    by_ = by;
    BorrowList::link(*this);
  }
  void refuse(PyFailure failure) noexcept { failure_.emplace(std::move(failure)); }
  // Unlinks a held borrow: the flag it held, or null when it was refused.
  BorrowFlag* end() noexcept {
    if (flag_ != nullptr) BorrowList::unlink(*this);
    return flag_;
  }
  // Says that a flag has just become free of borrows.
  static void given_back() noexcept {
    if (BorrowList::waiters != 0) [[unlikely]] BorrowList::wake_waiters();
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
  // Borrows `flag` shared for the calling thread; refused when it is held
  // exclusively and the thread holds a borrow, or when a wait for the
  // exclusive borrow to end ends by a signal handler's exception.
  explicit SharedBorrow(BorrowFlag& flag) {
    const BorrowerId me = std::this_thread::get_id();
    if (flag.count == -1 && !wait_to_share(flag, me)) [[unlikely]] return;
    ++flag.count;
    hold(flag, me);
  }
  explicit SharedBorrow(PyFailure refused) noexcept : Borrow(std::move(refused)) {}
  ~SharedBorrow() {
    BorrowFlag* flag = end();
    if (flag != nullptr && --flag->count == 0) given_back();
  }

 private:
  // Waits until no exclusive borrow holds `flag`; false, with the borrow
  // refused, when the calling thread holds a borrow or the wait was
  // interrupted.
  bool wait_to_share(BorrowFlag& flag, BorrowerId me);
};

class ExclusiveBorrow : public Borrow {
 public:
  // Borrows `flag` exclusively for the calling thread; refused when it is
  // held and the thread holds a borrow, or when a wait for the borrows of
  // `flag` to end ends by a signal handler's exception.
  explicit ExclusiveBorrow(BorrowFlag& flag) {
    const BorrowerId me = std::this_thread::get_id();
    if (flag.count != 0 && !wait_to_own(flag, me)) [[unlikely]] return;
    flag.count = -1;
    hold(flag, me);
  }
  explicit ExclusiveBorrow(PyFailure refused) noexcept : Borrow(std::move(refused)) {}
  ~ExclusiveBorrow() {
    BorrowFlag* flag = end();
    if (flag == nullptr) return;
    flag->count = 0;
    given_back();
  }

 private:
  // Waits until no borrow holds `flag`; false, with the borrow refused, when
  // the calling thread holds a borrow or the wait was interrupted.
  bool wait_to_own(BorrowFlag& flag, BorrowerId me);
};

}  // namespace qel
