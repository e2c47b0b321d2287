/*
 * Checks the JSON written for port messages: a fixed envelope around a payload whose `type` key
 * comes first and names the alternative held. Each payload is written alone and again inside the
 * envelope, and both texts must agree. This test covers writing only.
 */
#include "core/records/control/port_message.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

using P = PortPayload;

// The timestamp is the largest uint64_t, so a writer that went through a signed or floating type
// would change its digits.
PortMessage message(PortPayload payload) {
  PortMessage m;
  m.message_id = "m1";
  m.sender_pid = "pid:000001";
  m.port_id = "port:000002";
  m.timestamp = 18446744073709551615u;
  m.payload = std::move(payload);
  return m;
}

// The payload's fields sit beside the tag in one object, not in a nested one.
TEST(PortMessageTest, EnvelopeKeysComeInOrderAroundTheTaggedPayload) {
  const PortMessage m = message({P::PacketShare{{"bafy1", "bafy2"}, "ns:a"}});
  EXPECT_EQ(to_json(m),
            R"({"message_id":"m1","sender_pid":"pid:000001","port_id":"port:000002",)"
            R"("timestamp":18446744073709551615,"payload":{"type":"packet_share",)"
            R"("cids":["bafy1","bafy2"],"namespace":"ns:a"}})");
}

// Free-form JSON values come out with sorted keys at each depth: input `z`, `a` is written as `a`,
// `z`, and the inner `y`, `b` as `b`, `y`. A nullptr body is written as null, and empty lists and
// strings keep their keys.
TEST(PortMessageTest, EveryPayloadIsWrittenWithItsTagFirst) {
  struct Case {
    PortPayload payload;
    std::string json;
  };
  const Case cases[] = {
      {{P::PacketShare{{}, ""}}, R"({"type":"packet_share","cids":[],"namespace":""})"},
      {{P::ToolGrant{"search", {"read", "write"}}},
       R"({"type":"tool_grant","tool_id":"search","allowed_actions":["read","write"]})"},
      {{P::Event{"tick", JsonValue::parse(R"({"z":1,"a":[true,{"y":null,"b":0.5}]})")}},
       R"({"type":"event","event_type":"tick","data":{"a":[true,{"b":0.5,"y":null}],"z":1}})"},
      {{P::Request{"r1", "lookup", JsonValue::parse(R"({"q":"x\ty"})")}},
       R"({"type":"request","request_id":"r1","action":"lookup","body":{"q":"x\ty"}})"},
      {{P::Response{"r1", false, nullptr}},
       R"({"type":"response","request_id":"r1","success":false,"body":null})"},
      {{P::PipelineHandoff{"pipe", 4294967295u, {}, "next"}},
       R"({"type":"pipeline_handoff","pipeline_id":"pipe","step":4294967295,)"
       R"("context_cids":[],"next_action":"next"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.payload), c.json);
    EXPECT_EQ(to_json(message(c.payload)),
              R"({"message_id":"m1","sender_pid":"pid:000001","port_id":"port:000002",)"
              R"("timestamp":18446744073709551615,"payload":)" + c.json + "}");
  }
}

}  // namespace
}  // namespace qel
