#pragma once
// Textual substitution of "${NAME}" references by environment variables,
// applied to the raw configuration text before any YAML is read.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/config/config_error.h"

namespace qel {

// Value of a variable, or nothing when it counts as unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the process environment. The empty name, names holding NUL or "="
// (which the C lookup would truncate or mismatch) and values that are not
// valid UTF-8 count as unset.
std::optional<std::string> process_env_value(std::string_view name);

// Every reference found in the unchanged input replaces all occurrences of
// itself in a working copy, left to right, values inserted verbatim. Fails
// with MissingEnvVars listing each unset name once, in order of first
// reference; with Parse when the copy outgrows the size bound or the passes
// exceed the work bound (unset names are reported first).
ConfigResult<std::string> interpolate_env_vars(std::string_view text);
ConfigResult<std::string> interpolate_env_vars(std::string_view text, const EnvLookup& lookup);

}  // namespace qel
