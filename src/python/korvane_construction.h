#pragma once
// The last steps every static Korvane constructor shares: build the runtime,
// create the engine state around it and wrap it in a new Python object.
#include "api/builder/korvane_builder.h"
#include "python/binding/py_failure.h"

namespace qel {

// A new Korvane object from `builder`; a RuntimeError with its llm_failure
// when its LLM step failed.
Fallible<PyRef> make_korvane(KorvaneBuilder builder);

}  // namespace qel
