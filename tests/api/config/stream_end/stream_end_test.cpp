// Loading a configuration when the parser's call that answers the end of the
// stream leaves errno ENOMEM behind, as a call whose allocations succeeded may
// (glibc's malloc does when the heap cannot grow and it maps the block
// instead). This binary stands in for fy_parser_parse: every call goes to the
// real one, and one that answers null after the stream's last event leaves
// errno ENOMEM.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libfyaml.h>

#include <cerrno>
#include <string>

#include "api/config/config_loader.h"
#include "api/config/config_test_support.h"

namespace {

bool stream_ended = false;  // the real parser has answered the stream's end
int ends_answered = 0;      // nulls answered after it

}  // namespace

extern "C" struct fy_event* fy_parser_parse(struct fy_parser* parser) {
  using Parse = struct fy_event* (*)(struct fy_parser*);
  static const auto real = reinterpret_cast<Parse>(dlsym(RTLD_NEXT, "fy_parser_parse"));
  struct fy_event* event = real(parser);
  if (event != nullptr) {
    stream_ended = event->type == FYET_STREAM_END;
  } else if (stream_ended) {
    ++ends_answered;
    errno = ENOMEM;
  }
  return event;
}

namespace qel {
namespace {

// A whole document, and one whose only document ends with its marker.
const char* const kDocuments[] = {
    config_test::kLlmSettings,
    "---\nkorvane:\n  provider: openai\n  model: m\n  api_key: k\n"
    "  endpoint: http://127.0.0.1:9/v1\n...\n",
};

TEST(StreamEnd, ErrnoLeftBehindAtTheEndIsNoFailure) {
  for (const char* document : kDocuments) {
    SCOPED_TRACE(document);
    stream_ended = false;
    ends_answered = 0;
    const ConfigResult<KorvaneConfig> result = load_config_str(document);
    ASSERT_EQ(ends_answered, 1);  // the stand-in answered the end as meant
    config_test::expect_llm_settings(result);
  }
}

}  // namespace
}  // namespace qel
