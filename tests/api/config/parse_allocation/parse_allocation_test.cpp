// Loading configurations with each allocation of the load failing in turn:
// the first, the second and so on until a load completes without reaching
// the failure. Outside the sanitizer build (whose runtime owns malloc) the
// failures reach the C library's malloc family too, which libyaml allocates
// with. Each load either throws std::bad_alloc or reads as the load with no
// failure does: running out of memory never reads as a problem of the text,
// a good document is never refused, and a bad one keeps its own message.
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>

#include "api/config/config_loader.h"
#include "api/config/config_test_support.h"
#include "support/allocation/failing_allocator.h"

namespace qel {
namespace {

using testing::AllocationFailureScope;
using testing::Failing;
using testing::Reach;

// The four LLM settings written plainly, through each other kind of node
// (quoted and block scalars, a tag, an anchor and its alias, a directive),
// beside a block scalar whose text is empty; and documents that fail, in the
// first document and after it.
struct Document {
  const char* name;
  std::string text;
};
const Document kDocuments[] = {
    {"plain", config_test::kLlmSettings},
    {"every node kind",
     "%TAG !e! tag:yaml.org,2002:\n"
     "---\n"
     "key: &key k\n"
     "korvane:\n"
     "  provider: !!str openai\n"
     "  model: 'm'\n"
     "  api_key: *key\n"
     "  endpoint: >-\n    http://127.0.0.1:9/v1\n"
     "  comply: [\"a\\tb\", !e!str c]\n"},
    {"empty text",
     "korvane:\n  provider: openai\n  model: m\n  api_key: k\n  endpoint: http://127.0.0.1:9/v1\n"
     "  system_prompt: >-\n"},
    {"syntax error", "korvane:\n  provider: openai\n  ? a:\t:\n"},
    {"second document", "korvane:\n  provider: openai\n---\nkorvane: {}\n"},
    {"nesting too deep", "korvane: " + std::string(130, '[') + std::string(130, ']')},
};

// What a load read: its settings, or its error's whole text.
std::string outcome(const ConfigResult<KorvaneConfig>& result) {
  if (!result) return "error: " + result.error().display();
  const GlobalConfig& korvane = result.value().korvane;
  std::string read = "read:";
  for (const auto& setting : {korvane.provider, korvane.model, korvane.api_key, korvane.endpoint})
    read += " " + setting.value_or("-");
  return read;
}

// Fails each allocation of loading `text` in turn, `failing` so; answers
// how many loads the sweep made.
long sweep(const std::string& text, const std::string& expected, Reach reach, Failing failing) {
  long failures = 0;
  for (;; ++failures) {
    if (failures > 100000) {
      ADD_FAILURE() << "the loads never ended";
      return failures;
    }
    std::optional<ConfigResult<KorvaneConfig>> result;
    bool struck = true;
    try {
      AllocationFailureScope failure(failures, reach, failing);
      result.emplace(load_config_str(text));
      struck = !testing::allocation_failure_pending();
    } catch (const std::bad_alloc&) {
    }
    if (result) {
      EXPECT_EQ(outcome(*result), expected) << "with allocation " << failures << " failing";
    }
    if (!struck) return failures + 1;
  }
}

class ParseAllocation : public ::testing::TestWithParam<Failing> {};

TEST_P(ParseAllocation, EveryLoadReadsWholeOrRunsOutOfMemory) {
  for (const Document& document : kDocuments) {
    SCOPED_TRACE(document.name);
    const std::string expected = outcome(load_config_str(document.text));
    const long cxx = sweep(document.text, expected, Reach::cxx, GetParam());
    const long every = sweep(document.text, expected, Reach::with_c_library, GetParam());
    EXPECT_GT(cxx, 10);  // the sweep went through the load's allocations
    // libyaml's own allocations were failed too.
    if (testing::kFailsCLibraryAllocations) {
      EXPECT_GT(every, cxx);
    }
  }
  // The documents read as they were written to.
  EXPECT_EQ(outcome(load_config_str(kDocuments[0].text)),
            "read: openai m k http://127.0.0.1:9/v1");
  EXPECT_EQ(outcome(load_config_str(kDocuments[1].text)),
            "read: openai m k http://127.0.0.1:9/v1");
}

INSTANTIATE_TEST_SUITE_P(Failures, ParseAllocation,
                         ::testing::Values(Failing::once, Failing::from_then_on),
                         [](const auto& info) {
                           return std::string(info.param == Failing::once ? "once"
                                                                          : "from_then_on");
                         });

}  // namespace
}  // namespace qel
