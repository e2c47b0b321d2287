// Masks the texts it reads as an LLM call's error text is masked, for
// masking_differential.py. Built twice: against this checkout, and with
// QEL_MASKING_AT_7AEE87B against the sources of commit 7aee87b, whose
// masking took only the API key.
//
// Standard input: records of three length-prefixed fields (a 4-byte
// little-endian length, then the bytes): key, endpoint (empty: none), text.
// Standard output: one length-prefixed masked text per record.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#ifdef QEL_MASKING_AT_7AEE87B
#include "engine/llm/secret_redaction.h"
#else
#include "engine/llm/known_secrets.h"
#endif

namespace {

bool read_field(std::string& out) {
  unsigned char size[4];
  if (std::fread(size, 1, 4, stdin) != 4) return false;
  const std::uint32_t n = size[0] | (size[1] << 8) | (size[2] << 16) |
                          (static_cast<std::uint32_t>(size[3]) << 24);
  out.resize(n);
  return n == 0 || std::fread(out.data(), 1, n, stdin) == n;
}

void write_field(std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  const unsigned char size[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                 static_cast<unsigned char>(n >> 16),
                                 static_cast<unsigned char>(n >> 24)};
  std::fwrite(size, 1, 4, stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int main() {
  std::string key, endpoint, text;
  while (read_field(key) && read_field(endpoint) && read_field(text)) {
#ifdef QEL_MASKING_AT_7AEE87B
    write_field(qel::redact_secrets(text, key));
#else
    const std::optional<std::string_view> base =
        endpoint.empty() ? std::nullopt : std::optional<std::string_view>(endpoint);
    write_field(qel::KnownSecrets(key, base).mask(text));
#endif
  }
  return 0;
}
