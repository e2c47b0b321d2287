#include "python/binding/borrow.h"

namespace qel {

Fallible<SharedBorrow> SharedBorrow::acquire(BorrowFlag& flag) {
  if (flag == -1) return PyFailure::runtime_error("Already mutably borrowed");
  ++flag;
  return SharedBorrow(&flag);
}

Fallible<ExclusiveBorrow> ExclusiveBorrow::acquire(BorrowFlag& flag) {
  if (flag != 0) return PyFailure::runtime_error("Already borrowed");
  flag = -1;
  return ExclusiveBorrow(&flag);
}

}  // namespace qel
