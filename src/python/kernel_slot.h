#pragma once
// TODO(kernel): the agent kernel is not in the tree yet. Until it is, the
// kernel handle of a Korvane object holds this empty stand-in and reports no
// packets, agents or audit entries; replace it with `Kernel` (and its counts
// in the Korvane repr) once core/kernel is buildable.
#include <cstddef>

namespace qel {

struct KernelSlot {
  std::size_t packet_count() const noexcept { return 0; }
  std::size_t agent_count() const noexcept { return 0; }
  std::size_t audit_count() const noexcept { return 0; }
};

}  // namespace qel
