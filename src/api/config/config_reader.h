#pragma once
#include "api/config/config_error.h"
#include "api/config/korvane_config.h"
#include "api/config/yaml_node.h"

namespace qel {

// Reads a parsed document into the configuration records. A null root (no
// document content) or an empty one gives every section its default. The
// first problem in document order fails the whole read with Parse:
// "[path: ]description at line L column C".
ConfigResult<KorvaneConfig> read_korvane_config(const YamlNode* root);

}  // namespace qel
