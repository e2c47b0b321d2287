#pragma once
// What a thread keeps of the last record of a kind it dropped, for the next
// one: a freed block instead of going back to the allocator (SpareBlock),
// or the whole object to be written over (SpareObject).
// Requests and their results are built and dropped one at a time, and a
// large record (a memory packet is over a kilobyte, beyond the allocator's
// per-thread cache) would otherwise take the allocator's slow path on every
// call. The spare is freed when the thread ends. Sanitizer builds allocate
// every record afresh, so that a use after free is still caught.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "core/sync/thread_owned.h"

#if defined(__SANITIZE_ADDRESS__)
#define QEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QEL_ADDRESS_SANITIZER
#define QEL_ADDRESS_SANITIZER 0
#endif

namespace qel {

// The one spare a thread keeps for each `Tag`: a pointer, handed to `Drop`
// when the thread ends (a spare kept while the thread is ending is dropped
// in the C library's next round of thread-end destructors). Sanitizer
// builds keep nothing.
template <class Tag, class Pointer, void (*Drop)(Pointer) noexcept>
class ThreadSpare {
 public:
  // The kept pointer, or null; the thread keeps nothing after.
  static Pointer take() noexcept {
#if !QEL_ADDRESS_SANITIZER
    void* kept = Kept::get();
    // Clearing a kept pointer never allocates, so it never fails.
    if (kept == nullptr || !Kept::set(nullptr)) return nullptr;
    return static_cast<Pointer>(kept);
#else
    return nullptr;
#endif
  }
  // Keeps `p` unless the thread keeps one already; false when the caller
  // still owns `p` (also when the thread has no memory to keep it).
  static bool keep(Pointer p) noexcept {
#if !QEL_ADDRESS_SANITIZER
    return Kept::get() == nullptr && Kept::set(p);
#else
    (void)p;
    return false;
#endif
  }

 private:
  static void drop(void* p) noexcept { Drop(static_cast<Pointer>(p)); }
  using Kept = ThreadPointer<ThreadSpare, &drop>;
};

inline void free_block(void* p) noexcept { ::operator delete(p); }

// Every block of one `Tag` has the same size.
template <class Tag>
struct SpareBlock {
  // A block of `size` bytes: this thread's spare if it has one.
  static void* take(std::size_t size) {
    if (void* spare = Spare::take()) return spare;
    return ::operator new(size);
  }
  // Keeps `p` as this thread's spare, or frees it when there is one already.
  static void give(void* p) noexcept {
    if (!Spare::keep(p)) free_block(p);
  }

 private:
  using Spare = ThreadSpare<Tag, void*, &free_block>;
};

// One spare object per thread for each T, kept whole: a dropped T stays
// constructed for the next one, which overwrites it. Assigning over a kept
// object reuses what it already holds (string buffers, containers), where
// building a fresh one would allocate each anew. A thread holds at most one
// T this way, until it ends. Sanitizer builds build and destroy every T.
template <class T>
struct SpareObject {
  // This thread's spare T, holding whatever the last one held, or a new
  // default T.
  static T* take() {
    if (T* spare = Spare::take()) return spare;
    return new T();
  }
  // Keeps `p` as this thread's spare, or destroys it when there is one
  // already.
  static void give(T* p) noexcept {
    if (!Spare::keep(p)) destroy(p);
  }

  struct Give {
    void operator()(T* p) const noexcept { give(p); }
  };

 private:
  static void destroy(T* p) noexcept { delete p; }
  using Spare = ThreadSpare<SpareObject, T*, &destroy>;
};

// An owner of a T taken from its thread's spare; the T goes back there.
template <class T>
using SpareObjectPtr = std::unique_ptr<T, typename SpareObject<T>::Give>;

// A T to be overwritten whole: the thread's spare or a new default one.
template <class T>
SpareObjectPtr<T> take_spare_object() {
  return SpareObjectPtr<T>(SpareObject<T>::take());
}

}  // namespace qel
