// The libcurl transport and llm_complete against the local fake provider.
#include "engine/llm/client/llm_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/interrupt/interrupt_check.h"
#include "core/interrupt/interrupted.h"
#include "engine/llm/client/llm_complete.h"
#include "engine/llm/client/provider_request.h"
#include "engine/llm/root_store_support/root_store_support.h"
#include "support/fake_provider_process.h"

namespace qel {
namespace {

using testing::FakeProvider;
using testing::RecordedRequest;

LlmError error_of(const LlmOutcome& outcome) {
  const auto* e = std::get_if<LlmError>(&outcome);
  return e != nullptr ? *e : LlmError("(no error: the call succeeded)", "");
}

// The header lines of a raw request head, without the request line.
std::vector<std::string> header_lines(const std::string& head) {
  std::vector<std::string> lines;
  std::size_t start = head.find("\r\n") + 2;
  for (std::size_t end; (end = head.find("\r\n", start)) != std::string::npos && end > start;
       start = end + 2)
    lines.push_back(head.substr(start, end - start));
  return lines;
}

std::string request_line(const std::string& head) { return head.substr(0, head.find("\r\n")); }

class LlmClientTest : public ::testing::Test {
 protected:
  LlmConfig config(const char* provider, const char* key = "k-123") const {
    return LlmConfig(provider, "m", key).with_base_url(fake.base_url() + "/v1");
  }
  std::string url(const std::string& path) const { return fake.base_url() + path; }

  FakeProvider fake;
  LlmClient client;
};

TEST_F(LlmClientTest, SendsTheSystemHeadersAndNothingElseButHostAcceptAndLength) {
  struct Case {
    const char* provider;
    const char* key;
    std::string path;
    std::vector<std::string> system_headers;
  };
  const std::vector<Case> cases = {
      {"openai", "k-123", "/v1/chat/completions",
       {"Authorization: Bearer k-123", "content-type: application/json"}},
      {"anthropic", "k-123", "/v1/messages",
       {"x-api-key: k-123", "anthropic-version: 2023-06-01", "content-type: application/json"}},
      {"gemini", "k-123", "/v1/models/m:generateContent?key=k-123",
       {"content-type: application/json"}},
      {"anthropic", "", "/v1/messages",
       {"x-api-key:", "anthropic-version: 2023-06-01", "content-type: application/json"}},
      {"ollama", "", "/v1/chat/completions",
       {"Authorization: Bearer ", "content-type: application/json"}},
  };
  for (const Case& c : cases) {
    fake.reset();
    const LlmConfig cfg = config(c.provider, c.key).with_system_prompt("S");
    const LlmOutcome outcome = llm_complete(client, cfg, "hi", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<LlmResponse>(outcome)) << error_of(outcome).message;
    EXPECT_EQ(std::get<LlmResponse>(outcome).text, "fake answer");

    const std::vector<RecordedRequest> sent = fake.requests();
    ASSERT_EQ(sent.size(), 1U) << c.provider;
    EXPECT_EQ(request_line(sent[0].head), "POST " + c.path + " HTTP/1.1");
    const std::string body = build_request(cfg, build_chat_messages(cfg, "hi", std::nullopt)).body;
    EXPECT_EQ(sent[0].body, body);
    std::vector<std::string> system_headers;
    std::vector<std::string> client_headers;
    for (const std::string& line : header_lines(sent[0].head)) {
      const std::string name = line.substr(0, line.find(':'));
      (name == "Host" || name == "Accept" || name == "Content-Length" ? client_headers
                                                                       : system_headers)
          .push_back(line);
    }
    EXPECT_EQ(system_headers, c.system_headers) << c.provider;
    EXPECT_EQ(client_headers,
              (std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(fake.port()),
                                        "Accept: */*",
                                        "Content-Length: " + std::to_string(body.size())}));
  }
}

TEST_F(LlmClientTest, CopiesOfAClientReuseTheConnection) {
  const LlmClient copy = client;
  EXPECT_TRUE(std::holds_alternative<LlmResponse>(llm_complete(client, config("openai"), "a", {})));
  EXPECT_TRUE(std::holds_alternative<LlmResponse>(llm_complete(copy, config("openai"), "b", {})));
  EXPECT_TRUE(
      std::holds_alternative<LlmResponse>(llm_complete(LlmClient(), config("openai"), "c", {})));
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[0].connection, sent[1].connection);
  EXPECT_NE(sent[1].connection, sent[2].connection);
}

