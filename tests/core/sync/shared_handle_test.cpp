#include "core/sync/shared_handle.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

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

TEST(SharedHandleTest, AllOrNothingReturnsWhatTheCallReturns) {
  auto handle = SharedHandle<std::string>::make("x");
  EXPECT_EQ(handle.lock().all_or_nothing([](std::string& s) { return s += "y"; }), "xy");
  EXPECT_EQ(*handle.lock(), "xy");
}

// How a failure out of all_or_nothing leaves the handle: only an allocation
// failure before the first change keeps it usable.
TEST(SharedHandleTest, AllOrNothingPoisonsOnlyWhenTheValueMayHaveChanged) {
  struct Case {
    const char* name;
    void (*call)(std::string&);
    bool poisons;
  };
  const Case cases[] = {
      {"allocation failure before any change", [](std::string&) { throw std::bad_alloc(); },
       false},
      {"allocation failure part way through a change",
       [](std::string& s) {
         as_one_change([&] {
           s += "half";
           throw std::bad_alloc();
         });
       },
       true},
      {"mid-change allocation failure raised directly", [](std::string&) { throw AllocationFailedMidChange(); }, true},
      {"panic before any change", [](std::string&) { throw Panic("broken"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto handle = SharedHandle<std::string>::make("kept");
    EXPECT_ANY_THROW(handle.lock().all_or_nothing(c.call));
    if (c.poisons) {
      EXPECT_THROW((void)handle.lock(), Panic);
    } else {
      EXPECT_EQ(*handle.lock(), "kept");
      *handle.lock() += "!";
      EXPECT_EQ(*handle.lock(), "kept!");
    }
  }
}

TEST(SharedHandleTest, AnAllocationFailedMidChangeIsStillAnAllocationFailure) {
  EXPECT_THROW(as_one_change([] { throw std::bad_alloc(); }), AllocationFailedMidChange);
  EXPECT_THROW(as_one_change([] { throw std::bad_alloc(); }), std::bad_alloc);
  // Nested changes keep the one failure; other failures pass unchanged.
  EXPECT_THROW(as_one_change([] { as_one_change([] { throw std::bad_alloc(); }); }),
               AllocationFailedMidChange);
  EXPECT_THROW(as_one_change([] { throw Panic("p"); }), Panic);
  EXPECT_EQ(as_one_change([] { return 3; }), 3);
}

TEST(SharedHandleTest, LockingTwiceOnOneThreadPanicsInsteadOfDeadlocking) {
  auto handle = SharedHandle<int>::make(1);
  auto guard = handle.lock();
  EXPECT_THROW((void)handle.lock(), Panic);
}

}  // namespace
}  // namespace qel
