/*
 * These tests hand a dialect, an HTTP status and a reply body to map_reply and check the outcome
 * it returns. The first runs a table of cases, flattening each outcome to one line of text with
 * describe so that a row can state its whole expectation as a string. The second reads the
 * LlmError itself, because it checks the provider and the to_string text, which describe leaves
 * out for errors. No network is involved: the bodies are literals.
 */
#include "engine/llm/client/reply_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

// "ok {text}|{model}|{provider}|{finish}|{in}|{out}" or "error {message}|{status}".
std::string describe(const LlmOutcome& outcome) {
  // get_if gives null when the outcome holds another alternative, so control then falls through to
  // the error branch without an exception.
  if (const auto* r = std::get_if<LlmResponse>(&outcome)) {
    // Empty fields keep their separators, so "ok ||prov||0|0" shows an empty text, model and
    // finish reason, distinct from a row where defaults were filled in.
    return "ok " + r->text + "|" + r->model + "|" + r->provider + "|" + r->finish_reason + "|" +
           std::to_string(r->input_tokens) + "|" + std::to_string(r->output_tokens);
  }
  const auto& e = std::get<LlmError>(outcome);
  // The status is optional and is read only when set. Every error row expects a number here, so an
  // error that lost its status would print "none" and fail its row.
  return "error " + e.message + "|" + (e.status ? std::to_string(*e.status) : "none");
}

// One row of the table; expected is written in the format of describe, so changing that format
// means changing the rows too.
struct Case {
  LlmDialect dialect;
  std::uint16_t status;
  const char* body;
  const char* expected;
};

constexpr auto kOai = LlmDialect::OpenAiCompatible;
constexpr auto kAnt = LlmDialect::Anthropic;
constexpr auto kGem = LlmDialect::Gemini;