TEST_F(LlmClientTest, CallsOnManyThreadsThroughOneClientEachGetTheirReply) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 5;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string input = "t" + std::to_string(t) + "-" + std::to_string(i);
        const LlmOutcome outcome = llm_complete(client, config("openai"), input, std::nullopt);
        if (std::holds_alternative<LlmResponse>(outcome)) ++answered;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), kThreads * kCalls);
  std::set<unsigned> connections;
  for (const RecordedRequest& request : fake.requests()) connections.insert(request.connection);
  EXPECT_LE(connections.size(), static_cast<std::size_t>(kThreads));  // at most one per caller at once
}

// True when the call answered and the answer (the fake provider echoes the
// request's body) holds `input` as its user message.
bool echoes(const LlmOutcome& outcome, const std::string& input) {
  const auto* response = std::get_if<LlmResponse>(&outcome);
  return response != nullptr &&
         response->text.find("\"content\":\"" + input + "\"") != std::string::npos;
}

TEST(LlmClientForkTest, ChildrenNeverUseTheParentsConnection) {
  const auto cert = testing::make_self_signed_certificate("IP:127.0.0.1");
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    const auto fake = testing::start_fake_provider(tls ? &cert : nullptr);
    fake->queue(R"({"echo":true,"times":0})");
    const LlmConfig cfg = LlmConfig("openai", "m", "k").with_base_url(fake->base_url());
    std::optional<LlmClient> client(LlmClient::trusting_only(cert.cert_pem));
    // The connection that the children inherit.
    ASSERT_TRUE(echoes(llm_complete(*client, cfg, "parent-first", std::nullopt), "parent-first"));

    constexpr int kChildren = 4;
    constexpr int kCalls = 15;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int wrong = 0;
        for (int i = 0; i < kCalls; ++i) {
          const std::string input = "child-" + std::to_string(c) + "-" + std::to_string(i);
          if (!echoes(llm_complete(*client, cfg, input, std::nullopt), input)) ++wrong;
        }
        client.reset();  // the child's last copy goes: nothing reaches the parent's connection
        _exit(wrong);
      }
      children.push_back(pid);
    }
    int parent_wrong = 0;
    for (int i = 0; i < kCalls; ++i) {
      const std::string input = "parent-" + std::to_string(i);
      if (!echoes(llm_complete(*client, cfg, input, std::nullopt), input)) ++parent_wrong;
    }
    EXPECT_EQ(parent_wrong, 0);
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status)) << "child " << pid << " did not exit";
      EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong answers in child " << pid;
    }
    ASSERT_TRUE(echoes(llm_complete(*client, cfg, "parent-last", std::nullopt), "parent-last"));

    // Every call of the parent, before, during and after the children's,
    // went over its first connection, and no child's call did.
    std::set<unsigned> parent_connections;
    std::set<unsigned> child_connections;
    for (const RecordedRequest& request : fake->requests()) {
      (request.body.find("parent-") != std::string::npos ? parent_connections : child_connections)
          .insert(request.connection);
    }
    EXPECT_EQ(parent_connections.size(), 1U);
    EXPECT_GE(child_connections.size(), static_cast<std::size_t>(kChildren));
    for (const unsigned connection : parent_connections)
      EXPECT_EQ(child_connections.count(connection), 0U);
  }
}

// The interrupt check forks once the request waits for its held reply, as
// a signal handler that it runs may. The child opens a file, which must not
// land on a number the client's connection held, returns from the check
// into the call, and writes its file: its call fails at once, sending
// nothing, and the file holds what the child wrote. The parent's call gets
// its reply over its connection.
struct ForkInCall {
  FakeProvider* fake = nullptr;
  pid_t child = -1;  // in the parent, once forked
  int file = -1;     // in the child
};
ForkInCall fork_in_call;

bool fork_once_the_call_waits() noexcept {
  ForkInCall& f = fork_in_call;
  if (f.child >= 0 || f.file >= 0 || f.fake->requests().size() < 2) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    char path[] = "/tmp/qel-fork-in-call-XXXXXX";
    f.file = mkstemp(path);
    unlink(path);
  } else {
    f.child = pid;
    f.fake->release();
  }
  return false;
}

