// LLM calls over HTTPS against the local fake provider, which serves a
// throwaway self-signed certificate made with the openssl tool. The client
// trusts it through LlmClient::trusting_only together with the embedded
// bundle, so that parsing its roots costs what parsing the embedded bundle
// costs.
//
// Each iteration makes one call in each of three ways, in turn, and counts
// the CPU time of this process (the server is another process) and the wall
// time of each:
//   fresh_client  a new client per call, as a run made one before
//   shared_client one client for every call, as the runs of one Korvane
//                 object and its agents and pipelines share one
//   bare_curl     a bare libcurl POST of the same body on one easy handle
//                 kept across calls (its CA file holds only the server's
//                 certificate)
// Printed as counters, never asserted: the CPU ratio shared_client /
// bare_curl (goal: within 2x) and how many connections the shared client's
// calls opened (goal: 1 for all of them, the server keeping alive).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <variant>

#include "engine/llm/client/embedded_root_certificates.h"
#include "engine/llm/client/llm_client.h"
#include "engine/llm/client/llm_complete.h"
#include "engine/llm/client/provider_request.h"
#include "support/fake_provider_process.h"

namespace qel {
namespace {

using WallClock = std::chrono::steady_clock;

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The same request with plain libcurl on one kept handle.
class BareCurl {
 public:
  BareCurl(const HttpRequest& request, const std::string& ca_file) : request_(request) {
    for (const HttpHeader& header : request.headers)
      headers_ = curl_slist_append(headers_, (header.name + ": " + header.value).c_str());
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(h_, CURLOPT_URL, request_.address.c_str());
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request_.body.size()));
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, request_.body.data());
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &discard);
  }
  ~BareCurl() {
    curl_easy_cleanup(h_);
    curl_slist_free_all(headers_);
  }
  BareCurl(const BareCurl&) = delete;
  BareCurl& operator=(const BareCurl&) = delete;

  bool post() { return curl_easy_perform(h_) == CURLE_OK; }

 private:
  HttpRequest request_;
  CURL* h_ = curl_easy_init();
  curl_slist* headers_ = nullptr;
};

struct Tally {
  double cpu = 0;
  WallClock::duration wall{};
  template <class Call>
  bool time(Call call) {
    const double cpu_start = cpu_seconds();
    const auto wall_start = WallClock::now();
    const bool ok = call();
    wall += WallClock::now() - wall_start;
    cpu += cpu_seconds() - cpu_start;
    return ok;
  }
};

void BM_HttpsRunsVsBareCurl(benchmark::State& state) {
  const testing::TestCertificate cert = testing::make_self_signed_certificate("IP:127.0.0.1");
  testing::FakeProvider fake(cert);
  const LlmConfig config = LlmConfig("openai", "m", "sk-bench-key")
                               .with_base_url(fake.base_url() + "/v1")
                               .with_system_prompt("You are a helpful assistant.");
  const std::string input = "What is the capital of France?";
  const std::string roots = std::string(embedded_root_certificates()) + "\n" + cert.cert_pem;
  const auto answered = [&](const LlmClient& client) {
    return std::holds_alternative<LlmResponse>(llm_complete(client, config, input, std::nullopt));
  };

  // The shared client's calls come first, alone, so that the server's
  // connection numbers tell how many connections they opened.
  const LlmClient shared = LlmClient::trusting_only(roots);
  BareCurl bare(build_request(config, build_chat_messages(config, input, std::nullopt)),
                cert.cert_path);
  Tally fresh_tally;
  Tally shared_tally;
  Tally bare_tally;
  for (auto _ : state) {
    if (!shared_tally.time([&] { return answered(shared); })) {
      state.SkipWithError("a call of the shared client failed");
      return;
    }
  }
  std::set<unsigned> connections;
  for (const testing::RecordedRequest& request : fake.requests())
    connections.insert(request.connection);
  const auto shared_calls = static_cast<double>(state.iterations());

  // Then the three ways in turn, as many calls again.
  shared_tally = {};
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    const bool ok = fresh_tally.time([&] { return answered(LlmClient::trusting_only(roots)); }) &&
                    shared_tally.time([&] { return answered(shared); }) &&
                    bare_tally.time([&] { return bare.post(); });
    if (!ok) {
      state.SkipWithError("a call failed");
      return;
    }
  }
  const auto us = [&](double seconds) { return seconds * 1e6 / shared_calls; };
  const auto wall_us = [&](WallClock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / shared_calls;
  };
  state.counters["connections"] = static_cast<double>(connections.size());
  state.counters["fresh_cpu_us"] = us(fresh_tally.cpu);
  state.counters["shared_cpu_us"] = us(shared_tally.cpu);
  state.counters["bare_cpu_us"] = us(bare_tally.cpu);
  state.counters["fresh_wall_us"] = wall_us(fresh_tally.wall);
  state.counters["shared_wall_us"] = wall_us(shared_tally.wall);
  state.counters["bare_wall_us"] = wall_us(bare_tally.wall);
  if (bare_tally.cpu > 0) {
    state.counters["cpu_ratio_shared"] = shared_tally.cpu / bare_tally.cpu;
    state.counters["cpu_ratio_fresh"] = fresh_tally.cpu / bare_tally.cpu;
  }
}
BENCHMARK(BM_HttpsRunsVsBareCurl)->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel
