#pragma once
// Textual substitution of "${NAME}" references by environment variables,
// applied to the raw configuration text before any YAML is read.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/config/config_error.h"
#include "core/text/environment_text.h"

namespace qel {

// What the environment holds for a variable's name.
using EnvLookup = std::function<EnvironmentValue(std::string_view name)>;

// Reads the process environment (environment_text). The empty name and
// names holding NUL or "=" (which the C lookup would truncate or mismatch)
// are unset.
EnvironmentValue process_env_value(std::string_view name);

// Every reference found in the unchanged input replaces all occurrences of
// itself in a working copy, left to right, values inserted verbatim. Fails
// with MissingEnvVars listing each name that is unset, or set but not valid
// UTF-8, once, in order of first reference; with TooLarge when the copy
// outgrows the size bound, with Parse when the passes exceed the work bound
// (those names are reported first).
//
// An entry shows the name only when it is one a shell could export: the
// empty name or ASCII letters, digits and "_". Any other "name" is text
// that a reference never closed or a shell default ("${KEY:-value}") ran
// into, and may hold a secret: its entry names the reference by the line and
// column of its "${" instead, 1-based and counted as the YAML errors count
// them (mark_at): lines end at "\n", "\r\n" or "\r", a column is one
// character (not a byte), and an opening byte order mark takes none.
ConfigResult<std::string> interpolate_env_vars(std::string_view text);
ConfigResult<std::string> interpolate_env_vars(std::string_view text, const EnvLookup& lookup);

}  // namespace qel
