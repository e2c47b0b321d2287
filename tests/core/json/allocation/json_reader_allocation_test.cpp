// Reading free-form JSON values with one allocation failing: the first, the
// second and so on until the read succeeds. A failed read throws
// std::bad_alloc and drops the partly read document without allocating
// (dropping a JSON value allocates nothing, see json_value.h); the value read
// into keeps what it held.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "support/allocation/failing_allocator.h"

namespace qel::testing {
namespace {

// Nested past the depth that release_json keeps a path for, with
// a key repeated over a container, arrays of objects and long strings.
std::string nested_document() {
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "{\"k\":[";
  deep += "\"a string long enough to be held on the heap\"";
  for (int i = 0; i < 100; ++i) deep += "]}";
  std::string rows = "[";
  for (int i = 0; i < 20; ++i) {
    if (i > 0) rows += ",";
    rows += "{\"id\":" + std::to_string(i) + ",\"tags\":[\"tag-long-enough-for-the-heap\",null," +
            "true,-1.5],\"empty\":{}}";
  }
  rows += "]";
  return "{\"deep\":" + deep + ",\"rows\":" + rows + ",\"again\":{\"x\":[1,[2,[3]]]}," +
         "\"again\":{\"y\":[\"replaced-value-long-enough-for-the-heap\"]}}";
}

TEST(JsonReaderAllocationFailure, AFailedReadThrowsAndLeavesTheTargetAsItWas) {
  std::string broken = nested_document();
  broken.back() = ']';  // a syntax error at the very end
  for (const std::string& text : {nested_document(), broken}) {
    SCOPED_TRACE(text.substr(text.size() - 20));
    JsonValue expected;
    std::string expected_error;
    {
      JsonReader reader(text);
      if (!reader.read_value(expected) || !reader.finish())
        expected_error = reader.error().to_string();
    }
    const JsonValue before = {{"held", {1, 2, {{"before", "a text long enough for the heap"}}}}};
    bool done = false;
    long failing = 0;
    for (; !done; ++failing) {
      ASSERT_LT(failing, 100000) << "the read never ended";
      JsonValue target = before;
      JsonReader reader(text);
      bool read = false;
      try {
        AllocationFailureScope failure(failing);
        read = reader.read_value(target) && reader.finish();
        done = true;
      } catch (const std::bad_alloc&) {
        ASSERT_EQ(target, before) << "after failing allocation " << failing;
        continue;
      }
      if (expected_error.empty()) {
        ASSERT_TRUE(read);
        EXPECT_EQ(target, expected);
      } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(reader.error().to_string(), expected_error);
        EXPECT_EQ(target, before);
      }
    }
    EXPECT_GT(failing, 100);  // the sweep went through the whole document
  }
}

// Arrays of objects holding a nested array, `depth` levels deep, with texts
// long enough to be held on the heap.
JsonValue nested_value(std::size_t depth) {
  JsonValue value = JsonValue::array();
  JsonValue* innermost = &value;
  for (std::size_t i = 0; i < depth; ++i) {
    innermost->push_back({{"text", "a text long enough for the heap"}, {"n", i}});
    innermost->push_back(JsonValue::array());
    innermost = &innermost->back();
  }
  innermost->push_back("the innermost text, long enough for the heap");
  return value;
}

TEST(ReleaseJson, EmptiesAndDropsAnyDepthWithoutAllocating) {
  for (const std::size_t depth : {std::size_t{1}, std::size_t{63}, std::size_t{64},
                                  std::size_t{65}, std::size_t{127}, std::size_t{128},
                                  std::size_t{129}, std::size_t{3000}}) {
    SCOPED_TRACE(depth);
    for (const bool released_first : {true, false}) {
      JsonValue value = nested_value(depth);
      AllocationFailureScope failure(0);
      if (released_first) {
        release_json(value);
        EXPECT_TRUE(allocation_failure_pending()) << "releasing allocated";
      }
      value = JsonValue();  // drops the array
      EXPECT_TRUE(allocation_failure_pending()) << "dropping the value allocated";
      EXPECT_TRUE(value.is_null());
    }
    {  // a value dropped by its destructor, as when an exception unwinds
      auto held = std::make_unique<JsonValue>(nested_value(depth));
      AllocationFailureScope failure(0);
      held.reset();
      EXPECT_TRUE(allocation_failure_pending()) << "destroying the value allocated";
    }
  }
  {  // a long chain of single-element arrays and objects, dropped in linear time
    JsonValue chain = JsonValue::array();
    JsonValue* inner = &chain;
    for (int i = 0; i < 200000; ++i) {
      if (i % 2 == 0) {
        inner->push_back(JsonValue::object());
        inner = &inner->back();
      } else {
        inner = &((*inner)["k"] = JsonValue::array());
      }
    }
    AllocationFailureScope failure(0);
    chain = JsonValue();
    EXPECT_TRUE(allocation_failure_pending()) << "dropping the chain allocated";
  }
  for (JsonValue scalar : {JsonValue(), JsonValue(1), JsonValue("text"), JsonValue::object()}) {
    const JsonValue copy = scalar;
    release_json(scalar);
    EXPECT_EQ(scalar, copy);
  }
}

// A chain far deeper than the reader accepts, of arrays and objects in
// turn, each holding a scalar beside the next level, which comes last (so
// no level is a container of one element). It is emptied without
// allocating, each value costing release_json a few turns of its loop: a
// teardown that walked down from a fixed depth for each value it dropped
// took time in the square of the depth (seconds at 16,000 levels).
TEST(ReleaseJson, AnyDepthCostsAFewStepsPerValue) {
  for (const std::size_t levels : {std::size_t{1}, std::size_t{200}, std::size_t{100000}}) {
    SCOPED_TRACE(levels);
    JsonValue chain = JsonValue::array();
    JsonValue* inner = &chain;
    std::size_t values = 1;
    for (std::size_t i = 0; i < levels; ++i) {
      if (i % 2 == 0) {
        inner->push_back(i);
        inner->push_back(JsonValue::object());
        inner = &inner->back();
      } else {
        (*inner)["a"] = "a text long enough to be held on the heap";
        inner = &((*inner)["b"] = JsonValue::array());
      }
      values += 2;
    }
    std::size_t steps = 0;
    {
      AllocationFailureScope failure(0);
      steps = release_json_counting_steps(chain);
      EXPECT_TRUE(allocation_failure_pending()) << "releasing allocated";
    }
    EXPECT_EQ(chain, JsonValue::array());
    EXPECT_LE(steps, 2 * values);
  }
}

}  // namespace
}  // namespace qel::testing
