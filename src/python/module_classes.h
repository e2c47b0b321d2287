#pragma once
// The type objects of the module's four classes, in the order the module
// adds them.
#include "python/binding/heap_type.h"

namespace qel {

LazyType& korvane_type();
LazyType& agent_type();
LazyType& pipeline_type();
LazyType& pipeline_result_type();

}  // namespace qel
