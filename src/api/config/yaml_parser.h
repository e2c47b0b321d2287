#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include "api/config/config_error.h"
#include "api/config/yaml_node.h"

namespace qel {

// The first document of a text, and what the text holds after it.
struct YamlDocument {
  YamlNodePtr root;  // null when the text holds no document content
  // The first problem met after the first document ended: a second document,
  // or a syntax error past the end of the first document. It comes later in
  // the text than everything in the first document, so the caller reports it
  // only once the first document has read well.
  std::optional<ConfigError> later_problem;
};

// Reads the first YAML document of a text into a node tree. Fails with Parse
// when the text holds a NUL, U+0085, U+2028 or U+2029 character anywhere
// (the position of the first is given), and on a syntax error, nesting
// deeper than the bound (aliases included), an alias to an unknown or
// unfinished anchor, or aliases that expand to too many nodes within the
// first document; with TooLarge when aliases bring in more scalar text than
// their bound (config_limits.h), at the alias that passes it. Nothing is
// written to stderr. Positions are 1-based lines and columns; lines end at
// "\n", "\r\n" or "\r", columns count characters, and a byte order mark
// opening the text takes no column. Throws std::bad_alloc when memory runs
// out, here or in the YAML library: running out of memory never reads as a
// problem of the text.
ConfigResult<YamlDocument> parse_yaml_document(std::string_view text);

// The position of the byte at `offset` of `text`, counted as the parser
// counts (above): line breaks "\n", "\r\n" or "\r", a column per
// character, none for an opening byte order mark. An ill-formed sequence in
// `text` counts as one character.
YamlMark mark_at(std::string_view text, std::size_t offset);
// The same, counted on from `mark`, the position of the byte at `from`
// (the start of a character, at most `offset`): positions met in order of
// their offsets cost one pass over the text in all.
YamlMark mark_at(std::string_view text, std::size_t offset, std::size_t from, YamlMark mark);

}  // namespace qel
