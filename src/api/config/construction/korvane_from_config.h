#pragma once
// Turns a loaded configuration into the runtime of a Korvane object. Of the
// whole document only six keys of the `korvane` section are used: provider,
// model, api_key and endpoint choose the LLM settings, storage and comply
// are handed to the builder. Only llm_from_env can fail, as the builder's
// llm_failure.
#include "api/builder/korvane_builder.h"
#include "api/builder/korvane_runtime.h"
#include "api/config/korvane_config.h"

namespace qel {

// The builder steps the section asks for, before `build`:
// - model is `model`, or "gpt-4o" when it is not set;
// - api_key and endpoint set: custom(endpoint, model, api_key);
// - else provider and api_key set: llm(provider, model, api_key);
// - else llm_from_env (the section's LLM keys are then not used);
// - storage when set; comply when the list holds at least one name.
KorvaneBuilder korvane_builder_from_config(const GlobalConfig& korvane);

// The builder above, built (without LLM settings when its llm_from_env
// failed). The caller creates the engine state next.
KorvaneRuntime korvane_from_config(const KorvaneConfig& config);

}  // namespace qel
