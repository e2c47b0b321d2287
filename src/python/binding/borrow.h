#pragma once
// Borrowing the value of a Python object for the length of one call. An
// object's borrow flag counts its shared borrows (-1 for one exclusive
// borrow); every borrow in progress also sits in one list for the process,
// which says which thread holds it. The interpreter lock protects both.
//
// A call that borrows an object its own thread has already borrowed in a way
// that conflicts fails at once ("Already borrowed", "Already mutably
// borrowed"): it re-entered its object, and waiting would never end. A
// conflict with a borrow that another thread holds (which can happen when a
// call runs Python code, a signal handler, that lets go of the interpreter
// lock) waits, with the lock released, until that thread's call has given
// the borrow back. In a child made by fork, the borrows of the threads that
// did not survive the fork are given back as the child starts.
#include <cstdint>

#include "python/binding/py_failure.h"

namespace qel {

// A thread that borrows, numbered from 1 in the order threads first borrow.
using BorrowerId = std::uint64_t;

struct BorrowFlag {
  Py_ssize_t count = 0;         // shared borrows, or -1 for the exclusive one
  BorrowerId exclusive_by = 0;  // the thread of the exclusive borrow
};

// One borrow in progress, linked into the process's list while it lasts.
class Borrow {
 public:
  Borrow(Borrow&& other) noexcept;
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  Borrow& operator=(Borrow&&) = delete;

 protected:
  Borrow(BorrowFlag* flag, BorrowerId by) noexcept;
  // Unlinks the borrow; the flag it held, or null when it was moved from.
  BorrowFlag* unlink() noexcept;

 private:
  friend struct BorrowList;
  BorrowFlag* flag_;
  BorrowerId by_;
  Borrow* prev_ = nullptr;
  Borrow* next_ = nullptr;
};

class SharedBorrow : public Borrow {
 public:
  static Fallible<SharedBorrow> acquire(BorrowFlag& flag);
  SharedBorrow(SharedBorrow&&) noexcept = default;
  ~SharedBorrow();

 private:
  using Borrow::Borrow;
};

class ExclusiveBorrow : public Borrow {
 public:
  static Fallible<ExclusiveBorrow> acquire(BorrowFlag& flag);
  ExclusiveBorrow(ExclusiveBorrow&&) noexcept = default;
  ~ExclusiveBorrow();

 private:
  using Borrow::Borrow;
};

}  // namespace qel
