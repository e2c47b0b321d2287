/*
 * Feeds a table of paths to normalize_namespace, one parameterized run per row, expecting the
 * canonical path or the exact error message, and tries namespace_within on pairs around one root.
 */
#include "core/kernel/namespace_path.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

struct NormalizeCase {
  std::string path;
  std::string expected;  // normalized path, or the error message
  bool ok;
};

class NormalizeNamespaceTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeNamespaceTest, GivesCanonicalPathOrMessage) {
  const NormalizeCase& c = GetParam();
  const NormalizedNamespace got = normalize_namespace(c.path);
  if (c.ok) {
    // Has to be fatal, since std::get on the wrong alternative throws.
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.path;
    EXPECT_EQ(std::get<std::string>(got), c.expected);
  } else {
    ASSERT_TRUE(std::holds_alternative<NamespacePathError>(got)) << c.path;
    EXPECT_EQ(std::get<NamespacePathError>(got).message, c.expected);
  }
}

const std::string kEmptyAfter =
    "Namespace path resolves to empty after normalization";
// The rejected path is appended as it was given, so "./.." is reported with its leading dot
// segment.
const std::string kTraversal = "Path traversal '..' rejected in namespace: ";

// Empty and "." segments drop out, but a segment of three dots stays. The last row needs the
// explicit length 6 to carry its null byte, and shows that byte reported ahead of the ".." after
// it.
INSTANTIATE_TEST_SUITE_P(
    Paths, NormalizeNamespaceTest,
    ::testing::Values(
        NormalizeCase{"ns:a", "ns:a", true},
        NormalizeCase{"ns:a//b/", "ns:a/b", true},
        NormalizeCase{"./ns:a/.", "ns:a", true},
        NormalizeCase{"/a/./b//c/", "a/b/c", true},
        NormalizeCase{"a/.../b", "a/.../b", true},
        NormalizeCase{".a/b.", ".a/b.", true},
        NormalizeCase{"/", kEmptyAfter, false},
        NormalizeCase{"./.", kEmptyAfter, false},
        NormalizeCase{"", "Empty namespace path", false},
        NormalizeCase{"a/../b", kTraversal + "a/../b", false},
        NormalizeCase{"./..", kTraversal + "./..", false},
        NormalizeCase{"..", kTraversal + "..", false},
        NormalizeCase{std::string("a/\0/..", 6),
                      "Namespace path contains null byte", false}));

// A shared prefix is not enough: ns:sharedx is outside because no slash follows the root.
TEST(NamespaceWithinTest, MatchesTheRootAndWhatLiesBelowIt) {
  EXPECT_TRUE(namespace_within("ns:shared", "ns:shared"));
  EXPECT_TRUE(namespace_within("ns:shared/x", "ns:shared"));
  EXPECT_FALSE(namespace_within("ns:sharedx", "ns:shared"));
  EXPECT_FALSE(namespace_within("ns:share", "ns:shared"));
  EXPECT_FALSE(namespace_within("", "ns:shared"));
}

}  // namespace
}  // namespace qel
