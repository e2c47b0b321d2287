#include "core/sync/shared_handle.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qel {
namespace {

TEST(SharedHandleTest, CopiesShareOneValue) {
  auto a = SharedHandle<std::string>::make("x");
  SharedHandle<std::string> b = a;
  *a.lock() += "y";
  EXPECT_EQ(*b.lock(), "xy");
  EXPECT_EQ(a.use_count(), 2);
}

TEST(SharedHandleTest, AnExceptionUnwindingThroughTheLockPoisonsItForGood) {
  auto handle = SharedHandle<int>::make(1);
  for (const auto& thrower : std::vector<void (*)()>{[] { throw Panic("boom"); },
                                                     [] { throw std::runtime_error("other"); }}) {
    auto fresh = SharedHandle<int>::make(1);
    EXPECT_ANY_THROW({
      auto guard = fresh.lock();
      *guard = 2;
      thrower();
    });
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        (void)fresh.lock();
        ADD_FAILURE() << "a poisoned handle was locked";
      } catch (const Panic& p) {
        EXPECT_NE(std::string(p.what()).find("poisoned"), std::string::npos);
      }
    }
  }
  // A normal release leaves the handle usable.
  { *handle.lock() = 5; }
  EXPECT_EQ(*handle.lock(), 5);
}

TEST(SharedHandleTest, ExceptionCaughtInsideTheLockScopeDoesNotPoison) {
  auto handle = SharedHandle<int>::make(1);
  {
    auto guard = handle.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_EQ(*handle.lock(), 1);
}

TEST(SharedHandleTest, LockingTwiceOnOneThreadPanicsInsteadOfDeadlocking) {
  auto handle = SharedHandle<int>::make(1);
  auto guard = handle.lock();
  EXPECT_THROW((void)handle.lock(), Panic);
}

}  // namespace
}  // namespace qel
