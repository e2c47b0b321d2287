// The kernel's text tables: texts piled into one bucket under one key
// spread out under another.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/kernel/text_hash.h"

namespace qel {
namespace {

TEST(TextHashTest, KeysOfOneBucketSpreadUnderAnotherKey) {
  using Map = std::unordered_map<std::string, int, TextHash, std::equal_to<>>;
  const TextHash chosen(1, 2);
  const std::size_t buckets = 1031;  // a prime, as libstdc++ picks
  // Texts a caller could pick knowing the key: all in bucket 0.
  std::vector<std::string> piled;
  for (uint64_t i = 0; piled.size() < 200; ++i) {
    std::string text = "ns:" + std::to_string(i);
    if (chosen(text) % buckets == 0) piled.push_back(std::move(text));
  }

  Map attacked(buckets, chosen);
  Map kernel_like(buckets, TextHash(3, 4));
  for (const std::string& text : piled) {
    attacked.emplace(text, 0);
    kernel_like.emplace(text, 0);
  }
  ASSERT_EQ(attacked.bucket_count(), kernel_like.bucket_count());
  const auto longest = [](const Map& map) {
    std::size_t most = 0;
    for (std::size_t b = 0; b < map.bucket_count(); ++b) most = std::max(most, map.bucket_size(b));
    return most;
  };
  EXPECT_EQ(longest(attacked), piled.size());
  EXPECT_LE(longest(kernel_like), 6u);
}

}  // namespace
}  // namespace qel