TEST(LlmClientForkTest, AChildForkedDuringACallDoesNotGoOnWithIt) {
  const auto cert = testing::make_self_signed_certificate("IP:127.0.0.1");
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    const auto fake = testing::start_fake_provider(tls ? &cert : nullptr);
    const LlmClient client = LlmClient::trusting_only(cert.cert_pem);
    const LlmConfig cfg = LlmConfig("openai", "m", "k").with_base_url(fake->base_url());
    ASSERT_TRUE(std::holds_alternative<LlmResponse>(llm_complete(client, cfg, "warm", {})));
    fake->queue(R"({"hold":true,"echo":true})");
    fork_in_call = {fake.get()};
    set_interrupt_check(&fork_once_the_call_waits);
    const LlmOutcome outcome = llm_complete(client, cfg, "held", std::nullopt);
    set_interrupt_check(nullptr);
    if (fork_in_call.file >= 0) {  // the child
      const std::string line = "the child's own line";
      std::string read_back(line.size(), '\0');
      const bool wrote = write(fork_in_call.file, line.data(), line.size()) ==
                             static_cast<ssize_t>(line.size()) &&
                         pread(fork_in_call.file, read_back.data(), line.size(), 0) ==
                             static_cast<ssize_t>(line.size()) &&
                         read_back == line;
      const bool failed_at_once =
          error_of(outcome).message ==
          "error sending request for url (" + fake->base_url() +
              "/chat/completions): the process forked during the call: the forked process "
              "does not go on with its parent's transfer";
      _exit(wrote && failed_at_once ? 0 : 1);
    }
    ASSERT_GE(fork_in_call.child, 0) << "the check never forked";
    int status = 0;
    ASSERT_EQ(waitpid(fork_in_call.child, &status, 0), fork_in_call.child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's call or its file went wrong";
    ASSERT_TRUE(std::holds_alternative<LlmResponse>(outcome)) << error_of(outcome).message;
    const std::vector<RecordedRequest> sent = fake->requests();
    ASSERT_EQ(sent.size(), 2U);  // the child sent nothing
    EXPECT_EQ(sent[0].connection, sent[1].connection);
  }
}

TEST_F(LlmClientTest, RepliesAndBrokenTransfers) {
  struct Case {
    const char* name;
    const char* reply;
    std::string message;
    std::optional<std::uint16_t> status;
  };
  const std::string address = url("/v1/chat/completions");
  const std::string too_large = "request or response body error for url (" + address +
                                "): response body larger than 16777216 bytes";
  const std::string cut_short =
      "error sending request for url (" + address +
      "): the transfer ended without a response status: the response head was cut short";
  const std::string unreadable = "error sending request for url (" + address + "): ";
  const std::string long_header_line = R"({"raw":"HTTP/1.1 200 OK\r\nX-Long: )" +
                                       std::string(200000, 'a') + R"(\r\n\r\n{}"})";
  const std::vector<Case> cases = {
      {"503 html", R"({"status":503,"headers":[["Content-Type","text/html"]],"body":"<html>down</html>"})",
       "error decoding response body", 503},
      {"200 empty", R"({"body":""})", "error decoding response body", 200},
      {"103 before the reply", R"({"informational":[103],"status":503,"body":"<html>"})",
       "error decoding response body", 503},
      {"404 empty object", R"({"status":404,"body":"{}"})", "no choices", 404},
      {"chunked answer", R"({"chunks":["{\"choices\":[{\"mess","age\":{\"content\":\"x\"}}]}"]})",
       "", 200},
      {"redirect not followed",
       R"({"status":302,"headers":[["Location","/elsewhere"]],"body":"{\"choices\":[{\"message\":{}}]}"})",
       "HTTP status 302", 302},
      {"short body", R"({"body":"{\"choices\"","content_length":100,"close":true})",
       "request or response body error for url (" + address + "): ", 200},
      {"announced too large", R"({"status":500,"content_length":16777217,"close":true})",
       too_large, 500},
      {"endless body", R"({"endless":true})", too_large, 200},
      {"head cut short", R"({"raw":"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"})",
       cut_short, std::nullopt},
      {"head cut short after a 103",
       R"({"raw":"HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 200 OK\r\n"})", cut_short,
       std::nullopt},
      // The request went out: a reply that cannot be read is no builder error.
      {"HTTP/0.9 reply", R"({"raw":"{\"choices\":[]}\r\n"})", unreadable, std::nullopt},
      {"status that is no number", R"({"raw":"HTTP/1.1 2OO OK\r\nContent-Length: 2\r\n\r\n{}"})",
       unreadable, std::nullopt},
      // libcurl before 8.6 fails such a line as out of memory, as it does
      // an allocation of its own that failed: the two read alike. From 8.6
      // on it reports a size limit. What counts is the libcurl the test
      // runs with, which may be newer than the headers it was built with.
      {"header line over libcurl's limit", long_header_line.c_str(),
       "error sending request for url (" + address + "): " +
           (curl_version_info(CURLVERSION_NOW)->version_num >= 0x080600
                ? "a header or field was larger than libcurl allows"
                : "out of memory"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    fake.reset();
    fake.queue(c.reply);
    const LlmOutcome outcome = llm_complete(client, config("openai"), "hi", std::nullopt);
    if (c.message.empty()) {
      EXPECT_TRUE(std::holds_alternative<LlmResponse>(outcome))
          << c.name << ": " << error_of(outcome).message;
    } else if (c.message.back() == ' ') {  // a prefix, libcurl's text follows
      EXPECT_EQ(error_of(outcome).message.rfind(c.message, 0), 0U)
          << c.name << ": " << error_of(outcome).message;
      EXPECT_GT(error_of(outcome).message.size(), c.message.size()) << c.name;
    } else {
      EXPECT_EQ(error_of(outcome).message, c.message) << c.name;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(error_of(outcome).status, c.status) << c.name;
    }
    EXPECT_EQ(fake.requests().size(), 1U) << c.name;
  }
}

