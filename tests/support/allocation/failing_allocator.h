#pragma once
// Allocation failures on request, for tests that check what code does when
// memory runs out part way through. Linking qel_failing_allocator replaces
// every form of operator new and delete but the aligned ones: they allocate
// with the C library's malloc and free with free. It also reaches the
// kernel's table blocks (TableMemory, which maps or aligns its own memory)
// and, when a test asks for it, the C library's malloc family itself, which
// OpenSSL, ICU and libcurl allocate with. The allocation chosen below throws
// std::bad_alloc (or, for the nothrow forms, returns null; a malloc returns
// null with errno ENOMEM) instead.
#include "core/kernel/spare_block.h"  // QEL_ADDRESS_SANITIZER

namespace qel::testing {

// The allocations a requested failure counts and may strike: operator new
// and the kernel's table blocks always, the C library's malloc family
// (malloc, calloc, realloc, aligned_alloc, posix_memalign, memalign) with
// `with_c_library`.
enum class Reach { cxx, with_c_library };

// Whether `Reach::with_c_library` reaches the C library's malloc: not in a
// sanitizer build, whose runtime owns malloc and cannot be replaced; there
// it counts what `Reach::cxx` counts.
inline constexpr bool kFailsCLibraryAllocations = !QEL_ADDRESS_SANITIZER;

// Makes the allocation on this thread that follows `succeeding` successful
// ones fail, once; a negative number cancels a failure not yet reached.
void fail_allocation_after(long succeeding, Reach reach = Reach::cxx) noexcept;

// True while a failure asked for on this thread has not happened yet.
bool allocation_failure_pending() noexcept;

// How many kernel table blocks this thread has asked for, failed or made.
long table_blocks_asked() noexcept;

// Fails the allocation after `succeeding` successful ones for the lifetime of
// the scope; a failure not reached when the scope ends is cancelled.
class AllocationFailureScope {
 public:
  explicit AllocationFailureScope(long succeeding, Reach reach = Reach::cxx) noexcept {
    fail_allocation_after(succeeding, reach);
  }
  ~AllocationFailureScope() { fail_allocation_after(-1); }
  AllocationFailureScope(const AllocationFailureScope&) = delete;
  AllocationFailureScope& operator=(const AllocationFailureScope&) = delete;
};

}  // namespace qel::testing
