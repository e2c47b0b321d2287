#pragma once
// The canonical form of a namespace path: "/"-separated segments, none of
// them empty or ".", no "..", no null character, at least one segment.
#include <string>
#include <string_view>
#include <variant>

namespace qel {

// The normalized path, or the message saying why the path is refused.
struct NamespacePathError {
  std::string message;
};
using NormalizedNamespace = std::variant<std::string, NamespacePathError>;

NormalizedNamespace normalize_namespace(std::string_view path);

// True when `ns` is `root` itself or lies below it ("root/...").
bool namespace_within(std::string_view ns, std::string_view root);

}  // namespace qel