// A provider that reads the request on a kept connection and closes it
// without a reply may have acted on it: the call fails and the request is
// not sent again. A kept connection closed while idle is replaced, and the
// request goes out once on the new one.
TEST(LlmClientKeptConnectionTest, ARequestGoesOutAtMostOnce) {
  const auto cert = testing::make_self_signed_certificate("IP:127.0.0.1");
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    const auto fake = testing::start_fake_provider(tls ? &cert : nullptr);
    const LlmClient client = LlmClient::trusting_only(cert.cert_pem);
    const LlmConfig cfg = LlmConfig("openai", "m", "k").with_base_url(fake->base_url());
    const auto call = [&] { return llm_complete(client, cfg, "hi", std::nullopt); };
    ASSERT_TRUE(std::holds_alternative<LlmResponse>(call()));  // the connection that is kept

    fake->queue(R"({"hangup":true})");
    const LlmError& error = error_of(call());
    EXPECT_EQ(error.message, "error sending request for url (" + fake->base_url() +
                                 "/chat/completions): the connection closed before a reply; "
                                 "the request is not sent again");
    EXPECT_FALSE(error.status.has_value());
    EXPECT_EQ(fake->requests().size(), 2U);
    ASSERT_TRUE(std::holds_alternative<LlmResponse>(call()));
    EXPECT_EQ(fake->requests().size(), 3U);

    fake->close_connections();
    const LlmOutcome after_idle_close = call();
    ASSERT_TRUE(std::holds_alternative<LlmResponse>(after_idle_close))
        << error_of(after_idle_close).message;
    const std::vector<RecordedRequest> sent = fake->requests();
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_NE(sent[3].connection, sent[2].connection);
  }
}

TEST_F(LlmClientTest, ClosedPortIsASendingFailureWithoutStatus) {
  const std::string base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  const LlmOutcome outcome =
      llm_complete(client, LlmConfig("custom", "m", "k").with_base_url(base), "hi", std::nullopt);
  const LlmError& error = error_of(outcome);
  EXPECT_EQ(error.message.rfind("error sending request for url (" + base + "/chat/completions): ", 0),
            0U)
      << error.message;
  EXPECT_FALSE(error.status.has_value());
  EXPECT_EQ(error.provider, "custom");
}

TEST_F(LlmClientTest, SilentProviderTimesOut) {
  fake.queue(R"({"delay":5})");
  TransportLimits limits;
  limits.total_timeout = std::chrono::seconds(1);
  const LlmOutcome outcome = llm_complete(client, config("anthropic"), "hi", std::nullopt, limits);
  EXPECT_EQ(error_of(outcome).message,
            "error sending request for url (" + url("/v1/messages") + "): operation timed out");
  EXPECT_FALSE(error_of(outcome).status.has_value());

  // An informational head is no reply: the status stays absent.
  fake.queue(R"({"informational":[102],"delay":5})");
  const LlmOutcome after_102 = llm_complete(client, config("gemini"), "hi", std::nullopt, limits);
  EXPECT_EQ(error_of(after_102).message.rfind("error sending request for url (", 0), 0U)
      << error_of(after_102).message;
  EXPECT_FALSE(error_of(after_102).status.has_value());
}

