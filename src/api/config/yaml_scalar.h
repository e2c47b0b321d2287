#pragma once
// Resolution of YAML scalars by the YAML 1.2 core schema (with "0b" binary
// integers), and the number forms that configuration fields accept.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/config/yaml_node.h"

namespace qel {

enum class ScalarKind : std::uint8_t {
  Null,
  Bool,
  Int,
  Float,
  String,
  Foreign,  // carries a tag outside the core schema, or a core tag it does not fit
};

// What a scalar is: plain scalars by the core schema, quoted and block ones
// as strings, explicitly tagged ones by their tag.
ScalarKind scalar_kind(const YamlNode& scalar);

// How an error names what it found: "null", "a boolean", "an integer",
// "a float", "a string", "a sequence" or "a map". Never the node's text.
std::string_view found_phrase(const YamlNode& node);

// The tag of `node` as it is written ("!env", "!!binary", or verbatim
// "!<tag:example.com,2000:x>") when it is none the reader knows: not the
// non-specific "!" nor a core tag (str, null, bool, int, float, map, seq).
// Nothing for a node without tag or with a known one.
std::optional<std::string> unknown_tag(const YamlNode& node);

// For a scalar whose core tag its text does not fit ("!!int abc", "!!null x",
// "!!seq x"): the tag as written ("!!int") and what the tag asks for ("an
// integer"). Nothing for any other node.
struct MisfitTag {
  std::string tag;
  std::string_view wanted;
};
std::optional<MisfitTag> misfit_core_tag(const YamlNode& node);

// True for a plain "", "~", "null", "Null" or "NULL" (or such a text tagged
// null): the forms that leave an optional value unset.
bool is_null_scalar(const YamlNode& node);

// "true", "True", "TRUE", "false", "False", "FALSE".
std::optional<bool> parse_bool_literal(std::string_view text);

// An integer in core form: [-+]decimal without superfluous leading zeros, or
// "0x", "0o", "0b" followed by digits of that base.
struct IntLiteral {
  bool negative = false;        // written with "-" (signed fields only)
  bool beyond_64_bits = false;  // the magnitude does not fit 64 bits
  std::uint64_t magnitude = 0;
};
std::optional<IntLiteral> parse_int_literal(std::string_view text);

// A float in core form ("1.5", "-2e3", ".inf", ".nan", ...) or any integer
// literal, rounded to the target type. Values beyond the type's range become
// infinite, values below it zero.
std::optional<double> parse_float64_literal(std::string_view text);
std::optional<float> parse_float32_literal(std::string_view text);

}  // namespace qel
