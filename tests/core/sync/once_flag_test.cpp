#include "core/sync/once_flag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qel {
namespace {

// Runs `body` on `count` threads started together.
template <class Body>
void on_threads(int count, Body body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(body);
  for (std::thread& t : threads) t.join();
}

TEST(OnceFlagTest, CallersAfterTheFirstWaitForItsCall) {
  OnceFlag flag;
  std::atomic<int> calls{0};
  std::atomic<bool> made{false};
  std::atomic<int> saw_it_made{0};
  on_threads(8, [&] {
    flag.call_once([&] {
      ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      made = true;
    });
    if (made) ++saw_it_made;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(saw_it_made, 8);
  flag.call_once([&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

// A call that throws leaves the flag unset: one of the callers waiting
// for it makes the call again, and the others wait for that one.
TEST(OnceFlagTest, ACallThatThrowsIsMadeAgainByTheNextCaller) {
  OnceFlag flag;
  std::atomic<int> attempts{0};
  std::atomic<int> thrown{0};
  std::atomic<bool> made{false};
  std::atomic<int> saw_it_made{0};
  on_threads(8, [&] {
    try {
      flag.call_once([&] {
        const int attempt = attempts++;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (attempt == 0) throw std::runtime_error("first attempt");
        made = true;
      });
      if (made) ++saw_it_made;
    } catch (const std::runtime_error&) {
      ++thrown;
    }
  });
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(thrown, 1);
  EXPECT_EQ(saw_it_made, 7);
}

TEST(OnceFlagTest, IsOneWord) { EXPECT_EQ(sizeof(OnceFlag), sizeof(uint32_t)); }

}  // namespace
}  // namespace qel
