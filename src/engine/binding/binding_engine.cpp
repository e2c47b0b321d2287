#include "engine/binding/binding_engine.h"

#include <utility>

namespace qel {

BindingEngine::BindingEngine() : BindingEngine(std::make_shared<SystemClock>()) {}

BindingEngine::BindingEngine(std::shared_ptr<KernelClock> clock) : clock_(std::move(clock)) {}

}  // namespace qel
