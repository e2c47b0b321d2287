#pragma once
// The kernel as a Korvane object shares it: a reference-counted value
// behind one mutex. The kernel-facade functions take this handle and lock
// it themselves, so none of them may be called while the caller holds it.
#include "core/kernel/kernel.h"
#include "core/sync/shared_handle.h"

namespace qel {

using KernelHandle = SharedHandle<Kernel>;

}  // namespace qel
