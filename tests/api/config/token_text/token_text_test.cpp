// Loading a configuration when libfyaml cannot allocate the text of a token,
// and when a call that answered leaves errno ENOMEM behind. This binary stands
// in for fy_token_get_text, which libfyaml's own calls reach too: the call
// chosen answers as libfyaml does when the text's allocation fails, with
// errno ENOMEM and either an empty text (libfyaml 0.7 falls back to a copy of
// "") or null (that copy failed as well), or it answers the real text and
// leaves errno ENOMEM, as a successful malloc that had to map its block may.
// Every other call goes to the real one. An empty text answered for a token
// whose text is empty is that text, whole.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libfyaml.h>

#include <cerrno>
#include <new>
#include <optional>
#include <string>

#include "api/config/config_loader.h"
#include "api/config/config_test_support.h"

namespace {

// How the chosen call answers.
enum class Answer { kEmptyText, kNull, kWholeText };

int text_calls = 0;     // calls made since the count was last reset
int failing_call = -1;  // the call, counted from 0, that answers so; -1 for none
Answer answer = Answer::kEmptyText;
int text_failures = 0;
bool answered_whole = false;  // the chosen call answered the token's whole text

}  // namespace

extern "C" const char* fy_token_get_text(struct fy_token* token, size_t* length) {
  using GetText = const char* (*)(struct fy_token*, size_t*);
  static const auto real = reinterpret_cast<GetText>(dlsym(RTLD_NEXT, "fy_token_get_text"));
  if (text_calls++ != failing_call) return real(token, length);
  ++text_failures;
  const char* text = real(token, length);
  answered_whole = answer == Answer::kWholeText || (answer == Answer::kEmptyText && *length == 0);
  if (answer == Answer::kWholeText) {
    errno = ENOMEM;
    return text;
  }
  *length = 0;
  errno = ENOMEM;
  return answer == Answer::kEmptyText ? "" : nullptr;
}

namespace qel {
namespace {

// The same settings written plainly, through each other kind of token whose
// text is asked (quoted and block scalars, a tag, an anchor and its alias),
// and beside a block scalar whose text is empty, which libfyaml allocates.
struct Document {
  const char* name;
  const char* text;
  int texts;  // the texts the reader asks for in a load that fails nowhere
};
const Document kDocuments[] = {
    {"plain", config_test::kLlmSettings, 9},
    {"every token kind",
     "key: &key k\n"
     "korvane:\n"
     "  provider: !!str openai\n"
     "  model: 'm'\n"
     "  api_key: *key\n"
     "  endpoint: >-\n    http://127.0.0.1:9/v1\n",
     13},
    {"empty text",
     "korvane:\n  provider: openai\n  model: m\n  api_key: k\n  endpoint: http://127.0.0.1:9/v1\n"
     "  system_prompt: >-\n",
     11},
};

using config_test::expect_llm_settings;

struct Form {
  const char* name;
  Answer answer;
  // The load fails as out of memory, unless the answer is the token's whole
  // text; else it reads whole.
  bool out_of_memory;
};

class TokenTextFailure : public testing::TestWithParam<Form> {};

// Each text the load asks for answers so in turn: a failed text fails the
// load as out of memory and the next load, whose texts all come, reads the
// document whole; a whole text with ENOMEM left behind, an empty one
// included, is read as it is.
TEST_P(TokenTextFailure, FailsTheLoadOnlyWhenATextIsMissing) {
  answer = GetParam().answer;
  for (const Document& document : kDocuments) {
    SCOPED_TRACE(document.name);
    failing_call = -1;
    text_calls = 0;
    expect_llm_settings(load_config_str(document.text));
    const int calls = text_calls;
    // The reader asks for these texts itself: every failure below is one of
    // its calls, not one the library makes inside its own.
    ASSERT_EQ(calls, document.texts);
    for (int call = 0; call < calls; ++call) {
      SCOPED_TRACE("failing text call " + std::to_string(call));
      text_failures = 0;
      text_calls = 0;
      failing_call = call;
      answered_whole = false;
      std::optional<ConfigResult<KorvaneConfig>> result;
      try {
        result.emplace(load_config_str(document.text));
      } catch (const std::bad_alloc&) {
      }
      failing_call = -1;
      ASSERT_EQ(text_failures, 1);
      if (GetParam().out_of_memory && !answered_whole) {
        EXPECT_FALSE(result.has_value()) << "the load did not fail as out of memory";
      } else {
        ASSERT_TRUE(result.has_value()) << "the load failed as out of memory";
        expect_llm_settings(*result);
      }
      expect_llm_settings(load_config_str(document.text));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, TokenTextFailure,
                         testing::Values(Form{"empty_text", Answer::kEmptyText, true},
                                         Form{"null_text", Answer::kNull, true},
                                         Form{"whole_text_with_enomem", Answer::kWholeText, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
