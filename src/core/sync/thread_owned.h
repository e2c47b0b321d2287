#pragma once
// A per-thread object, made on the thread's first use and destroyed when
// the thread ends, for what would otherwise be a thread_local object with a
// destructor. The object is found through a POSIX thread-specific key (made
// once per process) and nothing else: the module keeps no thread_local
// storage of its own, which in a module loaded at run time the C library
// allocates on a thread's first touch and, without memory for it, ends the
// process ("cannot allocate memory for thread-local data"). Here a thread
// short of memory gets std::bad_alloc instead, as from any other allocation;
// finding the object allocates nothing.
#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace qel {

// A pointer kept per thread in a POSIX key of its own; `Drop` receives a
// pointer still kept when the thread ends. Reading the pointer never
// allocates; keeping one may (the C library holds the keys past its first
// few in blocks made on first use) and then fails without keeping it.
template <class Tag, void (*Drop)(void*) noexcept>
class ThreadPointer {
 public:
  static void* get() noexcept { return pthread_getspecific(key()); }
  // False when the pointer could not be kept (no memory).
  [[nodiscard]] static bool set(void* p) noexcept { return pthread_setspecific(key(), p) == 0; }

 private:
  static pthread_key_t key() noexcept {
    static const pthread_key_t made = [] {
      pthread_key_t k;
      // Only running out of keys fails here, which no caller can mend.
      if (pthread_key_create(&k, &destroy) != 0) std::abort();
      return k;
    }();
    return made;
  }
  static void destroy(void* p) noexcept { Drop(p); }
};

template <class T>
class ThreadOwned {
 public:
  // This thread's object; throws std::bad_alloc when it cannot be made.
  static T& get() {
    if (void* held = Pointer::get()) return *static_cast<T*>(held);
    return make();
  }
  // This thread's object if it has made one, else null.
  static T* find() noexcept { return static_cast<T*>(Pointer::get()); }

 private:
  static void destroy(void* object) noexcept { delete static_cast<T*>(object); }
  using Pointer = ThreadPointer<ThreadOwned, &destroy>;

  static T& make() {
    auto owned = std::make_unique<T>();
    if (!Pointer::set(owned.get())) throw std::bad_alloc();
    return *owned.release();
  }
};

}  // namespace qel
