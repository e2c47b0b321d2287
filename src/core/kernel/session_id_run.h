#pragma once
// A run of generated session ids, "session:{first}" to "session:{last}",
// every one of which a session of the kernel holds. Sessions are never
// removed, so the run stays taken; the search for the first free id from a
// millisecond inside the run can start right after it instead of probing
// each id of a burst of sessions again.
#include <cstdint>

namespace qel {

struct SessionIdRun {
  int64_t first = 0;
  int64_t last = -1;  // empty while last < first

  bool holds(int64_t ms) const { return first <= ms && ms <= last; }
};

}  // namespace qel
