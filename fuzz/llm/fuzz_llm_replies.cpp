// Reads arbitrary bytes as a provider reply: the first byte picks the
// protocol (low two bits) and the HTTP status (the rest), the others are the
// body. The three reply readers and the mapping must not crash, every text
// they hand out must be UTF-8, and the configured key must appear in no
// failure message, nor any URL user-info or "key=" value that masking would
// still change.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "core/schema/json_codec.h"
#include "engine/llm/client/provider_reply_records.h"
#include "engine/llm/client/reply_mapping.h"
#include "engine/llm/known_secrets.h"
#include "core/text/unicode_text.h"

namespace qel::fuzz {
namespace {

constexpr std::string_view kKey = "fuzz-secret-key-0123";

constexpr std::array<std::uint16_t, 16> kStatuses = {200, 201, 204, 299, 100, 199, 300, 302,
                                                     400, 401, 404, 429, 500, 503, 0, 65535};

void check(bool ok) {
  if (!ok) std::abort();
}

void check_text(std::string_view text) { check(is_well_formed_utf8(text)); }

void check_outcome(const LlmOutcome& outcome, std::uint16_t status) {
  if (const auto* r = std::get_if<LlmResponse>(&outcome)) {
    check(status >= 200 && status <= 299);
    check_text(r->text);
    check_text(r->model);
    check_text(r->finish_reason);
    return;
  }
  const auto& e = std::get<LlmError>(outcome);
  check(e.status == status);
  check_text(e.message);
  check(e.message.find(kKey) == std::string_view::npos);
  check(KnownSecrets(kKey, std::nullopt).mask(e.message) == e.message);
}

}  // namespace
}  // namespace qel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  using namespace qel::fuzz;
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::uint16_t status = kStatuses[(data[0] >> 2) % kStatuses.size()];
  LlmDialect dialect = LlmDialect::OpenAiCompatible;
  switch (data[0] & 3) {
    case 1:
      dialect = LlmDialect::Anthropic;
      break;
    case 2:
      dialect = LlmDialect::Gemini;
      break;
    default:
      break;
  }
  // The readers on their own, for every protocol alike.
  (void)from_json<OaiResp>(body);
  (void)from_json<AntResp>(body);
  (void)from_json<GemResp>(body);
  const LlmConfig config("fuzz", "fuzz-model", kKey);
  check_outcome(map_reply(config, dialect, status, body), status);
  return 0;
}
