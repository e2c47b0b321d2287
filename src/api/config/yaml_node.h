#pragma once
// The tree that the YAML reader builds from the parser's events. Aliases share
// the node of their anchor, so a document holds each node once however often
// it is referenced.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel {

// 1-based position of a node's first character.
struct YamlMark {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

enum class YamlNodeKind : std::uint8_t { Scalar, Sequence, Mapping };

struct YamlNode;
using YamlNodePtr = std::shared_ptr<const YamlNode>;

struct YamlNode {
  YamlNodeKind kind = YamlNodeKind::Scalar;
  bool plain = true;  // scalar written without quotes or block indicator
  std::string tag;    // explicit tag in full form, empty when none
  std::string text;   // scalar content
  YamlMark mark;
  std::vector<YamlNodePtr> items;                            // sequence
  std::vector<std::pair<YamlNodePtr, YamlNodePtr>> entries;  // mapping, in order
  std::uint32_t height = 0;  // nesting levels spanned: 0 for a scalar
  std::uint64_t weight = 1;  // nodes in the subtree, aliases expanded
  std::uint64_t bytes = 0;   // scalar text in the subtree, keys included, aliases expanded

  bool is_scalar() const { return kind == YamlNodeKind::Scalar; }
  // A key with nothing after it, a dash alone, an empty document.
  bool is_empty_value() const { return is_scalar() && plain && tag.empty() && text.empty(); }
};

}  // namespace qel
