#pragma once
// A per-thread object, made on the thread's first use and destroyed when
// the thread ends, for what would otherwise be a thread_local object with a
// destructor. glibc registers such a destructor on first use and ends the
// process ("failed to register TLS destructor") when it has no memory for
// the registration; here a thread short of memory gets std::bad_alloc
// instead, as from any other allocation. The thread's pointer to the object
// is a plain thread_local that needs no destructor, and a POSIX
// thread-specific key (made once per process) destroys the object.
#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace qel {

template <class T>
class ThreadOwned {
 public:
  // This thread's object; throws std::bad_alloc when it cannot be made.
  static T& get() {
    if (T* held = held_) return *held;
    return make();
  }
  // This thread's object if it has made one, else null.
  static T* find() noexcept { return held_; }

 private:
  static pthread_key_t key() {
    static const pthread_key_t made = [] {
      pthread_key_t k;
      // Only running out of keys fails here, which no caller can mend.
      if (pthread_key_create(&k, &destroy) != 0) std::abort();
      return k;
    }();
    return made;
  }

  static T& make() {
    auto owned = std::make_unique<T>();
    if (pthread_setspecific(key(), owned.get()) != 0) throw std::bad_alloc();
    held_ = owned.release();
    return *held_;
  }

  static void destroy(void* object) noexcept {
    held_ = nullptr;
    delete static_cast<T*>(object);
  }

  static inline thread_local T* held_ = nullptr;
};

}  // namespace qel
