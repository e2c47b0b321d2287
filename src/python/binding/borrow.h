#pragma once
// Borrowing the value of a Python object for the length of one call. An
// object's borrow state counts its shared borrows (-1 for one exclusive
// borrow) and knows which threads hold them; the interpreter lock protects it.
//
// A call that borrows an object its own thread has already borrowed in a way
// that conflicts fails at once ("Already borrowed", "Already mutably
// borrowed"): it re-entered its object, and waiting would never end. A
// conflict with a borrow that another thread holds (which can happen when a
// call runs Python code, a signal handler, that lets go of the interpreter
// lock) waits, with the lock released, until that thread's call has given
// the borrow back. In a child made by fork, a borrow held by a thread that
// did not survive the fork blocks nothing.
#include <cstdint>
#include <utility>

#include "python/binding/py_failure.h"

namespace qel {

class SharedBorrow;

// A thread that borrows, numbered from 1 in the order threads first borrow.
using BorrowerId = std::uint64_t;

struct BorrowFlag {
  Py_ssize_t count = 0;           // shared borrows, or -1 for the exclusive one
  BorrowerId exclusive_by = 0;    // the exclusive borrow's thread
  SharedBorrow* shared = nullptr; // the shared borrows, linked through themselves
};

class SharedBorrow {
 public:
  static Fallible<SharedBorrow> acquire(BorrowFlag& flag);
  SharedBorrow(SharedBorrow&& other) noexcept;
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  SharedBorrow& operator=(SharedBorrow&&) = delete;
  ~SharedBorrow();

 private:
  friend struct BorrowList;
  SharedBorrow(BorrowFlag* flag, BorrowerId by) noexcept;

  BorrowFlag* flag_;
  BorrowerId by_;
  SharedBorrow* prev_ = nullptr;
  SharedBorrow* next_ = nullptr;
};

class ExclusiveBorrow {
 public:
  static Fallible<ExclusiveBorrow> acquire(BorrowFlag& flag);
  ExclusiveBorrow(ExclusiveBorrow&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(ExclusiveBorrow&&) = delete;
  ~ExclusiveBorrow();

 private:
  explicit ExclusiveBorrow(BorrowFlag* flag) noexcept : flag_(flag) {}
  BorrowFlag* flag_;
};

}  // namespace qel
