/*
 * Checks how a port is read from JSON and written back, in object form and in array form. Most
 * object cases start from a minimal port that holds just the required keys and add members through
 * with(). The array cases instead vary the element count, to show which positions may be left off
 * the end. Results are compared as complete JSON or error texts.
 */
#include "core/records/control/port.h"

#include <gtest/gtest.h>

#include <string>

#include "control_test_util.h"

namespace qel {
namespace {

using testing::expect_outcomes;
using testing::read_ok;
using testing::rewrite;

// Holds the five keys that have no default, in the reverse of their written order, so reading it
// also shows that order is free.
constexpr std::string_view kMinimal =
    R"({"created_at":7,"direction":"send","owner_pid":"pid:000001",)"
    R"("port_type":"event_stream","port_id":"port:000001"})";

// The minimal port with one more member in front.
std::string with(std::string_view member) {
  // Dropping the minimal port's opening brace lets the new member come first, so an error in it is
  // met before the required keys. The argument may hold several members already joined by commas.
  return "{" + std::string(member) + "," + std::string(kMinimal.substr(1));
}

// An absent expires_at is left out of the text, while the other defaults are written, hence 12
// keys and not 13. Reading an explicit null gives an equal port.
TEST(PortTest, MissingKeysTakeTheirDefaults) {
  const Port p = read_ok<Port>(kMinimal);
  EXPECT_TRUE(p.bound_pids.empty());
  EXPECT_FALSE(p.buffered);
  EXPECT_EQ(p.max_buffer_size, 256u);
  EXPECT_TRUE(p.allowed_packet_types.empty());
  EXPECT_EQ(p.max_delegation_depth, 3);
  EXPECT_FALSE(p.expires_at.has_value());
  EXPECT_FALSE(p.closed);
  EXPECT_EQ(to_json(p),
            R"({"port_id":"port:000001","port_type":"event_stream","owner_pid":"pid:000001",)"
            R"("bound_pids":[],"direction":"send","buffered":false,"max_buffer_size":256,)"
            R"("allowed_packet_types":[],"allowed_actions":[],"max_delegation_depth":3,)"
            R"("created_at":7,"closed":false})");
  EXPECT_EQ(read_ok<Port>(with(R"("expires_at":null)")), p);
}

// Each field that has a default is given a different value here, such as depth 0 instead of 3, so
// a field lost in either direction would change the text. Negative times are ordinary values.
TEST(PortTest, EveryFieldReadsAndWritesBack) {
  const std::string json =
      R"({"port_id":"port:000002","port_type":"pipeline","owner_pid":"pid:000001",)"
      R"("bound_pids":["pid:000002","pid:000003"],"direction":"bidirectional",)"
      R"("buffered":true,"max_buffer_size":4294967295,"allowed_packet_types":["input",)"
      R"("state_change"],"allowed_actions":["read"],"max_delegation_depth":0,)"
      R"("created_at":-1,"expires_at":-5,"closed":true})";
  const Port p = read_ok<Port>(json);
  EXPECT_EQ(p.expires_at, -5);
  EXPECT_EQ(p.allowed_packet_types,
            (std::vector<PacketType>{PacketType::Input, PacketType::StateChange}));
  EXPECT_EQ(to_json(p), json);
}

TEST(PortTest, ObjectFormErrors) {
  // Range errors sit one step past the limit: 256 for a u8, and 9223372036854775808, one above the
  // largest int64_t. That created_at row fails on its value before the minimal port's own
  // created_at could count as a duplicate. Unknown keys are skipped together with their nested
  // content.
  expect_outcomes<Port>({
      {with(R"("max_delegation_depth":256)"), "invalid value: integer `256`, expected u8"},
      {with(R"("max_buffer_size":-1)"), "invalid value: integer `-1`, expected u32"},
      {with(R"("max_buffer_size":0,"max_delegation_depth":0)"), ""},
      {with(R"("created_at":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with(R"("expires_at":"soon")"), "invalid type: string \"soon\", expected i64"},
      {R"({"port_id":"p","port_type":"broadcast","direction":"receive"})",
       "missing field `owner_pid`"},
      {with(R"("bound_pids":["a"],"bound_pids":["a"])"), "duplicate field `bound_pids`"},
      {with(R"("buffered":null)"), "invalid type: null, expected a boolean"},
      {R"({"port_id":"a","port_id":"a"})", "duplicate field `port_id`"},
      {R"({"port_id":1})", "invalid type: integer `1`, expected a string"},
      {R"({"port_type":"fanout"})",
       "unknown variant `fanout`, expected one of `memory_share`, `tool_delegate`, "
       "`event_stream`, `request_response`, `broadcast`, `pipeline`"},
      {with(R"("whatever":{"a":[1,2,{"b":null}]})"), ""},
      {R"({"port_id":"p","port_type":"broadcast","owner_pid":"o","direction":"both"})",
       "unknown variant `both`, expected one of `send`, `receive`, `bidirectional`"},
  });
}

TEST(PortTest, ArrayFormLengths) {
  const std::string expected_text = "expected struct Port with 13 elements";
  struct Case {
    std::string json;
    std::string outcome;
  };
  // The length in the message is the index of the first absent element that has no default. Three
  // elements: bound_pids (index 3) is filled in, then direction fails at 4. Five or seven: the
  // fields up to index 9 are filled in and created_at fails at 10. Eleven are enough, since
  // expires_at and closed may be missing, and a fourteenth is trailing.
  const Case cases[] = {
      {R"([])", "invalid length 0, " + expected_text},
      {R"(["p","broadcast"])", "invalid length 2, " + expected_text},
      {R"(["p","broadcast","o"])", "invalid length 4, " + expected_text},
      {R"(["p","broadcast","o",[]])", "invalid length 4, " + expected_text},
      {R"(["p","broadcast","o",[],"send"])", "invalid length 10, " + expected_text},
      {R"(["p","broadcast","o",[],"send",true,1])", "invalid length 10, " + expected_text},
      {R"(["p","broadcast","o",[],"send",true,1,[],[],2,5])", ""},
      {R"(["p","broadcast","o",[],"send",true,1,[],[],2,5,null])", ""},
      {R"(["p","broadcast","o",[],"send",true,1,[],[],2,5,9,true])", ""},
      {R"(["p","broadcast","o",[],"send",true,1,[],[],2,5,9,true,0])", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::read_outcome<Port>(c.json), c.outcome) << c.json;
  const Port p = read_ok<Port>(R"(["p","broadcast","o",[],"send",true,1,[],[],2,5])");
  EXPECT_FALSE(p.expires_at.has_value());
  EXPECT_FALSE(p.closed);
  EXPECT_EQ(p.max_delegation_depth, 2);
}

}  // namespace
}  // namespace qel
