#include "core/sync/shared_handle.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

TEST(SharedHandleTest, CopiesShareOneValue) {
  auto a = SharedHandle<std::string>::make("x");
  SharedHandle<std::string> b = a;
  a.all_or_nothing([](std::string& s) { s += "y"; });
  EXPECT_EQ(b.all_or_nothing([](const std::string& s) { return s; }), "xy");
  EXPECT_EQ(a.use_count(), 2);
}

std::string read(const SharedHandle<std::string>& handle) {
  return handle.all_or_nothing([](const std::string& s) { return s; });
}

TEST(SharedHandleTest, AnExceptionOutOfTheCallPoisonsTheHandleForGood) {
  for (const auto& thrower : std::vector<void (*)()>{[] { throw Panic("boom"); },
                                                     [] { throw std::runtime_error("other"); }}) {
    auto fresh = SharedHandle<int>::make(1);
    EXPECT_ANY_THROW(fresh.all_or_nothing([&](int& value) {
      value = 2;
      thrower();
    }));
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        fresh.all_or_nothing([](int&) {});
        ADD_FAILURE() << "a poisoned handle was locked";
      } catch (const Panic& p) {
        EXPECT_NE(std::string(p.what()).find("poisoned"), std::string::npos);
      }
    }
  }
  // A call that ends normally leaves the handle usable.
  auto handle = SharedHandle<int>::make(1);
  handle.all_or_nothing([](int& value) { value = 5; });
  EXPECT_EQ(handle.all_or_nothing([](int value) { return value; }), 5);
}

TEST(SharedHandleTest, AnExceptionCaughtInsideTheCallDoesNotPoison) {
  auto handle = SharedHandle<int>::make(1);
  handle.all_or_nothing([](int&) {
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  });
  EXPECT_EQ(handle.all_or_nothing([](int value) { return value; }), 1);
}

TEST(SharedHandleTest, AllOrNothingReturnsWhatTheCallReturns) {
  auto handle = SharedHandle<std::string>::make("x");
  EXPECT_EQ(handle.all_or_nothing([](std::string& s) { return s += "y"; }), "xy");
  EXPECT_EQ(read(handle), "xy");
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
      {"panic before any change", [](std::string&) { throw Panic("broken"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto handle = SharedHandle<std::string>::make("kept");
    EXPECT_ANY_THROW(handle.all_or_nothing(c.call));
    if (c.poisons) {
      EXPECT_THROW(read(handle), Panic);
    } else {
      EXPECT_EQ(read(handle), "kept");
      handle.all_or_nothing([](std::string& s) { s += "!"; });
      EXPECT_EQ(read(handle), "kept!");
    }
  }
}

TEST(SharedHandleTest, LockingTwiceOnOneThreadPanicsInsteadOfDeadlocking) {
  auto handle = SharedHandle<int>::make(1);
  handle.all_or_nothing([&](int&) {
    EXPECT_THROW(handle.all_or_nothing([](int&) {}), Panic);
  });
  // The same handle twice in one call.
  auto other = SharedHandle<int>::make(2);
  EXPECT_THROW(all_or_nothing([](int&, int&, int&) {}, other, handle, other), Panic);
}

TEST(SharedHandleTest, SeveralHandlesGiveTheirValuesInTheOrderGiven) {
  auto a = SharedHandle<std::string>::make("a");
  auto b = SharedHandle<std::string>::make("b");
  auto c = SharedHandle<std::string>::make("c");
  const auto join = [](const std::string& x, const std::string& y, const std::string& z) {
    return x + y + z;
  };
  EXPECT_EQ(all_or_nothing(join, a, b, c), "abc");
  EXPECT_EQ(all_or_nothing(join, c, a, b), "cab");
  all_or_nothing([](std::string& x, std::string& y) { std::swap(x, y); }, b, a);
  EXPECT_EQ(read(a), "b");
  EXPECT_EQ(read(b), "a");
}

// A failure out of a call over several handles leaves them all as one
// handle's call would.
TEST(SharedHandleTest, SeveralHandlesArePoisonedOrKeptTogether) {
  struct Case {
    const char* name;
    void (*call)(std::string&, std::string&);
    bool poisons;
  };
  const Case cases[] = {
      {"allocation failure before any change",
       [](std::string&, std::string&) { throw std::bad_alloc(); }, false},
      {"panic", [](std::string&, std::string&) { throw Panic("broken"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = SharedHandle<std::string>::make("a");
    auto b = SharedHandle<std::string>::make("b");
    EXPECT_ANY_THROW(all_or_nothing(c.call, a, b));
    for (const auto* handle : {&a, &b}) {
      if (c.poisons) {
        EXPECT_THROW(read(*handle), Panic);
      } else {
        EXPECT_NO_THROW(read(*handle));
      }
    }
  }
  // A poisoned handle among several: the call never runs.
  auto poisoned = SharedHandle<std::string>::make("p");
  EXPECT_ANY_THROW(poisoned.all_or_nothing([](std::string&) { throw Panic("broken"); }));
  auto fine = SharedHandle<std::string>::make("f");
  const auto call = [](std::string&, std::string&) { ADD_FAILURE() << "the call ran"; };
  EXPECT_THROW(all_or_nothing(call, fine, poisoned), Panic);
}

// Two threads locking the same two handles in opposite argument orders
// take them in one order, so neither waits on the other for good.
TEST(SharedHandleTest, OppositeArgumentOrdersDoNotDeadlock) {
  auto a = SharedHandle<long>::make(0);
  auto b = SharedHandle<long>::make(0);
  const auto bump = [](long& x, long& y) {
    ++x;
    ++y;
  };
  std::thread other([&] {
    for (int i = 0; i < 20000; ++i) all_or_nothing(bump, b, a);
  });
  for (int i = 0; i < 20000; ++i) all_or_nothing(bump, a, b);
  other.join();
  EXPECT_EQ(a.all_or_nothing([](long x) { return x; }), 40000);
  EXPECT_EQ(b.all_or_nothing([](long x) { return x; }), 40000);
}

}  // namespace
}  // namespace qel
