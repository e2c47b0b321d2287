// Host lookups on a thread of their own: answers, waits, and lookups that
// their caller stops waiting for.
#include "engine/llm/client/host_lookup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qel {
namespace {

using std::chrono::milliseconds;

TEST(LookupHostTest, AnswersAreNumericTextsAndScopedAddressesFindNothing) {
  const int probe = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool ipv6 = probe >= 0;
  if (probe >= 0) close(probe);
  struct Case {
    const char* host;
    bool found;
    std::vector<std::string> addresses;
  };
  // Numeric hosts only: nothing here asks a name server.
  std::vector<Case> cases = {{"127.0.0.1", true, {"127.0.0.1"}}, {"fe80::1%lo", false, {}}};
  if (ipv6) cases.push_back({"::1", true, {"[::1]"}});
  for (const Case& c : cases) {
    const HostAddresses answer = lookup_host(c.host, "443");
    EXPECT_EQ(answer.found, c.found) << c.host;
    EXPECT_EQ(answer.addresses, c.addresses) << c.host;
  }
}

// A lookup that answers once it is let go.
std::mutex held_mutex;
std::condition_variable held_changed;
bool held_let_go = false;
int held_finished = 0;
bool held_signals_blocked = false;

HostAddresses held_lookup(const std::string& host, const std::string& port) noexcept {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  std::unique_lock lock(held_mutex);
  held_signals_blocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGALRM) == 1;
  held_changed.wait(lock, [] { return held_let_go; });
  ++held_finished;
  held_changed.notify_all();
  return {true, {host + "/" + port}};
}

class PendingLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::lock_guard guard(held_mutex);
    held_let_go = false;
    held_finished = 0;
  }
  void let_go() {
    const std::lock_guard guard(held_mutex);
    held_let_go = true;
    held_changed.notify_all();
  }
  void wait_until_finished(int count) {
    std::unique_lock lock(held_mutex);
    held_changed.wait(lock, [&] { return held_finished == count; });
  }
};

TEST_F(PendingLookupTest, TheAnswerComesOnceTheLookupEndsOnASignalFreeThread) {
  std::optional<PendingLookup> pending = PendingLookup::start("h.test", "80", &held_lookup);
  ASSERT_TRUE(pending.has_value());
  EXPECT_FALSE(pending->wait_for(milliseconds(0)));
  EXPECT_FALSE(pending->wait_for(milliseconds(20)));
  let_go();
  while (!pending->wait_for(milliseconds(100))) {
  }
  EXPECT_TRUE(pending->answer().found);
  EXPECT_EQ(pending->answer().addresses, std::vector<std::string>{"h.test/80"});
  EXPECT_TRUE(held_signals_blocked);
}

// The caller lets go of lookups still under way (the sanitizer builds check
// that each one's thread ends without touching freed memory and that what
// it held is freed).
TEST_F(PendingLookupTest, ALookupLeftUnansweredEndsAloneAndFreesWhatItHeld) {
  constexpr int kLookups = 4;
  for (int i = 0; i < kLookups; ++i) {
    std::optional<PendingLookup> pending =
        PendingLookup::start("h" + std::to_string(i) + ".test", "80", &held_lookup);
    ASSERT_TRUE(pending.has_value());
    EXPECT_FALSE(pending->wait_for(milliseconds(1)));
  }
  let_go();
  wait_until_finished(kLookups);
}

}  // namespace
}  // namespace qel
