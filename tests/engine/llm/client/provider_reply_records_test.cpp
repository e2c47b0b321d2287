// Which reply bodies can be read, and what the records then hold. A record
// that was read is shown by writing it back (absent fields as null), so one
// expected text covers every field.
#include "engine/llm/client/provider_reply_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schema/json_codec.h"

namespace qel {
namespace {

template <class R>
std::string read_back(std::string_view body) {
  JsonResult<R> result = from_json<R>(body);
  return result ? to_json(result.value()) : "FAILS";
}

struct Case {
  std::string (*read)(std::string_view);
  const char* body;
  const char* expected;  // the record written back, or FAILS
};

constexpr auto oai = read_back<OaiResp>;
constexpr auto ant = read_back<AntResp>;
constexpr auto gem = read_back<GemResp>;
constexpr auto msg = read_back<OaiMsg>;

TEST(ProviderReplyRecordsTest, ReadingRules) {
  const std::vector<Case> cases = {
      // Every field of a root record is optional.
      {oai, "{}", R"({"choices":null,"model":null,"usage":null,"error":null})"},
      {ant, "{}", R"({"content":null,"model":null,"usage":null,"stop_reason":null,"error":null})"},
      {gem, "{}", R"({"candidates":null,"usageMetadata":null,"error":null})"},
      // Error objects: their other keys are skipped.
      {oai, R"({"error":{"message":"bad key","type":"auth","param":null,"code":"x"}})",
       R"({"choices":null,"model":null,"usage":null,"error":{"message":"bad key"}})"},
      {ant, R"({"type":"error","error":{"type":"overloaded","message":"busy"}})",
       R"({"content":null,"model":null,"usage":null,"stop_reason":null,"error":{"message":"busy"}})"},
      {gem, R"({"error":{"code":400,"message":"no","status":"INVALID_ARGUMENT"}})",
       R"({"candidates":null,"usageMetadata":null,"error":{"message":"no"}})"},
      {oai, R"({"error":{}})", R"({"choices":null,"model":null,"usage":null,"error":{"message":null}})"},
      // Choices and their messages.
      {oai, R"({"choices":[{}]})", "FAILS"},
      {oai, R"({"choices":[{"message":null}]})", "FAILS"},
      {oai, R"({"choices":[{"message":{}}]})",
       R"({"choices":[{"message":{"content":null},"finish_reason":null}],"model":null,"usage":null,"error":null})"},
      {oai, R"({"choices":[{"message":{"content":null}}]})",
       R"({"choices":[{"message":{"content":null},"finish_reason":null}],"model":null,"usage":null,"error":null})"},
      {oai, R"({"choices":{}})", "FAILS"},
      {oai, R"({"choices":[]})", R"({"choices":[],"model":null,"usage":null,"error":null})"},
      {oai, R"({"choices":null})", R"({"choices":null,"model":null,"usage":null,"error":null})"},
      // Gemini content may come without parts, and a part without text.
      {gem, R"({"candidates":[{"content":{"role":"model"}}]})",
       R"({"candidates":[{"content":{"role":"model","parts":null},"finishReason":null}],"usageMetadata":null,"error":null})"},
      {gem, R"({"candidates":[{"content":{"parts":[{"inlineData":{}}]}}]})",
       R"({"candidates":[{"content":{"parts":[{"text":null}]},"finishReason":null}],"usageMetadata":null,"error":null})"},
      {gem, R"({"candidates":[{"content":{"parts":[{"text":null}]}}]})",
       R"({"candidates":[{"content":{"parts":[{"text":null}]},"finishReason":null}],"usageMetadata":null,"error":null})"},
      // ... but what is there keeps its type.
      {gem, R"({"candidates":[{"content":{"parts":{}}}]})", "FAILS"},
      {gem, R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})", "FAILS"},
      {gem, R"({"candidates":[{"content":{"parts":["x"]}}]})", "FAILS"},
      {gem, R"({"candidates":[{"finishReason":"SAFETY"}]})",
       R"({"candidates":[{"content":null,"finishReason":"SAFETY"}],"usageMetadata":null,"error":null})"},
      {gem, R"({"candidates":[{"content":{"role":null,"parts":[{"text":"a"},{"text":"b"}]}}]})",
       R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]},"finishReason":null}],"usageMetadata":null,"error":null})"},
      // Anthropic blocks of any kind.
      {ant, R"({"content":[{"type":"tool_use","id":"t1","input":{"a":[1,{"b":null}]}},{"text":"x"}]})",
       R"({"content":[{"text":null},{"text":"x"}],"model":null,"usage":null,"stop_reason":null,"error":null})"},
      // Counts: plain integers 0..4294967295 only.
      {oai, R"({"usage":{"prompt_tokens":4294967295,"completion_tokens":0}})",
       R"({"choices":null,"model":null,"usage":{"prompt_tokens":4294967295,"completion_tokens":0},"error":null})"},
      {oai, R"({"usage":{"prompt_tokens":-1}})", "FAILS"},
      {oai, R"({"usage":{"prompt_tokens":4294967296}})", "FAILS"},
      {ant, R"({"usage":{"input_tokens":12.0}})", "FAILS"},
      {ant, R"({"usage":{"output_tokens":1e3}})", "FAILS"},
      {gem, R"({"usageMetadata":{"promptTokenCount":"12"}})", "FAILS"},
      {gem, R"({"usageMetadata":{"promptTokenCount":null,"candidatesTokenCount":7}})",
       R"({"candidates":null,"usageMetadata":{"promptTokenCount":null,"candidatesTokenCount":7},"error":null})"},
      // A repeated known key fails, an unknown one is skipped each time.
      {oai, R"({"model":"a","model":"a"})", "FAILS"},
      {oai, R"({"model":null,"model":"a"})", "FAILS"},
      {oai, R"({"x":1,"x":[{"y":[]}],"model":"a"})",
       R"({"choices":null,"model":"a","usage":null,"error":null})"},
      // Keys compare byte for byte after unescaping.
      {oai, R"({"Model":"a","mod\u0065l":"b"})",
       R"({"choices":null,"model":"b","usage":null,"error":null})"},
      // Positional form: exactly one element per field.
      {msg, R"(["hi"])", R"({"content":"hi"})"},
      {msg, "[null]", R"({"content":null})"},
      {msg, "[]", "FAILS"},
      {msg, R"(["hi","x"])", "FAILS"},
      {oai, R"([null,"m",null,null])", R"({"choices":null,"model":"m","usage":null,"error":null})"},
      {oai, R"([null,"m"])", "FAILS"},
      // Wrong kinds.
      {oai, R"({"model":5})", "FAILS"},
      {oai, R"({"usage":"none"})", "FAILS"},
      {oai, R"({"choices":["x"]})", "FAILS"},
      {oai, "null", "FAILS"},
      {oai, R"("text")", "FAILS"},
      // The whole body, front to back.
      {oai, " \t\r\n{}\n ", R"({"choices":null,"model":null,"usage":null,"error":null})"},
      {oai, "{} x", "FAILS"},
      {oai, "{}{}", "FAILS"},
      {oai, "", "FAILS"},
      {oai, "<html>503</html>", "FAILS"},
      {oai, R"({"model":"\ud800"})", "FAILS"},
      {oai, "{\"model\":\"\xFF\"}", "FAILS"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.body), c.expected) << c.body;
}

TEST(ProviderReplyRecordsTest, DeeplyNestedUnknownValuesAreSkipped) {
  const std::string deep_unknown = "{\"x\":" + std::string(5000, '[') + std::string(5000, ']') +
                                   ",\"model\":\"m\"}";
  EXPECT_EQ(read_back<OaiResp>(deep_unknown),
            R"({"choices":null,"model":"m","usage":null,"error":null})");
}

}  // namespace
}  // namespace qel