// The rows also fix which rule wins when several apply. An OpenAI-compatible 404 with "{}" gives
// "no choices", while the same reply in the Anthropic dialect gives "HTTP status 404"; a 200
// carrying both an error and a choice gives the error.
TEST(MapReplyTest, StatusAndBodyToOutcome) {
  const std::vector<Case> cases = {
      // Full answers.
      {kOai, 200,
       R"({"choices":[{"message":{"content":"hello"},"finish_reason":"length"},{"message":{"content":"no"}}],"model":"gpt-x","usage":{"prompt_tokens":3,"completion_tokens":4}})",
       "ok hello|gpt-x|prov|length|3|4"},
      {kAnt, 200,
       R"({"content":[{"type":"text","text":"hello"},{"text":"no"}],"model":"claude-x","usage":{"input_tokens":5,"output_tokens":6},"stop_reason":"max_tokens"})",
       "ok hello|claude-x|prov|max_tokens|5|6"},
      {kGem, 200,
       R"({"candidates":[{"content":{"role":"model","parts":[{"text":"hello"},{"text":"no"}]},"finishReason":"MAX_TOKENS"}],"usageMetadata":{"promptTokenCount":7,"candidatesTokenCount":8},"modelVersion":"g"})",
       "ok hello|cfg-model|prov|MAX_TOKENS|7|8"},
      // Defaults for what the reply leaves out.
      {kOai, 200, R"({"choices":[{"message":{}}]})", "ok |cfg-model|prov|stop|0|0"},
      {kAnt, 200, "{}", "ok |cfg-model|prov|end_turn|0|0"},
      {kAnt, 201, R"({"content":[{"type":"tool_use"},{"text":"later"}]})",
       "ok |cfg-model|prov|end_turn|0|0"},
      {kAnt, 200, R"({"content":[]})", "ok |cfg-model|prov|end_turn|0|0"},
      {kGem, 200, "{}", "ok |cfg-model|prov|STOP|0|0"},
      {kGem, 200, R"({"candidates":[]})", "ok |cfg-model|prov|STOP|0|0"},
      {kGem, 299, R"({"candidates":[{"content":{"parts":[]}}]})", "ok |cfg-model|prov|STOP|0|0"},
      {kGem, 200, R"({"candidates":[{"finishReason":"SAFETY"}]})",
       "ok |cfg-model|prov|SAFETY|0|0"},
      // Content without parts (a reply cut short), or a first part without
      // text: empty text, the rest as read.
      {kGem, 200,
       R"({"candidates":[{"content":{"role":"model"},"finishReason":"MAX_TOKENS"}],"usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":0}})",
       "ok |cfg-model|prov|MAX_TOKENS|5|0"},
      {kGem, 200, R"({"candidates":[{"content":{"role":"model","parts":null}}]})",
       "ok |cfg-model|prov|STOP|0|0"},
      {kGem, 200,
       R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f"}},{"text":"later"}]},"finishReason":"STOP"}]})",
       "ok |cfg-model|prov|STOP|0|0"},
      {kGem, 200, R"({"candidates":[{"content":{"parts":[{"text":null}]},"finishReason":"OTHER"}]})",
       "ok |cfg-model|prov|OTHER|0|0"},
      {kGem, 200, R"({"candidates":[{"content":{"parts":[{"text":"first"},{"inlineData":{}}]}}]})",
       "ok first|cfg-model|prov|STOP|0|0"},
      // Empty texts from the reply stay empty.
      {kOai, 200, R"({"choices":[{"message":{"content":""},"finish_reason":""}],"model":""})",
       "ok ||prov||0|0"},
      // Unreadable bodies keep the status.
      {kOai, 200, "", "error error decoding response body|200"},
      {kAnt, 503, "<html><body>Service Unavailable</body></html>",
       "error error decoding response body|503"},
      // The provider's error comes first, with its message or "error".
      {kOai, 401, R"({"error":{"message":"bad key","type":"auth"}})", "error bad key|401"},
      {kOai, 200, R"({"error":{"message":"both"},"choices":[{"message":{"content":"x"}}]})",
       "error both|200"},
      {kAnt, 429, R"({"type":"error","error":{"type":"rate_limit"}})", "error error|429"},
      {kGem, 400, R"({"error":{"code":400,"message":null}})", "error error|400"},
      // OpenAI-compatible replies need a choice, whatever the status.
      {kOai, 200, "{}", "error no choices|200"},
      {kOai, 200, R"({"choices":[]})", "error no choices|200"},
      {kOai, 404, "{}", "error no choices|404"},
      // Otherwise a status outside 200-299 fails the call.
      {kAnt, 404, "{}", "error HTTP status 404|404"},
      {kGem, 404, "{}", "error HTTP status 404|404"},
      {kOai, 500, R"({"choices":[{"message":{"content":"x"}}]})", "error HTTP status 500|500"},
      {kAnt, 302, "{}", "error HTTP status 302|302"},
      {kGem, 199, "{}", "error HTTP status 199|199"},
      {kAnt, 300, R"({"content":[{"text":"x"}]})", "error HTTP status 300|300"},
  };
  for (const Case& c : cases) {
    // The configured model differs from every model named in a body, so a row shows which one was
    // used: the Gemini row with modelVersion "g" still expects cfg-model. The key occurs in no
    // body, so redaction plays no part in these rows.
    const LlmConfig config("prov", "cfg-model", "secret-key-123");
    // A mismatch doesn't stop the loop, so one run reports every failing row, each identified by
    // its status and body.
    EXPECT_EQ(describe(map_reply(config, c.dialect, c.status, c.body)), c.expected)
        << c.status << " " << c.body;
  }
}

TEST(MapReplyTest, KeyEchoedByTheProviderIsRedacted) {
  const LlmConfig config("openai", "m", "sk-live-abcdef123");
  const LlmOutcome outcome = map_reply(
      config, kOai, 401, R"({"error":{"message":"Incorrect API key provided: sk-live-abcdef123."}})");
  // Throws, and so fails the test, if the outcome is a response instead of an error.
  const auto& error = std::get<LlmError>(outcome);
  // Only the key is replaced: the full stop right after it in the body survives.
  EXPECT_EQ(error.message, "Incorrect API key provided: ****.");
  EXPECT_EQ(error.provider, "openai");
  // The printable form carries the redacted message too, prefixed with the configured provider and
  // without the status 401.
  EXPECT_EQ(error.to_string(), "LLM[openai]: Incorrect API key provided: ****.");
}

}  // namespace
}  // namespace qel
