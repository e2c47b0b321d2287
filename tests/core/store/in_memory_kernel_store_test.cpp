/*
 * Runs the shared StoreBehaviour typed tests on InMemoryKernelStore; the factory's make() returns
 * a new store owned by its caller.
 */
#include <memory>

#include "core/store/in_memory_kernel_store.h"
#include "store_suite/store_behaviour.h"

namespace qel::testing {
namespace {

struct InMemoryStoreFactory {
  std::unique_ptr<KernelStore> make() {
    return std::make_unique<InMemoryKernelStore>();
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, StoreBehaviour, InMemoryStoreFactory);

}  // namespace
}  // namespace qel::testing
