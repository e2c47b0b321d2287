#include "support/allocation/failing_allocator.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// How many more allocations succeed before one fails; negative: none fails.
// Trivially destructible, so touching it never registers a destructor.
thread_local long allocations_before_failure = -1;

void* allocate(std::size_t size) {
  if (allocations_before_failure == 0) {
    allocations_before_failure = -1;
    throw std::bad_alloc();
  }
  if (allocations_before_failure > 0) --allocations_before_failure;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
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

void fail_allocation_after(long succeeding) noexcept {
  allocations_before_failure = succeeding < 0 ? -1 : succeeding;
}

bool allocation_failure_pending() noexcept { return allocations_before_failure >= 0; }

}  // namespace qel::testing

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
