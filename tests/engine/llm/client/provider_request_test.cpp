/*
 * Checks two steps on the way from a config and a prompt to an HTTP request: build_chat_messages
 * picks the system text and lays out the messages, and build_request renders a message list for
 * the provider named in the config. The second test feeds hand-written lists to build_request
 * instead of the first step's output, so a failure points at one step. Both tests walk a table and
 * compare whole values, so message order, header order and JSON key order count as much as
 * content.
 */
#include "engine/llm/client/provider_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qel {
namespace {

// Text given by the call beats the config's prompt, and only an absent value falls through. An
// empty string counts as given: prompt "P" with system "" yields an empty system message, not "P".
// With both absent, the list holds the user message alone.
TEST(BuildChatMessagesTest, SystemTextFromCallThenConfigThenNone) {
  struct Case {
    std::optional<std::string> prompt;  // config.system_prompt
    std::optional<std::string> system;  // given by the call
    std::vector<ChatMessage> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {{"user", "hi"}}},
      {"P", std::nullopt, {{"system", "P"}, {"user", "hi"}}},
      {"P", "S", {{"system", "S"}, {"user", "hi"}}},
      {"P", "", {{"system", ""}, {"user", "hi"}}},
      {"", std::nullopt, {{"system", ""}, {"user", "hi"}}},
  };
  for (const Case& c : cases) {
    LlmConfig config("openai", "m", "k");
    // Skipped for nullopt, so that row tests a config whose prompt was never set, which must
    // differ from one set to "".
    if (c.prompt) config = config.with_system_prompt(*c.prompt);
    // The view points into the table's own string, which outlives the call.
    const auto messages = build_chat_messages(
        config, "hi", c.system ? std::optional<std::string_view>(*c.system) : std::nullopt);
    // Printing "(none)" for an absent value keeps it apart from an empty one in a failure message.
    EXPECT_EQ(messages, c.expected) << c.prompt.value_or("(none)") << " / "
                                    << c.system.value_or("(none)");
  }
}

// Rows fill these fields by position: the name for failure output, two inputs, then the three
// expected parts of the request.
struct RequestCase {
  const char* name;
  LlmConfig config;
  std::vector<ChatMessage> messages;
  std::string address;
  std::vector<HttpHeader> headers;
  // Compared as text, not as parsed JSON, so spacing, key order and number format must match
  // exactly.
  std::string body;
};

const std::vector<ChatMessage> kSystemAndUser = {{"system", "S"}, {"user", "hi"}};
const std::vector<ChatMessage> kUserOnly = {{"user", "hi"}};
// Has two system messages, one at each end, and roles beyond user, to show what each dialect
// keeps. Anthropic and Gemini rows expect only "second" as system text; Gemini also turns
// "assistant" into "model" and "tool" into "user".
const std::vector<ChatMessage> kConversation = {
    {"system", "first"}, {"user", "q"}, {"assistant", "a"},
    {"tool", "t"},       {"system", "second"}};

const HttpHeader kJson{"content-type", "application/json"};
const HttpHeader kAnthropicVersion{"anthropic-version", "2023-06-01"};

// Rows name only what they vary. None sets a token limit or temperature, so the 4096 and 0.7 in
// the expected bodies are what an untouched config gives.
LlmConfig config(const char* provider, const char* model = "m", const char* key = "k") {
  return LlmConfig(provider, model, key);
}

