/*
 * Brings namespace paths to one spelling so that they can be compared as plain strings.
 * `namespace_within` does no normalizing itself and expects a root without a trailing "/".
 */
#include "core/kernel/namespace_path.h"

#include <vector>

namespace qel {

NormalizedNamespace normalize_namespace(std::string_view path) {
  if (path.empty()) return NamespacePathError{"Empty namespace path"};
  if (path.find('\0') != std::string_view::npos)
    return NamespacePathError{"Namespace path contains null byte"};

  std::vector<std::string_view> segments;
  size_t begin = 0;
  // Using `<=` also visits the empty segment after a trailing "/". "/a//b/./" becomes "a/b".
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(begin, end - begin);
    // Only a whole segment is refused, so "a..b" passes.
    if (segment == "..")
      return NamespacePathError{
          "Path traversal '..' rejected in namespace: " + std::string(path)};
    if (!segment.empty() && segment != ".") segments.push_back(segment);
    begin = end + 1;
  }
  if (segments.empty())
    return NamespacePathError{
        "Namespace path resolves to empty after normalization"};

  std::string out;
  out.reserve(path.size());
  for (const auto segment : segments) {
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

bool namespace_within(std::string_view ns, std::string_view root) {
  // The boundary test keeps "ab" from counting as below "a".
  return ns.size() >= root.size() && ns.compare(0, root.size(), root) == 0 &&
         (ns.size() == root.size() || ns[root.size()] == '/');
}

}  // namespace qel
