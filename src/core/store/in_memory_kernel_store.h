#pragma once
// The kernel store that keeps every record in ordered in-memory maps; its
// records end with it. No operation fails, except an audit entry whose
// (timestamp, audit id) is already stored.
#include "core/store/kernel_store.h"

namespace qel {

class InMemoryKernelStore final : public KernelStore {
 public:
  InMemoryKernelStore() = default;
};

}  // namespace qel