// The provider name is matched by case: "Anthropic" gets the OpenAI form, as does the unknown
// "custom". An empty system text is still written, while an absent one leaves its field out.
TEST(BuildRequestTest, AddressHeadersAndBodyByDialect) {
  const std::vector<RequestCase> cases = {
      {"openai with system", config("openai"), kSystemAndUser,
       "https://api.openai.com/v1/chat/completions",
       {{"Authorization", "Bearer k"}, kJson},
       R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"hi"}],"max_tokens":4096,"temperature":0.7})"},
      {"anthropic with system", config("anthropic"), kSystemAndUser,
       "https://api.anthropic.com/v1/messages",
       {{"x-api-key", "k"}, kAnthropicVersion, kJson},
       R"({"model":"m","messages":[{"role":"user","content":"hi"}],"max_tokens":4096,"system":"S"})"},
      {"gemini with system", config("gemini"), kSystemAndUser,
       "https://generativelanguage.googleapis.com/v1beta/models/m:generateContent?key=k",
       {kJson},
       R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"system_instruction":{"parts":[{"text":"S"}]},"generationConfig":{"maxOutputTokens":4096,"temperature":0.7}})"},
      {"openai without system", config("openai"), kUserOnly,
       "https://api.openai.com/v1/chat/completions",
       {{"Authorization", "Bearer k"}, kJson},
       R"({"model":"m","messages":[{"role":"user","content":"hi"}],"max_tokens":4096,"temperature":0.7})"},
      {"anthropic without system", config("anthropic"), kUserOnly,
       "https://api.anthropic.com/v1/messages",
       {{"x-api-key", "k"}, kAnthropicVersion, kJson},
       R"({"model":"m","messages":[{"role":"user","content":"hi"}],"max_tokens":4096})"},
      {"gemini without system", config("gemini"), kUserOnly,
       "https://generativelanguage.googleapis.com/v1beta/models/m:generateContent?key=k",
       {kJson},
       R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"maxOutputTokens":4096,"temperature":0.7}})"},
      {"anthropic empty system", config("anthropic"), {{"system", ""}, {"user", "hi"}},
       "https://api.anthropic.com/v1/messages",
       {{"x-api-key", "k"}, kAnthropicVersion, kJson},
       R"({"model":"m","messages":[{"role":"user","content":"hi"}],"max_tokens":4096,"system":""})"},
      {"gemini empty system", config("gemini"), {{"system", ""}, {"user", "hi"}},
       "https://generativelanguage.googleapis.com/v1beta/models/m:generateContent?key=k",
       {kJson},
       R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"system_instruction":{"parts":[{"text":""}]},"generationConfig":{"maxOutputTokens":4096,"temperature":0.7}})"},
      {"openai keeps every role", config("openai"), kConversation,
       "https://api.openai.com/v1/chat/completions",
       {{"Authorization", "Bearer k"}, kJson},
       R"({"model":"m","messages":[{"role":"system","content":"first"},{"role":"user","content":"q"},{"role":"assistant","content":"a"},{"role":"tool","content":"t"},{"role":"system","content":"second"}],"max_tokens":4096,"temperature":0.7})"},
      {"anthropic keeps the last system", config("anthropic"), kConversation,
       "https://api.anthropic.com/v1/messages",
       {{"x-api-key", "k"}, kAnthropicVersion, kJson},
       R"({"model":"m","messages":[{"role":"user","content":"q"},{"role":"assistant","content":"a"},{"role":"tool","content":"t"}],"max_tokens":4096,"system":"second"})"},
      {"gemini maps roles, keeps the last system", config("gemini"), kConversation,
       "https://generativelanguage.googleapis.com/v1beta/models/m:generateContent?key=k",
       {kJson},
       R"({"contents":[{"role":"user","parts":[{"text":"q"}]},{"role":"model","parts":[{"text":"a"}]},{"role":"user","parts":[{"text":"t"}]}],"system_instruction":{"parts":[{"text":"second"}]},"generationConfig":{"maxOutputTokens":4096,"temperature":0.7}})"},
      {"ollama, no base, empty key", config("ollama", "llama3", ""), kUserOnly,
       "http://localhost:11434/v1/chat/completions",
       {{"Authorization", "Bearer "}, kJson},
       R"({"model":"llama3","messages":[{"role":"user","content":"hi"}],"max_tokens":4096,"temperature":0.7})"},
      {"capitalised Anthropic speaks openai", config("Anthropic"), kSystemAndUser,
       "https://api.openai.com/v1/chat/completions",
       {{"Authorization", "Bearer k"}, kJson},
       R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"hi"}],"max_tokens":4096,"temperature":0.7})"},
      {"gemini model path segments, key percent-encoded", config("gemini", "a/b", "key 1"), kUserOnly,
       "https://generativelanguage.googleapis.com/v1beta/models/a/b:generateContent?key=key%201",
       {kJson},
       R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"maxOutputTokens":4096,"temperature":0.7}})"},
      {"gemini key holding query delimiters", config("gemini", "m", "AIza#S&T x=\xC3\xA9%/"),
       kUserOnly,
       "https://generativelanguage.googleapis.com/v1beta/models/m:generateContent"
       "?key=AIza%23S%26T%20x%3D%C3%A9%25%2F",
       {kJson},
       R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"maxOutputTokens":4096,"temperature":0.7}})"},
      {"base url wins, texts escaped", config("custom", "m\"x").with_base_url("http://127.0.0.1:9/v9/"),
       {{"user", "line\n\"q\" \xC3\xA9\x01"}},
       "http://127.0.0.1:9/v9/chat/completions",
       {{"Authorization", "Bearer k"}, kJson},
       "{\"model\":\"m\\\"x\",\"messages\":[{\"role\":\"user\",\"content\":\"line\\n\\\"q\\\" "
       "\xC3\xA9\\u0001\"}],\"max_tokens\":4096,\"temperature\":0.7}"},
  };
  for (const RequestCase& c : cases) {
    const HttpRequest request = build_request(c.config, c.messages);
    // EXPECT rather than ASSERT, so one bad row reports every part that differs and later rows
    // still run.
    EXPECT_EQ(request.address, c.address) << c.name;
    EXPECT_EQ(request.headers, c.headers) << c.name;
    EXPECT_EQ(request.body, c.body) << c.name;
  }
}

}  // namespace
}  // namespace qel
