#pragma once
#include <string_view>

#include "api/config/config_error.h"
#include "api/config/yaml_node.h"

namespace qel {

// Reads exactly one YAML document into a node tree. The result is null when
// the text holds no document at all (empty, blanks or comments only). Fails
// with Parse on a syntax error, a second document, nesting deeper than the
// bound (aliases included), an alias to an unknown or unfinished anchor, or
// aliases that expand to too many nodes. Nothing is written to stderr.
ConfigResult<YamlNodePtr> parse_yaml_document(std::string_view text);

}  // namespace qel
