#pragma once
// The storage interface for kernel records. Two implementations:
// InMemoryKernelStore (ordered maps, lives with the process) and
// DiskKernelStore (one SQLite file, src/engine/store/).
//
// Both answer every operation the same way: listings run in byte order of
// the record's key, audit listings in (timestamp, audit id) order, windows
// and state vectors of exactly the asked text in ascending sequence number.
// Writes need exclusive access to a store; reads may share it.
#include "core/store/store_error.h"
#include "core/store/store_result.h"

namespace qel {

class KernelStore {
 public:
  virtual ~KernelStore() = default;

 protected:
  KernelStore() = default;
  KernelStore(const KernelStore&) = default;
  KernelStore(KernelStore&&) = default;
  KernelStore& operator=(const KernelStore&) = default;
  KernelStore& operator=(KernelStore&&) = default;
};

}  // namespace qel
