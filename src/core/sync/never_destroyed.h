#pragma once
// A static object made in place and never destroyed: for what code may use
// until the process ends (a fork handler, a thread still running as the
// process exits), after static objects are destroyed. Unlike one made with
// `new`, making it allocates nothing, so it cannot fail for want of memory;
// with a constexpr constructor it can be constinit, made before any code
// runs.
namespace qel {

template <class T>
union NeverDestroyed {
  constexpr NeverDestroyed() : value() {}
  ~NeverDestroyed() {}
  T value;
};

}  // namespace qel
