// The libcurl transfer of the LLM client against the local fake provider,
// with one allocation failing part way through a call, and with libcurl's
// waits, handles and results observed: this binary stands in for
// curl_multi_poll, curl_multi_perform, curl_multi_remove_handle,
// curl_multi_info_read and curl_easy_setopt and forwards to libcurl's own.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "core/interrupt/interrupt_check.h"
#include "core/interrupt/interrupted.h"
#include "engine/llm/client/llm_client.h"
#include "engine/llm/client/llm_complete.h"
#include "support/allocation/failing_allocator.h"
#include "support/fake_provider_process.h"

namespace {

// What the stand-ins see of the transfers (the tests call on one thread).
struct Waits {
  int count = 0;
  int longest_ms = 0;
  int until_stop = 0;      // > 0: the wait that ends this many waits later asks to stop
  bool stop_asked = false;
  bool check_answered = false;               // the interrupt check has answered the stop
  bool driven_before_check = false;          // libcurl was driven again in between
  std::chrono::steady_clock::time_point asked_at;
};
Waits waits;

template <class Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

#if defined(__SANITIZE_ADDRESS__)
#define QEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_ASAN 1
#endif
#endif
#ifdef QEL_ASAN
extern "C" void* __asan_region_is_poisoned(void* begin, std::size_t size);
#endif

// Where each easy handle's error buffer and callback data point; in the
// ASan build, a removal from the multi handle checks that they still live.
struct Pointed {
  void* error_buffer = nullptr;
  void* progress_data = nullptr;
};
std::map<CURL*, Pointed> pointed;
int removals = 0;
int removals_after_scope = 0;

}  // namespace

// curl.h declares the option as an enumeration, which clang takes for a
// type that undergoes promotion; it is passed as an int-sized value.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  using SetLong = CURLcode (*)(CURL*, CURLoption, long);
  using SetPointer = CURLcode (*)(CURL*, CURLoption, void*);
  using SetOffset = CURLcode (*)(CURL*, CURLoption, curl_off_t);
  static const auto set = dlsym(RTLD_NEXT, "curl_easy_setopt");
  va_list arguments;
  va_start(arguments, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = reinterpret_cast<SetLong>(set)(handle, option, va_arg(arguments, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    code = reinterpret_cast<SetOffset>(set)(handle, option, va_arg(arguments, curl_off_t));
  } else {  // object and function pointers, blobs
    void* value = va_arg(arguments, void*);
    if (option == CURLOPT_ERRORBUFFER) pointed[handle].error_buffer = value;
    if (option == CURLOPT_XFERINFODATA) pointed[handle].progress_data = value;
    code = reinterpret_cast<SetPointer>(set)(handle, option, value);
  }
  va_end(arguments);
  return code;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

extern "C" CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  using Remove = CURLMcode (*)(CURLM*, CURL*);
  static const Remove remove = real<Remove>("curl_multi_remove_handle");
  ++removals;
#ifdef QEL_ASAN
  const Pointed& p = pointed[easy];
  if ((p.error_buffer != nullptr && __asan_region_is_poisoned(p.error_buffer, CURL_ERROR_SIZE)) ||
      (p.progress_data != nullptr && __asan_region_is_poisoned(p.progress_data, 1)))
    ++removals_after_scope;
#endif
  return remove(multi, easy);
}

extern "C" CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[],
                                     unsigned int extra_nfds, int timeout_ms, int* ret) {
  using Poll = CURLMcode (*)(CURLM*, curl_waitfd*, unsigned int, int, int*);
  static const Poll poll = real<Poll>("curl_multi_poll");
  ++waits.count;
  waits.longest_ms = std::max(waits.longest_ms, timeout_ms);
  const CURLMcode code = poll(multi, extra_fds, extra_nfds, timeout_ms, ret);
  if (waits.until_stop > 0 && --waits.until_stop == 0) {
    waits.stop_asked = true;
    waits.asked_at = std::chrono::steady_clock::now();
  }
  return code;
}

extern "C" CURLMcode curl_multi_perform(CURLM* multi, int* running_handles) {
  using Perform = CURLMcode (*)(CURLM*, int*);
  static const Perform perform = real<Perform>("curl_multi_perform");
  if (waits.stop_asked && !waits.check_answered) waits.driven_before_check = true;
  return perform(multi, running_handles);
}

namespace {

// What libcurl reported of the last transfer it finished. Its own function
// is looked up before main, not on a first call that a test may make with
// an allocation failure pending.
std::optional<CURLcode> transfer_result;
using InfoRead = CURLMsg* (*)(CURLM*, int*);
const InfoRead info_read = real<InfoRead>("curl_multi_info_read");

}  // namespace

extern "C" CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  CURLMsg* message = info_read(multi, queued);
  if (message != nullptr && message->msg == CURLMSG_DONE) transfer_result = message->data.result;
  return message;
}

