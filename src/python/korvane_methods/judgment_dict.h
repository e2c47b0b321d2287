#pragma once
// The Python form of a judgment report: a dict with "score", "grade",
// "explanation", "operations_analyzed", "warnings", and "dimensions" and
// "weighted", each a dict under the eight dimension names. Shared by the
// judgment methods and by perceive_context.
#include <vector>

#include "engine/binding/judgment_report.h"
#include "python/binding/py_failure.h"
#include "python/korvane_methods/py_values.h"

namespace qel {

// `extra` items are added after the report's own keys.
Fallible<PyRef> judgment_to_dict(const JudgmentReport& report, std::vector<DictItem> extra = {});

}  // namespace qel
