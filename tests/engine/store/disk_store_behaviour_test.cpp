#include <memory>

#include "engine/store/disk_kernel_store.h"
#include "store_suite/store_behaviour.h"
#include "support/temp_dir.h"

namespace qel::testing {
namespace {

// Each test gets a fresh file in a directory of its own.
struct DiskStoreFactory {
  TempDir dir;
  std::unique_ptr<KernelStore> make() {
    auto store = DiskKernelStore::open(dir.file("kernel.qeldb"));
    if (!store) {
      ADD_FAILURE() << store.error().to_string();
      std::abort();
    }
    return std::make_unique<DiskKernelStore>(std::move(store).value());
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Disk, StoreBehaviour, DiskStoreFactory);

}  // namespace
}  // namespace qel::testing
