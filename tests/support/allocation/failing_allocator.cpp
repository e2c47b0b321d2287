#include "support/allocation/failing_allocator.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

using qel::testing::Reach;

// How many more allocations succeed before one fails; negative: none fails.
// Trivially destructible, so touching it never registers a destructor (nor,
// in the executable's own thread-local block, allocates).
thread_local long allocations_before_failure = -1;
thread_local Reach counted = Reach::cxx;
thread_local long table_blocks = 0;
thread_local bool keeps_failing = false;     // Failing::from_then_on
thread_local bool struck = false;            // the failure asked for has happened
thread_local bool one_size = false;          // only allocations of failing_size count
thread_local std::size_t failing_size = 0;
thread_local std::vector<std::size_t>* recorded_sizes = nullptr;  // AllocationSizes

// Keeps `size` among the recorded sizes, if they are being recorded. The
// record's own allocation is not recorded.
void record(std::size_t size) noexcept {
  std::vector<std::size_t>* const sizes = recorded_sizes;
  if (sizes == nullptr) return;
  recorded_sizes = nullptr;
  if (std::find(sizes->begin(), sizes->end(), size) == sizes->end()) sizes->push_back(size);
  recorded_sizes = sizes;
}

// Counts one allocation of `size` bytes; true when it is to fail.
bool fails_now(std::size_t size) noexcept {
  record(size);
  if (allocations_before_failure < 0 || (one_size && size != failing_size)) return false;
  if (allocations_before_failure > 0) {
    --allocations_before_failure;
    return false;
  }
  struck = true;
  if (!keeps_failing) allocations_before_failure = -1;
  return true;
}

}  // namespace

#if !QEL_ADDRESS_SANITIZER
// glibc's own allocator, under the names it exports for code that replaces
// malloc and forwards to it.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}
#define QEL_SYSTEM_MALLOC __libc_malloc
#else
#define QEL_SYSTEM_MALLOC std::malloc
#endif

namespace {

void* allocate(std::size_t size) {
  if (fails_now(size)) throw std::bad_alloc();
  if (void* memory = QEL_SYSTEM_MALLOC(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* allocate_or_null(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

namespace qel::testing {

void fail_allocation_after(long succeeding, Reach reach, Failing failing) noexcept {
  allocations_before_failure = succeeding < 0 ? -1 : succeeding;
  counted = reach;
  keeps_failing = failing == Failing::from_then_on;
  struck = false;
  one_size = false;
}

void fail_allocations_of_size(std::size_t size, Reach reach) noexcept {
  fail_allocation_after(0, reach, Failing::from_then_on);
  one_size = true;
  failing_size = size;
}

bool allocation_failure_pending() noexcept { return allocations_before_failure >= 0 && !struck; }

AllocationSizes::AllocationSizes(Reach reach) {
  sizes_.reserve(256);
  fail_allocation_after(-1, reach);
  recorded_sizes = &sizes_;
}

AllocationSizes::~AllocationSizes() {
  recorded_sizes = nullptr;
  fail_allocation_after(-1);
}

long table_blocks_asked() noexcept { return table_blocks; }

}  // namespace qel::testing

// Asked by TableMemory before it makes a block (its definition elsewhere is
// a weak null): each block counts as one allocation.
extern "C" bool qel_table_memory_refuses() noexcept {
  ++table_blocks;
  return fails_now(0);
}

#if !QEL_ADDRESS_SANITIZER
// The C library's allocation functions, counted while a failure asked for
// with Reach::with_c_library is pending on the calling thread. Everything
// else, free included, is glibc's own.
namespace {

bool c_allocation_fails(std::size_t size) noexcept {
  if (counted != Reach::with_c_library || !fails_now(size)) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

#define QEL_REPLACED [[gnu::visibility("default")]]
extern "C" {

QEL_REPLACED void* malloc(std::size_t size) noexcept {
  return c_allocation_fails(size) ? nullptr : __libc_malloc(size);
}
QEL_REPLACED void* calloc(std::size_t count, std::size_t size) noexcept {
  // An overflowing product is refused by glibc's calloc itself.
  return c_allocation_fails(count * size) ? nullptr : __libc_calloc(count, size);
}
QEL_REPLACED void* realloc(void* memory, std::size_t size) noexcept {
  // realloc(p, 0) frees p: no allocation to count.
  if (memory != nullptr && size == 0) return __libc_realloc(memory, size);
  return c_allocation_fails(size) ? nullptr : __libc_realloc(memory, size);
}
QEL_REPLACED void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return c_allocation_fails(size) ? nullptr : __libc_memalign(alignment, size);
}
QEL_REPLACED void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return c_allocation_fails(size) ? nullptr : __libc_memalign(alignment, size);
}
QEL_REPLACED int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (c_allocation_fails(size)) return ENOMEM;
  void* memory = __libc_memalign(alignment, size);
  if (memory == nullptr) return ENOMEM;
  *out = memory;
  return 0;
}

}  // extern "C"
#undef QEL_REPLACED
#endif

#define QEL_REPLACED [[gnu::visibility("default")]]
QEL_REPLACED void* operator new(std::size_t size) { return allocate(size); }
QEL_REPLACED void* operator new[](std::size_t size) { return allocate(size); }
QEL_REPLACED void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
QEL_REPLACED void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
// GCC takes these for a free of what the built-in operator new returned.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
QEL_REPLACED void operator delete(void* memory) noexcept { std::free(memory); }
QEL_REPLACED void operator delete[](void* memory) noexcept { std::free(memory); }
QEL_REPLACED void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
QEL_REPLACED void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
QEL_REPLACED void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
QEL_REPLACED void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#undef QEL_REPLACED
#undef QEL_SYSTEM_MALLOC
