#pragma once
// Borrowing the value of a Python object for the length of one call. The
// per-object flag is 0 when free, a positive count of shared borrows, or -1
// for one exclusive borrow; the interpreter lock protects it. A conflict can
// only come from a call that re-enters the same object.
#include <utility>

#include "python/binding/py_failure.h"

namespace qel {

using BorrowFlag = Py_ssize_t;

class SharedBorrow {
 public:
  static Fallible<SharedBorrow> acquire(BorrowFlag& flag);
  SharedBorrow(SharedBorrow&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  SharedBorrow& operator=(SharedBorrow&&) = delete;
  ~SharedBorrow() {
    if (flag_ != nullptr) --*flag_;
  }

 private:
  explicit SharedBorrow(BorrowFlag* flag) noexcept : flag_(flag) {}
  BorrowFlag* flag_;
};

class ExclusiveBorrow {
 public:
  static Fallible<ExclusiveBorrow> acquire(BorrowFlag& flag);
  ExclusiveBorrow(ExclusiveBorrow&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(ExclusiveBorrow&&) = delete;
  ~ExclusiveBorrow() {
    if (flag_ != nullptr) *flag_ = 0;
  }

 private:
  explicit ExclusiveBorrow(BorrowFlag* flag) noexcept : flag_(flag) {}
  BorrowFlag* flag_;
};

}  // namespace qel