TEST_F(LlmClientTest, RequestsThatCannotBeMadeAreNeverSent) {
  struct Case {
    const char* name;
    LlmConfig config;
    std::string address_shown;
  };
  const std::string base = fake.base_url();
  const std::vector<Case> cases = {
      {"empty base", LlmConfig("openai", "m", "k").with_base_url(""), "/chat/completions"},
      {"no scheme", LlmConfig("openai", "m", "k").with_base_url("127.0.0.1:1/v1"),
       "127.0.0.1:1/v1/chat/completions"},
      {"other scheme", LlmConfig("openai", "m", "k").with_base_url("ftp://127.0.0.1:1"),
       "ftp://127.0.0.1:1/chat/completions"},
      {"unknown scheme", LlmConfig("openai", "m", "k").with_base_url("qel://127.0.0.1:1"),
       "qel://127.0.0.1:1/chat/completions"},
      {"space in gemini model", LlmConfig("gemini", "a b", "k").with_base_url(base),
       base + "/models/a b:generateContent?key=****"},
      {"NUL in base", LlmConfig("openai", "m", "k").with_base_url(base + std::string("\0x", 2)),
       base + "%00x/chat/completions"},
      {"line break in key", LlmConfig("openai", "m", "k\r\nX-Evil: 1").with_base_url(base),
       base + "/chat/completions"},
      {"NUL in anthropic key", LlmConfig("anthropic", "m", std::string("ab\0cd", 5)).with_base_url(base),
       base + "/messages"},
      {"DEL in model", LlmConfig("openai", "m\x7F", "k").with_base_url(base),
       base + "/chat/completions"},
      {"control byte in gemini key", LlmConfig("gemini", "m", "a\x1b").with_base_url(base),
       base + "/models/m:generateContent?key=****"},
      {"user-info with a space", LlmConfig("openai", "m", "k").with_base_url("http://us er:p w@127.0.0.1:1"),
       "http://****@127.0.0.1:1/chat/completions"},
  };
  for (const Case& c : cases) {
    const LlmError& error = error_of(llm_complete(client, c.config, "hi", std::nullopt));
    const std::string prefix = "builder error for url (" + c.address_shown + "): ";
    EXPECT_EQ(error.message.rfind(prefix, 0), 0U) << c.name << ": " << error.message;
    EXPECT_GT(error.message.size(), prefix.size()) << c.name;
    EXPECT_FALSE(error.status.has_value()) << c.name;
  }
  EXPECT_TRUE(fake.requests().empty());
  // A tab is allowed in a key.
  EXPECT_TRUE(std::holds_alternative<LlmResponse>(
      llm_complete(client, config("openai", "a\tb"), "hi", std::nullopt)));
}

TEST_F(LlmClientTest, KeyEchoedByTheServerAppearsInNoFailureText) {
  const char* key = "sk-secret-0123456789";
  fake.queue(R"({"status":401,"body":"{\"error\":{\"message\":\"bad key sk-secret-0123456789\"}}"})");
  EXPECT_EQ(error_of(llm_complete(client, config("openai", key), "hi", std::nullopt)).message,
            "bad key ****");
  fake.queue(R"({"status":400,"body":"{\"error\":{\"message\":\"key=sk-secret-0123456789 refused\"}}"})");
  EXPECT_EQ(error_of(llm_complete(client, config("gemini", key), "hi", std::nullopt)).message,
            "key=**** refused");
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  const LlmError& error = error_of(llm_complete(
      client, LlmConfig("gemini", "m", key).with_base_url(closed), "hi", std::nullopt));
  EXPECT_EQ(error.message.rfind("error sending request for url (" + closed +
                                    "/models/m:generateContent?key=****): ",
                                0),
            0U)
      << error.message;
  EXPECT_EQ(error.message.find(key), std::string::npos);
}

