// llm_complete against the local fake provider, a fresh client per call,
// alternated with a bare libcurl POST of the same body on a fresh handle.
// Each iteration makes one call of each, in alternating order; the ratio of their times is
// printed as the counter "ratio" (goal: within 1.1x), never asserted.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include "engine/llm/client/llm_client.h"
#include "engine/llm/client/llm_complete.h"
#include "engine/llm/client/provider_request.h"
#include "support/fake_provider_process.h"

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The same request with plain libcurl: no share, no limits, no checks.
bool bare_post(const HttpRequest& request) {
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), &curl_easy_cleanup);
  curl_slist* headers = nullptr;
  for (const HttpHeader& header : request.headers)
    headers = curl_slist_append(headers, (header.name + ": " + header.value).c_str());
  headers = curl_slist_append(headers, "Expect:");
  std::string body;
  curl_easy_setopt(h.get(), CURLOPT_URL, request.address.c_str());
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &body);
  const bool ok = curl_easy_perform(h.get()) == CURLE_OK && !body.empty();
  curl_slist_free_all(headers);
  return ok;
}

void BM_LlmCompleteVsBareCurl(benchmark::State& state) {
  testing::FakeProvider fake;
  fake.queue(R"({"times":0,"body":"{\"choices\":[{\"message\":{\"content\":\"fake answer\"}}],\"model\":\"m\",\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":2}}"})");
  const LlmConfig config =
      LlmConfig("openai", "m", "sk-bench-key").with_base_url(fake.base_url() + "/v1").with_system_prompt(
          "You are a helpful assistant.");
  const std::string input = "What is the capital of France?";
  const HttpRequest request =
      build_request(config, build_chat_messages(config, input, std::nullopt));

  Clock::duration complete{};
  Clock::duration bare{};
  bool complete_first = true;  // alternated, so that neither call always follows the other
  for (auto _ : state) {
    bool ok = true;
    const auto timed_complete = [&] {
      const auto start = Clock::now();
      ok = ok && std::holds_alternative<LlmResponse>(
                     llm_complete(LlmClient(), config, input, std::nullopt));
      complete += Clock::now() - start;
    };
    const auto timed_bare = [&] {
      const auto start = Clock::now();
      ok = ok && bare_post(request);
      bare += Clock::now() - start;
    };
    if (complete_first) {
      timed_complete();
      timed_bare();
    } else {
      timed_bare();
      timed_complete();
    }
    complete_first = !complete_first;
    if (!ok) {
      state.SkipWithError("a call failed");
      break;
    }
  }
  const auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() /
           static_cast<double>(state.iterations());
  };
  if (state.iterations() > 0 && bare.count() > 0) {
    state.counters["llm_complete_us"] = us(complete);
    state.counters["bare_curl_us"] = us(bare);
    state.counters["ratio"] = us(complete) / us(bare);
  }
}
BENCHMARK(BM_LlmCompleteVsBareCurl)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel

BENCHMARK_MAIN();
