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
#include <cstddef>
#include <vector>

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

// What a requested failure strikes: the allocation it is asked for alone, or
// that one and every one counted after it (as when memory has run out and
// stays out).
enum class Failing { once, from_then_on };

// Makes the allocation on this thread that follows `succeeding` successful
// ones fail (and, with `from_then_on`, every later one until cancelled); a
// negative number cancels any failure asked for.
void fail_allocation_after(long succeeding, Reach reach = Reach::cxx,
                           Failing failing = Failing::once) noexcept;

// Makes every allocation of `size` bytes on this thread fail, as when the
// allocator's class of blocks of that size has run dry, until cancelled with
// fail_allocation_after(-1); allocations of other sizes succeed.
void fail_allocations_of_size(std::size_t size, Reach reach = Reach::cxx) noexcept;

// True while a failure asked for on this thread has not happened yet.
bool allocation_failure_pending() noexcept;

// How many kernel table blocks this thread has asked for, failed or made.
long table_blocks_asked() noexcept;

// Fails the allocation after `succeeding` successful ones for the lifetime of
// the scope; a failure not reached when the scope ends is cancelled.
class AllocationFailureScope {
 public:
  explicit AllocationFailureScope(long succeeding, Reach reach = Reach::cxx,
                                  Failing failing = Failing::once) noexcept {
    fail_allocation_after(succeeding, reach, failing);
  }
  ~AllocationFailureScope() { fail_allocation_after(-1); }
  AllocationFailureScope(const AllocationFailureScope&) = delete;
  AllocationFailureScope& operator=(const AllocationFailureScope&) = delete;
};

// Fails every allocation of `size` bytes for the lifetime of the scope.
class AllocationSizeFailureScope {
 public:
  explicit AllocationSizeFailureScope(std::size_t size, Reach reach = Reach::cxx) noexcept {
    fail_allocations_of_size(size, reach);
  }
  ~AllocationSizeFailureScope() { fail_allocation_after(-1); }
  AllocationSizeFailureScope(const AllocationSizeFailureScope&) = delete;
  AllocationSizeFailureScope& operator=(const AllocationSizeFailureScope&) = delete;
};

// The sizes of the allocations this thread makes while it lasts, as the
// failures above count them with `reach`: each size once, in the order first
// asked for. Nothing fails meanwhile.
class AllocationSizes {
 public:
  explicit AllocationSizes(Reach reach = Reach::cxx);
  ~AllocationSizes();
  AllocationSizes(const AllocationSizes&) = delete;
  AllocationSizes& operator=(const AllocationSizes&) = delete;

  const std::vector<std::size_t>& distinct() const { return sizes_; }

 private:
  std::vector<std::size_t> sizes_;
};

}  // namespace qel::testing
