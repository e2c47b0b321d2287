#pragma once
// The one way a Korvane method calls into the object's kernel: the call runs
// with the kernel locked, under SharedHandle::all_or_nothing. Each kernel
// call builds what it needs and makes room for it before it changes
// anything, so running out of memory in one raises MemoryError and leaves
// the kernel as it was, and usable.
#include <utility>

#include "python/binding/heap_type.h"
#include "python/binding/py_failure.h"
#include "python/korvane_state.h"

namespace qel {

template <class Call>
decltype(auto) on_kernel(SharedSelf<KorvaneState>& me, Call&& call) {
  return me->kernel.all_or_nothing(std::forward<Call>(call));
}

}  // namespace qel
