#pragma once
// Allocation failures on request, for tests that check what code does when
// memory runs out part way through. Linking qel_failing_allocator replaces
// every form of operator new and delete but the aligned ones: they allocate
// with malloc and free with free, and the allocation chosen below throws
// std::bad_alloc (or, for the nothrow forms, returns null) instead.
namespace qel::testing {

// Makes the allocation on this thread that follows `succeeding` successful
// ones fail, once; a negative number cancels a failure not yet reached.
void fail_allocation_after(long succeeding) noexcept;

// True while a failure asked for on this thread has not happened yet.
bool allocation_failure_pending() noexcept;

// Fails the allocation after `succeeding` successful ones for the lifetime of
// the scope; a failure not reached when the scope ends is cancelled.
class AllocationFailureScope {
 public:
  explicit AllocationFailureScope(long succeeding) noexcept { fail_allocation_after(succeeding); }
  ~AllocationFailureScope() { fail_allocation_after(-1); }
  AllocationFailureScope(const AllocationFailureScope&) = delete;
  AllocationFailureScope& operator=(const AllocationFailureScope&) = delete;
};

}  // namespace qel::testing
