/*
 * Checks the CBOR bytes of an ExecutionContext and the identifier computed from them. The tests
 * start from one small context, set optional fields on it and look for exact key and value bytes
 * in the encoding. The identifier covers snapshot_cid as it stands, so that field must be cleared
 * before a stored identifier is recomputed.
 */
#include "core/records/memory/execution_context.h"

#include <gtest/gtest.h>

#include <string>

#include "core/records/memory/record_cid.h"
#include "core/records/memory/record_test_util.h"

namespace qel {
namespace {

using testing::cbor_of;
using testing::contains_bytes;
using testing::hex_bytes;

ExecutionContext started_context() {
  ExecutionContext c;
  c.agent_pid = "pid:000001";
  c.session_id = "default";
  c.pipeline_id = "default";
  c.context_max_tokens = 128000;
  return c;
}

TEST(ExecutionContextCbor, AbsentOptionalsAreNullAndEveryFieldIsAnEntry) {
  const auto bytes = cbor_of(started_context());
  // The byte af opens a map of 15 entries, and 69 a text of 9 bytes, "agent_pid".
  const auto prefix = hex_bytes("af 69 61 67 65 6e 74 5f 70 69 64");
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin()));
  // Each row is a whole key followed by its value: f6 is null, f4 is false, and 1a 00 01 f4 00 is
  // the four-byte integer 0x1f400, or 128000.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"current_step_type null", "71 63 75 72 72 65 6e 74 5f 73 74 65 70 5f 74 79 70 65 f6"},
      {"snapshot_cid null", "6c 73 6e 61 70 73 68 6f 74 5f 63 69 64 f6"},
      {"restored false", "68 72 65 73 74 6f 72 65 64 f4"},
      {"session_snapshot null", "70 73 65 73 73 69 6f 6e 5f 73 6e 61 70 73 68 6f 74 f6"},
      {"context_max_tokens 128000", "72 63 6f 6e 74 65 78 74 5f 6d 61 78 5f 74 6f 6b 65 6e 73 1a 00 01 f4 00"},
  };
  for (const auto& c : cases) EXPECT_TRUE(contains_bytes(bytes, hex_bytes(c.bytes))) << c.what;
}

TEST(ExecutionContextCbor, PresentValuesAndTheNestedSession) {
  ExecutionContext c = started_context();
  c.current_step_type = PacketType::ToolResult;
  c.snapshot_at = -2;
  c.restored = true;
  c.session_snapshot = SessionEnvelope::create("s", "a", "n", 1);
  const auto bytes = cbor_of(c);
  EXPECT_TRUE(contains_bytes(bytes, hex_bytes("6b 74 6f 6f 6c 5f 72 65 73 75 6c 74")));  // "tool_result"
  // A negative number n is stored as -1 - n, so -2 becomes 1 and is encoded as 21.
  EXPECT_TRUE(contains_bytes(bytes, hex_bytes("6b 73 6e 61 70 73 68 6f 74 5f 61 74 21")));  // -2
  EXPECT_TRUE(contains_bytes(bytes, hex_bytes("68 72 65 73 74 6f 72 65 64 f5")));
  // The session is embedded as a map of its own, b2 meaning 18 entries.
  EXPECT_TRUE(contains_bytes(bytes, hex_bytes("70 73 65 73 73 69 6f 6e 5f 73 6e 61 70 73 68 6f 74 b2")));
}

TEST(ExecutionContextCid, CoversTheOwnIdentifierFieldAsGiven) {
  ExecutionContext c = started_context();
  const Cid first = compute_cid(c).value();
  EXPECT_EQ(compute_cid(c).value(), first);

  c.snapshot_cid = first;
  EXPECT_NE(compute_cid(c).value(), first);  // left in place it changes the hash
  c.snapshot_cid.reset();
  EXPECT_EQ(compute_cid(c).value(), first);  // cleared it gives the stored one

  c.snapshot_at = 1;
  EXPECT_NE(compute_cid(c).value(), first);
}

}  // namespace
}  // namespace qel
