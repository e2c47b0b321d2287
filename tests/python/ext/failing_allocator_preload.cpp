// The failing allocator's controls under C names, for a Python test whose
// child interpreter preloads this library and calls them through ctypes:
//
//   allocator = ctypes.CDLL(None)
//   allocator.qel_fail_allocation_after(n)  # the (n+1)-th allocation from here fails
//   # or: allocator.qel_fail_allocations_from(n)  # ... and every one after it
//   ... the call ...
//   struck = allocator.qel_end_allocation_failure()
//
// Every allocation counts, the C library's malloc family's among them
// (Reach::with_c_library), on the calling thread only.
#include "support/allocation/failing_allocator.h"

extern "C" {

[[gnu::visibility("default")]] void qel_fail_allocation_after(long succeeding) noexcept {
  qel::testing::fail_allocation_after(succeeding, qel::testing::Reach::with_c_library);
}

// As above, and every allocation after that one fails too, until the
// failure is ended, as when memory has run out and stays out.
[[gnu::visibility("default")]] void qel_fail_allocations_from(long succeeding) noexcept {
  qel::testing::fail_allocation_after(succeeding, qel::testing::Reach::with_c_library,
                                      qel::testing::Failing::from_then_on);
}

// Cancels a failure not reached yet; 1 when the failure struck, 0 when it
// was still pending. Called without arguments, so that ctypes allocates
// nothing that the pending failure could strike first.
[[gnu::visibility("default")]] int qel_end_allocation_failure() noexcept {
  const bool struck = !qel::testing::allocation_failure_pending();
  qel::testing::fail_allocation_after(-1);
  return struck ? 1 : 0;
}

}  // extern "C"
