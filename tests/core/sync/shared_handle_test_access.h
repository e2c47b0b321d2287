#pragma once
// Test access to the value behind a shared handle without taking its lock,
// for single-threaded tests that hand a kernel or engine straight to the
// functions they test. What a call under the lock does is tested through
// all_or_nothing.
#include "core/sync/shared_handle.h"

namespace qel {

class SharedHandleTestAccess {
 public:
  template <class T>
  static T& value(const SharedHandle<T>& handle) {
    return handle.cell().value;
  }
};

// The value of `handle`, unlocked.
template <class T>
T& unlocked(const SharedHandle<T>& handle) {
  return SharedHandleTestAccess::value(handle);
}

}  // namespace qel
