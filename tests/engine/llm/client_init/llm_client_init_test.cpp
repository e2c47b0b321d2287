// Setting up the LLM client when memory runs short for a moment: a call
// fails, nothing of the failure is kept, and the next call works. This
// binary stands in for __register_atfork (the C library's registration
// behind pthread_atfork), for curl_share_init and, in
// share_setopt_stand_in.c, for curl_share_setopt's sharing of a cache, each
// failing on request as it does when it cannot allocate, and forwarding to
// the real one otherwise. The process's first client is made by the first
// test.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <optional>
#include <string>
#include <variant>

#include "engine/llm/client/llm_client.h"
#include "engine/llm/client/llm_complete.h"
#include "support/fake_provider_process.h"

namespace {

int fork_handler_failures_due = 0;  // the next registrations that fail
int fork_handler_failures = 0;
int share_failures_due = 0;
int share_failures = 0;

}  // namespace

extern "C" int __register_atfork(void (*prepare)(), void (*parent)(), void (*child)(),
                                 void* dso_handle) {
  using Register = int (*)(void (*)(), void (*)(), void (*)(), void*);
  static const auto real = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__register_atfork"));
  if (fork_handler_failures_due > 0) {
    --fork_handler_failures_due;
    ++fork_handler_failures;
    return ENOMEM;
  }
  return real(prepare, parent, child, dso_handle);
}

extern "C" CURLSH* curl_share_init() {
  using Init = CURLSH* (*)();
  static const auto real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "curl_share_init"));
  if (share_failures_due > 0) {
    --share_failures_due;
    ++share_failures;
    return nullptr;
  }
  return real();
}

// share_setopt_stand_in.c
extern "C" int qel_sharing_failures_due;
extern "C" int qel_sharing_failures;
extern "C" int qel_sharing_failure;

namespace qel {
namespace {

std::string outcome_text(const LlmOutcome& outcome) {
  if (const auto* response = std::get_if<LlmResponse>(&outcome)) return response->text;
  return std::get<LlmError>(outcome).message;
}

struct Case {
  const char* name;
  int* failures_due;
  int* failures;
  std::string detail;  // of the failed call's text
  CURLSHcode sharing_failure = CURLSHE_NOMEM;
};

TEST(LlmClientInitTest, ASetUpThatFailedIsTriedAgainByTheNextCall) {
  testing::FakeProvider fake;
  const LlmConfig config = LlmConfig("openai", "m", "k").with_base_url(fake.base_url());
  const std::string address = fake.base_url() + "/chat/completions";
  // The fork handlers are registered with the process's first client: this
  // row must come first.
  const Case cases[] = {
      {"fork handlers", &fork_handler_failures_due, &fork_handler_failures, "Out of memory"},
      {"connection cache", &share_failures_due, &share_failures, "out of memory"},
      {"sharing a cache", &qel_sharing_failures_due, &qel_sharing_failures, "out of memory"},
      // Any other failure keeps libcurl's own text.
      {"sharing a cache, not built in", &qel_sharing_failures_due, &qel_sharing_failures,
       "Feature not enabled in this library", CURLSHE_NOT_BUILT_IN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel_sharing_failure = c.sharing_failure;
    *c.failures = 0;
    *c.failures_due = 2;  // the client's own set-up, then its first call's
    const LlmClient client;
    const std::string failed = outcome_text(llm_complete(client, config, "hi", std::nullopt));
    EXPECT_EQ(*c.failures, 2);
    EXPECT_EQ(failed, "builder error for url (" + address + "): " + c.detail);
    EXPECT_EQ(outcome_text(llm_complete(client, config, "hi", std::nullopt)), "fake answer");
    EXPECT_EQ(outcome_text(llm_complete(LlmClient(), config, "hi", std::nullopt)), "fake answer");
  }
  EXPECT_EQ(fake.requests().size(), 2 * std::size(cases));
}

}  // namespace
}  // namespace qel
