// Reads arbitrary input as a CID's binary form and as its text form. Every
// identifier that reads must write back to a form that reads as the same
// identifier; every failure must carry one of the known texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/cid/cid.h"

namespace {

bool known_error(const std::string& message) {
  static constexpr std::string_view kKnown[] = {
      "failed to fill whole buffer",
      "Failed to decode unsigned varint format",
      "Unrecognized CID version",
      "CIDv0 cannot be specified in CIDv1 format",
      "Failed to parse multihash",
      "Input too short",
  };
  for (auto k : kKnown)
    if (message == k) return true;
  return false;
}

void check(const qel::CidResult& result) {
  if (!result.ok()) {
    if (!known_error(result.error())) std::abort();
    return;
  }
  const qel::Cid& cid = result.value();
  if (cid.hash.size > qel::kMaxDigestSize) std::abort();

  const auto bytes = cid.to_bytes();
  const auto from_bytes = qel::Cid::from_bytes(bytes);
  if (!from_bytes.ok() || from_bytes.value() != cid) std::abort();

  const auto text = cid.to_string();
  const auto parsed = qel::Cid::parse(text);
  if (!parsed.ok() || parsed.value() != cid) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  check(qel::Cid::from_bytes(bytes));
  check(qel::Cid::parse(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
