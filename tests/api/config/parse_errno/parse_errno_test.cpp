// Loading a configuration when every call of the parser leaves errno ENOMEM
// behind, as a call whose allocations all succeeded may (glibc's malloc does
// when the heap cannot grow and it maps the block instead). This binary
// stands in for fy_parser_parse: every call goes to the real one and, while
// `leave_enomem` is set, leaves errno ENOMEM whatever it answered: an event,
// the null past the stream's end, or the null after an error in the text.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libfyaml.h>

#include <cerrno>
#include <string>

#include "api/config/config_loader.h"
#include "api/config/config_test_support.h"

namespace {

bool leave_enomem = true;
bool stream_ended = false;  // the real parser has answered the stream's end
int ends_answered = 0;      // nulls answered after it
int errors_answered = 0;    // nulls answered before it

}  // namespace

extern "C" struct fy_event* fy_parser_parse(struct fy_parser* parser) {
  using Parse = struct fy_event* (*)(struct fy_parser*);
  static const auto real = reinterpret_cast<Parse>(dlsym(RTLD_NEXT, "fy_parser_parse"));
  struct fy_event* event = real(parser);
  if (event != nullptr) {
    stream_ended = event->type == FYET_STREAM_END;
  } else {
    ++(stream_ended ? ends_answered : errors_answered);
  }
  if (leave_enomem) errno = ENOMEM;
  return event;
}

namespace qel {
namespace {

void reset_counts() {
  stream_ended = false;
  ends_answered = 0;
  errors_answered = 0;
}

// A whole document, and one whose only document ends with its marker.
const char* const kDocuments[] = {
    config_test::kLlmSettings,
    "---\nkorvane:\n  provider: openai\n  model: m\n  api_key: k\n"
    "  endpoint: http://127.0.0.1:9/v1\n...\n",
};

TEST(ParseErrno, ErrnoLeftBehindIsNoFailure) {
  for (const char* document : kDocuments) {
    SCOPED_TRACE(document);
    reset_counts();
    const ConfigResult<KorvaneConfig> result = load_config_str(document);
    ASSERT_EQ(ends_answered, 1);  // the stand-in answered the end as meant
    ASSERT_EQ(errors_answered, 0);
    config_test::expect_llm_settings(result);
  }
}

struct SyntaxRow {
  const char* name;
  const char* yaml;
  const char* message;  // the Parse message, with or without errno left behind
};

class SyntaxErrorWithErrno : public testing::TestWithParam<SyntaxRow> {};

// The parser's null after an error in the text is that error, whatever
// errno says.
TEST_P(SyntaxErrorWithErrno, ReadsAsItsSyntaxMessage) {
  for (const bool enomem : {false, true}) {
    SCOPED_TRACE(enomem ? "ENOMEM left behind" : "errno as the parser left it");
    leave_enomem = enomem;
    reset_counts();
    std::string message;
    EXPECT_NO_THROW(message = config_test::parse_message(GetParam().yaml));
    leave_enomem = true;
    EXPECT_EQ(message, GetParam().message);
    EXPECT_EQ(errors_answered, 1);  // the stand-in answered the error as meant
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SyntaxErrorWithErrno,
    testing::Values(
        SyntaxRow{"unclosed_flow_sequence", "korvane: [1, 2",
                  "flow sequence without a closing bracket at line 2 column 1"},
        SyntaxRow{"unclosed_quote", "korvane:\n  model: \"m\n",
                  "double-quoted scalar without closing quote at line 2 column 11"},
        SyntaxRow{"tab_indentation", "korvane:\n\tprovider: openai\n",
                  "tab character may not be used as indentation at line 2 column 1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
