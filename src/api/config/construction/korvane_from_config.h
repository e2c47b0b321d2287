#pragma once
// Turns a loaded configuration into the runtime of a Korvane object. Of the
// whole document only six keys of the `korvane` section are used: provider,
// model, api_key and endpoint choose the LLM settings, storage and comply
// are handed to the builder. The section's LLM keys are used as written or
// refused, never replaced by others.
#include "api/builder/korvane_builder.h"
#include "api/builder/korvane_runtime.h"
#include "api/config/config_error.h"
#include "api/config/korvane_config.h"

namespace qel {

// The builder steps the section asks for, before `build` (a key whose value
// is null counts as not written, as everywhere in the reader):
// - none of provider, model, api_key and endpoint written: llm_from_env,
//   which can fail as the builder's llm_failure;
// - model is `model`, or "gpt-4o" when it is not written;
// - api_key and endpoint: custom(endpoint, model, api_key), the provider
//   unused;
// - else api_key and provider: llm(provider, model, api_key);
// - any other mix (a provider, model or endpoint without api_key, an
//   api_key without provider and endpoint): an Incomplete error naming the
//   key that is missing, and no builder;
// - storage when set; comply when the list holds at least one name.
ConfigResult<KorvaneBuilder> korvane_builder_from_config(const GlobalConfig& korvane);

// The builder above, built (without LLM settings when its llm_from_env
// failed), or its error. The caller creates the engine state next.
ConfigResult<KorvaneRuntime> korvane_from_config(const KorvaneConfig& config);

}  // namespace qel