// Every form of user-info in the base address, and keys holding a control
// character and a space: none of it shows in the failure text. Every
// address points at a closed port on 127.0.0.1 or cannot be parsed at all.
TEST_F(LlmClientTest, NoUserInfoOrKeyShowsInAFailureText) {
  const std::string host = "127.0.0.1:" + std::to_string(testing::closed_port());
  struct Case {
    std::string base;
    std::string shown;  // how the failure text begins to show the address
  };
  const std::string fullwidth_at = "\xef\xbc\xa0";
  std::vector<Case> cases = {
      {"http://user:pw/SECRET@" + host, "http://****@" + host},
      {"http://user:pw?SECRET@" + host, "http://****@" + host},
      {"http://user:pw#SECRET@" + host, "http://****@" + host},
      {"http://user:pw@SECRET@" + host, "http://****@" + host},
      {"http://user:pw%40SECRET@" + host, "http://****@" + host},
      {"http://user:pw SECRET@" + host, "http://****@" + host},
      {"http://user:SECRET" + fullwidth_at + host, "http://****" + fullwidth_at + host},
      {"user:SECRET@" + host, "****@" + host},
      {"//user:SECRET@" + host, "//****@" + host},
      {"http://SECRET:@" + host, "http://****@" + host},
      {"http://SECRET@" + host, "http://****@" + host},
      // One or three slashes: libcurl takes the address and its
      // user-info.
      {"http:/user:SECRET@" + host, "http:/****@" + host},
      {"http:///user:SECRET@" + host, "http:///****@" + host},
      // However short the user-info the transfer reads.
      {"http:/S:C@" + host, "http:/****@" + host},
      {"http:///SEC@" + host, "http:///****@" + host},
      // No scheme, and a password that the shown address would mask in
      // part or percent-encode.
      {"user:SECRET-one://SECRET-two@" + host, "****@" + host},
      {"user:SECRET-one\rSECRET-two@" + host, "****@" + host},
      // Addresses libcurl refuses (a bad port, user or host, four
      // slashes): the user-info is masked all the same, however short.
      {"http:/user:SECRET@127.0.0.1:99999", "http:/****@127.0.0.1:99999"},
      {"https:/us er:SECRET@" + host, "https:/****@" + host},
      {"http:/SEC@127.0.0.1:1x", "http:/****@127.0.0.1:1x"},
      {"http:/user:p@SECRET@bad<host>:1", "http:/****@bad<host>:1"},
      {"http:///user:SECRET@127.0.0.1:99999", "http:///****@127.0.0.1:99999"},
      {"http:////user:SECRET@" + host, "http:////****@" + host},
      {"http:////S:C@" + host, "http:////****@" + host},
  };
  // A password holding a raw '/', '?' or '#' in an address libcurl refuses
  // (one slash and an empty port, four slashes, an empty user name): the
  // user-info runs to the last at-sign.
  for (const char raw : {'/', '?', '#'}) {
    const std::string password = std::string("SECRET") + raw + "SECRET";
    cases.push_back({"http:/user:" + password + "@127.0.0.1:", "http:/****@127.0.0.1:"});
    cases.push_back({"http:////user:" + password + "@" + host, "http:////****@" + host});
    cases.push_back({"http:/:" + password + "@" + host, "http:/****@" + host});
  }
  for (const Case& c : cases) {
    // The request address each dialect makes of the base.
    for (const auto& [provider, path] : std::vector<std::pair<const char*, std::string>>{
             {"openai", "/chat/completions"},
             {"anthropic", "/messages"},
             {"gemini", "/models/m:generateContent?key=****"}}) {
      const LlmConfig cfg = LlmConfig(provider, "m", "k").with_base_url(c.base);
      const std::string message = error_of(llm_complete(client, cfg, "hi", std::nullopt)).message;
      EXPECT_NE(message.find(" for url (" + c.shown + path + "): "), std::string::npos)
          << provider << ": " << c.base << ": " << message;
      EXPECT_EQ(message.find("SECRET"), std::string::npos)
          << provider << ": " << c.base << ": " << message;
    }
  }
  for (const std::string key : {"AIza\x01HEAD TAILSECRET", "a\x1b SECRET"}) {
    const LlmConfig cfg = LlmConfig("gemini", "m", key).with_base_url("http://" + host);
    const std::string message = error_of(llm_complete(client, cfg, "hi", std::nullopt)).message;
    EXPECT_EQ(message.rfind("builder error for url (http://" + host +
                                "/models/m:generateContent?key=****): ",
                            0),
              0U)
        << message;
    EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
  }
  EXPECT_TRUE(fake.requests().empty());
}

