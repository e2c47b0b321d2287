/*
 * Decodes a provider's reply into the record of its dialect and turns that into an answer or an
 * LlmError. map_reply picks the record type and its mapper, read_and_map decodes the body and
 * hands the record over by value, and the mapper tests for failures before it moves the first
 * result's text out. The mappers all end in answer(), which fills in what the reply left out.
 */
#include "engine/llm/client/reply_mapping.h"

#include <optional>
#include <string>
#include <utility>

#include "core/schema/json_codec.h"
#include "engine/llm/client/provider_reply_records.h"

namespace qel {
namespace {

constexpr std::string_view kUndecodable = "error decoding response body";

LlmError failure(std::string_view message, const LlmConfig& config, std::uint16_t status) {
  return LlmError::for_call(message, config, status);
}

// Looks only at the record, so an error inside a 200 reply fails the call too.
std::optional<LlmError> provider_error(const std::optional<ErrBody>& error,
                                       const LlmConfig& config, std::uint16_t status) {
  if (!error) return std::nullopt;
  return failure(error->message.value_or("error"), config, status);
}

std::optional<LlmError> error_status(const LlmConfig& config, std::uint16_t status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  return failure("HTTP status " + std::to_string(status), config, status);
}

// value_or replaces only what is absent: an empty model name in the reply stays empty. A token
// count of 0 can mean that the reply gave none.
LlmResponse answer(const LlmConfig& config, std::optional<std::string> text,
                   std::optional<std::string> model, std::optional<std::string> finish_reason,
                   std::string_view default_finish, std::optional<std::uint32_t> input_tokens,
                   std::optional<std::uint32_t> output_tokens) {
  return LlmResponse{std::move(text).value_or(""),
                     std::move(model).value_or(config.model),
                     config.provider,
                     std::move(finish_reason).value_or(std::string(default_finish)),
                     input_tokens.value_or(0),
                     output_tokens.value_or(0)};
}

LlmOutcome map_openai(const LlmConfig& config, std::uint16_t status, OaiResp reply) {
  // Tested before the status, so a 401 that explains itself is reported in the provider's words,
  // not as "HTTP status 401".
  if (auto e = provider_error(reply.error, config, status)) return *std::move(e);
  // Also guards front() below. A 500 with neither error nor choices stops here and reads "no
  // choices", not "HTTP status 500".
  if (!reply.choices || reply.choices->empty()) return failure("no choices", config, status);
  if (auto e = error_status(config, status)) return *std::move(e);
  OaiChoice& first = reply.choices->front();
  const OaiUsage usage = reply.usage.value_or(OaiUsage{});
  return answer(config, std::move(first.message.content), std::move(reply.model),
                std::move(first.finish_reason), "stop", usage.prompt_tokens,
                usage.completion_tokens);
}

// Unlike in map_openai, a 2xx reply without content is no failure: it gives an answer with empty
// text.
LlmOutcome map_anthropic(const LlmConfig& config, std::uint16_t status, AntResp reply) {
  if (auto e = provider_error(reply.error, config, status)) return *std::move(e);
  if (auto e = error_status(config, status)) return *std::move(e);
  std::optional<std::string> text;
  if (reply.content && !reply.content->empty()) text = std::move(reply.content->front().text);
  const AntUsage usage = reply.usage.value_or(AntUsage{});
  return answer(config, std::move(text), std::move(reply.model), std::move(reply.stop_reason),
                "end_turn", usage.input_tokens, usage.output_tokens);
}

LlmOutcome map_gemini(const LlmConfig& config, std::uint16_t status, GemResp reply) {
  if (auto e = provider_error(reply.error, config, status)) return *std::move(e);
  if (auto e = error_status(config, status)) return *std::move(e);
  std::optional<std::string> text;
  std::optional<std::string> finish_reason;
  // An absent or empty candidate list leaves both values unset, so the answer has empty text and
  // the finish reason "STOP".
  if (reply.candidates && !reply.candidates->empty()) {
    GemCand& first = reply.candidates->front();
    finish_reason = std::move(first.finish_reason);
    // No content, no parts or a first part without text: the text is empty.
    if (first.content && first.content->parts && !first.content->parts->empty())
      text = std::move(first.content->parts->front().text);
  }
  const GemUsage usage = reply.usage_metadata.value_or(GemUsage{});
  // Gemini replies name no model: the configured one is reported.
  return answer(config, std::move(text), std::nullopt, std::move(finish_reason), "STOP",
                usage.prompt_token_count, usage.candidates_token_count);
}

template <class Reply, class Map>
LlmOutcome read_and_map(const LlmConfig& config, std::uint16_t status, std::string_view body,
                        Map map) {
  // Decoding comes before any look at the status: a 502 with an HTML page as its body fails here,
  // and its message does not mention the 502.
  JsonResult<Reply> reply = from_json<Reply>(body);
  // The reader's description of what failed never reaches the caller.
  if (!reply) return failure(kUndecodable, config, status);
  return map(config, status, std::move(reply).value());
}

}  // namespace

LlmOutcome map_reply(const LlmConfig& config, LlmDialect dialect, std::uint16_t status,
                     std::string_view body) {
  switch (dialect) {
    case LlmDialect::Anthropic:
      return read_and_map<AntResp>(config, status, body, map_anthropic);
    case LlmDialect::Gemini:
      return read_and_map<GemResp>(config, status, body, map_gemini);
    case LlmDialect::OpenAiCompatible:
      break;
  }
  // Stands after the switch so that every path returns a value.
  return read_and_map<OaiResp>(config, status, body, map_openai);
}

}  // namespace qel