namespace qel {
namespace {

using testing::AllocationFailureScope;
using testing::FakeProvider;

bool stop_when_asked() noexcept {
  if (!waits.stop_asked) return false;
  waits.check_answered = true;
  return true;
}

// The stop is asked for during a wait while the server stays silent: the
// interrupt check answers it when that wait ends, before libcurl runs again
// (and so before its progress callback could), and no wait is longer than
// the interval of the check. The call is abandoned at most one interval
// after the stop was asked for, however seldom libcurl reports progress.
TEST(LlmTransferInterruptTest, TheCheckRunsAfterEveryWait) {
  FakeProvider fake;
  fake.queue(R"({"delay":30})");
  LlmClient client;
  waits = {};
  waits.until_stop = 3;
  set_interrupt_check(&stop_when_asked);
  EXPECT_THROW(llm_complete(client, LlmConfig("openai", "m", "k").with_base_url(fake.base_url()),
                            "hi", std::nullopt),
               Interrupted);
  const auto delay = std::chrono::steady_clock::now() - waits.asked_at;
  set_interrupt_check(nullptr);
  EXPECT_TRUE(waits.check_answered);
  EXPECT_FALSE(waits.driven_before_check);
  EXPECT_EQ(waits.count, 3);
  EXPECT_LE(waits.longest_ms, kInterruptCheckIntervalMs);
  std::printf("stop answered %.1f ms after it was asked for\n",
              std::chrono::duration<double, std::milli>(delay).count());
  waits = {};
}

// A transfer abandoned part way through the reply's body is removed from
// its multi handle while its error buffer and the state its callbacks fill
// still live (checked in the ASan build, where they are poisoned once out
// of scope).
TEST(LlmTransferInterruptTest, AnAbandonedTransferIsRemovedBeforeItsStateGoes) {
  FakeProvider fake;
  fake.queue(R"({"chunks":["{\"choices\":[","{}]}"],"chunk_delay":30})");
  LlmClient client;
  waits = {};
  waits.until_stop = 5;  // long after the head and the first chunk; the second is held back
  removals = removals_after_scope = 0;
  set_interrupt_check(&stop_when_asked);
  EXPECT_THROW(llm_complete(client, LlmConfig("openai", "m", "k").with_base_url(fake.base_url()),
                            "hi", std::nullopt),
               Interrupted);
  set_interrupt_check(nullptr);
  waits = {};
  EXPECT_EQ(removals, 1);
  EXPECT_EQ(removals_after_scope, 0);
  EXPECT_EQ(fake.requests().size(), 1U);
  const LlmOutcome next =
      llm_complete(client, LlmConfig("openai", "m", "k").with_base_url(fake.base_url()), "hi",
                   std::nullopt);
  EXPECT_TRUE(std::holds_alternative<LlmResponse>(next));
}

// One allocation fails during a call on a new client, which makes its
// handles in that call: the first, the second and so on until a call
// reaches none. No failure unwinds through libcurl: the call throws
// std::bad_alloc (the allocation was the call's own, before or after the
// transfer), or fails with an out-of-memory text, or answers (the failure
// struck where it could be done without). The same client answers the next
// call every time. The allocations of C++ over http and https, and over http
// those of the C library too, libcurl's own (not in the sanitizer build,
// which cannot fail them): a call that fails while libcurl's handles, its
// parsed address and its options are set up, before any transfer ends,
// reads as out of memory, and so does a transfer that libcurl ends with
// CURLE_OUT_OF_MEMORY. (Some of libcurl's failed allocations during a
// transfer it reports otherwise, as a host it could not resolve, say: those
// read as libcurl says.)
TEST(LlmTransferAllocationFailure, AFailedAllocationFailsOneCallOnly) {
  const auto cert = testing::make_self_signed_certificate("IP:127.0.0.1");
  const struct {
    bool tls;
    testing::Reach reach;
  } cases[] = {{false, testing::Reach::cxx},
               {true, testing::Reach::cxx},
               {false, testing::Reach::with_c_library}};
  for (const auto& c : cases) {
    if (c.reach == testing::Reach::with_c_library && !testing::kFailsCLibraryAllocations) continue;
    const bool tls = c.tls;
    SCOPED_TRACE(std::string(tls ? "https" : "http") +
                 (c.reach == testing::Reach::cxx ? ", C++" : ", C++ and the C library"));
    const auto fake = testing::start_fake_provider(tls ? &cert : nullptr);
    // An answer in three chunks: the body is collected in three steps.
    fake->queue(R"({"times":0,"chunks":["{\"choices\":[{\"message\":",)"
                R"("{\"content\":\"fake answer\"}}",)"
                R"("]}"]})");
    const LlmConfig config = LlmConfig("openai", "m", "k").with_base_url(fake->base_url());
    int body_failures = 0;
    bool reached = true;
    for (long failing = 0; reached; ++failing) {
      ASSERT_LT(failing, 5000) << "the call never succeeded";
      SCOPED_TRACE("failing allocation " + std::to_string(failing));
      const LlmClient client = LlmClient::trusting_only(cert.cert_pem);
      std::optional<LlmOutcome> outcome;
      transfer_result.reset();
      {
        AllocationFailureScope failure(failing, c.reach);
        try {
          outcome = llm_complete(client, config, "hi", std::nullopt);
        } catch (const std::bad_alloc&) {
        }
        reached = !testing::allocation_failure_pending();
      }
      if (outcome && std::holds_alternative<LlmError>(*outcome)) {
        const std::string& message = std::get<LlmError>(*outcome).message;
        if (c.reach == testing::Reach::cxx || !transfer_result ||
            transfer_result == CURLE_OUT_OF_MEMORY) {
          EXPECT_TRUE(message.ends_with(": out of memory")) << message;
        }
        if (message.starts_with("request or response body error for url (")) ++body_failures;
      } else if (!reached) {
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(std::get<LlmResponse>(*outcome).text, "fake answer");
      }
      const LlmOutcome next = llm_complete(client, config, "hi", std::nullopt);
      ASSERT_TRUE(std::holds_alternative<LlmResponse>(next)) << std::get<LlmError>(next).message;
    }
    EXPECT_GT(body_failures, 0);  // some failures struck while libcurl delivered the body
  }
}

}  // namespace
}  // namespace qel