// Asks to stop once `stop_at` has passed: the call has long been waiting
// by then, and the reply it waits for comes much later.
std::atomic<std::chrono::steady_clock::time_point> stop_at;
bool stop_when_due() noexcept { return std::chrono::steady_clock::now() >= stop_at.load(); }

// A port on 127.0.0.1 that takes connections into its backlog and never
// answers on them.
class SilentListener {
 public:
  SilentListener() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    socklen_t length = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  unsigned port() const { return port_; }

 private:
  int fd_ = socket(AF_INET, SOCK_STREAM, 0);
  unsigned port_ = 0;
};

TEST_F(LlmClientTest, InterruptAbandonsAWaitingCallAndLeavesTheClientUsable) {
  const SilentListener silent;
  const std::string silent_tls = "https://127.0.0.1:" + std::to_string(silent.port());
  struct Case {
    const char* name;
    std::string base;
    const char* reply;  // queued at the fake provider, if any
  };
  const Case cases[] = {
      {"reply held back", fake.base_url(), R"({"delay":60})"},
      {"TLS handshake never answered", silent_tls, nullptr},
  };
  for (const Case& c : cases) {
    fake.reset();
    if (c.reply != nullptr) fake.queue(c.reply);
    stop_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    set_interrupt_check(&stop_when_due);
    const LlmConfig cfg = LlmConfig("openai", "m", "k").with_base_url(c.base);
    EXPECT_THROW(llm_complete(client, cfg, "hi", std::nullopt), Interrupted) << c.name;
    set_interrupt_check(nullptr);
    if (c.reply != nullptr) {
      EXPECT_EQ(fake.requests().size(), 1U);  // it was waiting for the reply
    }
    // The same client answers the next call.
    const LlmOutcome next = llm_complete(client, config("openai"), "again", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<LlmResponse>(next)) << error_of(next).message;
  }
}

