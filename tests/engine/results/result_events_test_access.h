#pragma once
// Test access to a result's events: a run only ever reports events from the
// kernel, and the renderings of the other origins are tested by adding them.
#include <cstddef>

#include "engine/results/result_events.h"

namespace qel {

class ResultEventsTestAccess {
 public:
  static void add(ResultEvents& events, ValueOrigin origin) {
    ++events.by_origin_[static_cast<std::size_t>(origin)];
  }
};

}  // namespace qel
