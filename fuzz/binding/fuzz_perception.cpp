// Mines arbitrary bytes for perception's entity candidates: never more than
// the limit (taken from the first byte), each at least 3 bytes and listed
// once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "engine/binding/perception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint64_t limit = data[0] % 32;
  const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto candidates = qel::perception_candidates(content, limit);
  if (candidates.size() > limit) std::abort();
  std::set<std::string> seen;
  for (const std::string& c : candidates) {
    if (c.size() < 3 || !seen.insert(c).second) std::abort();
  }
  return 0;
}