// Makes this process a network and mount namespace of its own in which a
// host name goes to a name server that never answers: /etc/resolv.conf
// names 127.0.0.1, where a UDP socket is bound that reads nothing, and the
// resolver waits `lookup_seconds` for it. False when no namespace can be
// made here (not root).
bool isolate_with_a_silent_name_server(int lookup_seconds) {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return false;
  // The bind mount below stays in this namespace.
  EXPECT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  char path[] = "/tmp/qel-resolv-XXXXXX";
  const int conf = mkstemp(path);
  const std::string text =
      "nameserver 127.0.0.1\noptions timeout:" + std::to_string(lookup_seconds) + " attempts:1\n";
  EXPECT_EQ(write(conf, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(conf);
  EXPECT_EQ(mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
  unlink(path);
  const int control = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq loopback{};
  std::strcpy(loopback.ifr_name, "lo");
  EXPECT_EQ(ioctl(control, SIOCGIFFLAGS, &loopback), 0);
  loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
  EXPECT_EQ(ioctl(control, SIOCSIFFLAGS, &loopback), 0);
  close(control);
  const int name_server = socket(AF_INET, SOCK_DGRAM, 0);  // open until the process ends
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(name_server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return true;
}

std::size_t entries_in(const char* directory) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++count;
  return count;
}

// A call that ends while its host name is still being looked up (its
// connect or total deadline passes, or an interrupt stops it) ends then,
// not when the name server answers. Each client is destroyed right after
// its call while libcurl's lookup thread still waits; the thread ends on
// its own once the resolver gives up, closing what it kept.
TEST(LlmClientLookupTest, ACallEndedDuringAHostNameLookupEndsAtOnce) {
  constexpr int kLookupSeconds = 5;
  constexpr int kCannotIsolate = 77;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!isolate_with_a_silent_name_server(kLookupSeconds)) _exit(kCannotIsolate);
    {  // libcurl's process-wide set-up, before the counts below
      const LlmClient warm;
      const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
      (void)llm_complete(warm, LlmConfig("openai", "m", "k").with_base_url(closed), "hi", {});
    }
    const std::size_t threads = entries_in("/proc/self/task");
    const std::size_t descriptors = entries_in("/proc/self/fd");
    struct Case {
      const char* name;
      std::chrono::milliseconds connect_timeout;
      std::chrono::milliseconds total_timeout;
      bool interrupt;  // at one second
    };
    using std::chrono::seconds;
    const Case cases[] = {
        {"connect deadline", seconds(1), seconds(600), false},
        {"total deadline", seconds(30), seconds(1), false},
        {"interrupt", seconds(30), seconds(600), true},
    };
    const std::string base = "http://llmhost.test:8080";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TransportLimits limits;
      limits.connect_timeout = c.connect_timeout;
      limits.total_timeout = c.total_timeout;
      const std::size_t threads_before = entries_in("/proc/self/task");
      const auto start = std::chrono::steady_clock::now();
      {
        const LlmClient client;
        const LlmConfig cfg = LlmConfig("openai", "m", "k").with_base_url(base);
        if (c.interrupt) {
          stop_at = start + seconds(1);
          set_interrupt_check(&stop_when_due);
          EXPECT_THROW(llm_complete(client, cfg, "hi", std::nullopt, limits), Interrupted);
          set_interrupt_check(nullptr);
        } else {
          EXPECT_EQ(error_of(llm_complete(client, cfg, "hi", std::nullopt, limits)).message,
                    "error sending request for url (" + base +
                        "/chat/completions): operation timed out");
        }
      }
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
      EXPECT_GT(entries_in("/proc/self/task"), threads_before)
          << "no lookup was left waiting: the call waited for it";
    }
    const auto given_up = std::chrono::steady_clock::now() + seconds(10 * kLookupSeconds);
    while (entries_in("/proc/self/task") > threads && std::chrono::steady_clock::now() < given_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entries_in("/proc/self/task"), threads) << "a lookup thread never ended";
    EXPECT_EQ(entries_in("/proc/self/fd"), descriptors) << "a lookup thread's socket stayed open";
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  const int code = WEXITSTATUS(status);
  if (code == kCannotIsolate)
    GTEST_SKIP() << "no network and mount namespace of its own can be made here (needs root)";
  EXPECT_EQ(code, 0) << "see the child's failures above";
}

class LlmClientTlsTest : public ::testing::Test {};

TEST_F(LlmClientTlsTest, CertificatesAreVerified) {
  const auto own = testing::make_self_signed_certificate("IP:127.0.0.1");
  const auto other_name = testing::make_self_signed_certificate("DNS:other.test");
  const auto call = [](const LlmClient& client, FakeProvider& server) {
    return llm_complete(client, LlmConfig("openai", "m", "k").with_base_url(server.base_url()),
                        "hi", std::nullopt);
  };
  {
    FakeProvider server(own);
    const LlmError& refused = error_of(call(LlmClient(), server));
    EXPECT_EQ(refused.message.rfind(
                  "error sending request for url (" + server.base_url() + "/chat/completions): ", 0),
              0U)
        << refused.message;
    EXPECT_FALSE(refused.status.has_value());
    const LlmOutcome accepted = call(LlmClient::trusting_only(own.cert_pem), server);
    ASSERT_TRUE(std::holds_alternative<LlmResponse>(accepted)) << error_of(accepted).message;
    EXPECT_EQ(std::get<LlmResponse>(accepted).text, "fake answer");
  }
  {
    // One client's calls go over one TLS connection.
    FakeProvider server(own);
    const LlmClient client = LlmClient::trusting_only(own.cert_pem);
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(std::holds_alternative<LlmResponse>(call(client, server)));
    std::set<unsigned> connections;
    for (const RecordedRequest& request : server.requests()) connections.insert(request.connection);
    EXPECT_EQ(connections.size(), 1U);
  }
  {
    FakeProvider server(other_name);
    const LlmError& refused = error_of(call(LlmClient::trusting_only(other_name.cert_pem), server));
    EXPECT_EQ(refused.message.rfind("error sending request for url (", 0), 0U) << refused.message;
    EXPECT_FALSE(refused.status.has_value());
  }
  // Roots to trust that hold a certificate OpenSSL cannot use fail the call
  // saying so, not as out of memory.
  for (const testing::PemText& text : testing::pem_texts()) {
    if (text.usable) continue;
    FakeProvider server(own);
    const LlmError& refused =
        error_of(call(LlmClient::trusting_only(own.cert_pem + text.pem), server));
    EXPECT_EQ(refused.message,
              "error sending request for url (" + server.base_url() +
                  "/chat/completions): a root certificate given to trust cannot be used");
    EXPECT_FALSE(refused.status.has_value());
  }
}

}  // namespace
}  // namespace qel
