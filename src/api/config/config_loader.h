#pragma once
// The two entry points of configuration loading: a file or a text is
// interpolated with the environment, then read as one YAML document into a
// KorvaneConfig. Loading keeps no state and writes nothing.
#include <string_view>

#include "api/config/config_error.h"
#include "api/config/korvane_config.h"

namespace qel {

// Reads the file at `path` (relative to the working directory). A path that
// names no file gives NotFound; any other failure to read it, content that
// is not UTF-8 and a path holding NUL give Unreadable; a file larger than the
// size bound gives TooLarge.
ConfigResult<KorvaneConfig> load_config_file(std::string_view path);

// Interpolates and reads `yaml`.
ConfigResult<KorvaneConfig> load_config_str(std::string_view yaml);

}  // namespace qel
