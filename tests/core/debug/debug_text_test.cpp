/*
 * Renders packets, session envelopes, execution contexts, enumerations and containers with
 * debug_text and compares the result with literal text. The packet from worked_packet is checked
 * whole; a changed one and a nested context are checked by fragments, which keeps those
 * expectations short. The last two tests use tables of single values, where the rows are rendered
 * as the table is built and the loop then compares strings.
 */
#include "core/debug/debug_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/enums/agent_enums.h"
#include "core/enums/agent_role.h"
#include "core/enums/agent_role_debug.h"
#include "core/enums/audit_enums.h"
#include "core/enums/kernel_operation.h"
#include "core/enums/region_enums.h"
#include "core/records/memory/execution_context.h"
#include "core/records/memory/mem_packet.h"
#include "core/records/memory/session_envelope.h"

namespace qel {
namespace {

// Supplies the packet that two tests start from. Its inputs are constants, including the timestamp
// and a default Cid, so the expected text can be a literal.
MemPacket worked_packet() {
  return MemPacket::create(PacketType::Input, JsonValue{{"text", "hello"}}, Cid{}, "u1", "p1",
                           Source{SourceKind::User, "u1"}, 1700000000000);
}

// Adjacent literals join into one string without a line break. The full comparison pins field
// order and defaults, so adding, renaming or moving a printed field means changing this text.
// Unset optionals show as None and empty lists as [].
TEST(DebugText, WorkedPacket) {
  EXPECT_EQ(
      debug_text(worked_packet()),
      R"(MemPacket { type_: "mem_packet", version: 1, content: ContentPlane { packet_type: Input, )"
      R"(payload: Object {"text": String("hello")}, payload_cid: Cid(baeaaaaa), )"
      R"(schema_version: "1.0", encoding: "json", entities: [], tags: [], chapter_hint: None }, )"
      R"(provenance: ProvenancePlane { source: Source { kind: User, principal_id: "u1" }, )"
      R"(trust_tier: 1, evidence_refs: [], confidence: None, epistemic: Observed, supersedes: None, )"
      R"(reasoning: None, domain_code: None }, authority: AuthorityPlane { vakya_id: None, )"
      R"(actor: None, capability_ref: None, delegation: [], signature: None, policy_ref: None, )"
      R"(ttl_secs: 0 }, index: PacketIndex { packet_cid: Cid(baeaaaaa), block_no: -1, )"
      R"(prolly_key: [], merkle_proof: None, ts: 1700000000000, seq_index: 0 }, )"
      R"(pipeline_id: "p1", subject_id: "u1", tier: Hot, scope: Working, session_id: None, )"
      R"(namespace: None, tool_interaction: None, state_snapshot: None, metadata: {} })");
}

TEST(DebugText, FilledFieldsOfPacketParts) {
  MemPacket p = worked_packet();
  p.provenance.confidence = 0.1f;
  p.index.prolly_key = {0, 7, 255};
  p.session_id = "s'1";
  // The keys go in as b, a and come out as a, b. Inside Number, 1e20 shows as 1e+20, with a plus
  // sign that plain debug floats do not write.
  p.metadata = {{"b", JsonValue::array({1, -2, 1.5, 1e20, nullptr, true})}, {"a", JsonValue::object()}};
  p.tool_interaction = ToolInteraction{};
  p.tool_interaction->token_usage = TokenUsage{1, 2, 3, "m"};
  p.tool_interaction->cost_usd = 0.00001;
  const std::string text = debug_text(p);
  const char* expected_parts[] = {
      "confidence: Some(0.1)",
      "prolly_key: [0, 7, 255]",
      R"(session_id: Some("s'1"))",
      R"(metadata: {"a": Object {}, "b": Array [Number(1), Number(-2), Number(1.5), Number(1e+20), Null, Bool(true)]} })",
      R"(tool_interaction: Some(ToolInteraction { tool_name: "", tool_version: None, request: Null, )",
      R"(token_usage: Some(TokenUsage { prompt_tokens: 1, completion_tokens: 2, total_tokens: 3, model: "m" }), cost_usd: Some(1e-5), )",
      "retried: false, retry_count: 0 })",
  };
  // Parts are looked up independently, so their order in the text is not tested; a miss prints the
  // part and the whole rendering.
  for (const char* part : expected_parts) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST(DebugText, SessionAndContext) {
  SessionEnvelope s = SessionEnvelope::create("s1", "pid:000001", "ns", 3);
  CompressionMeta m;
  m.algorithm = "sum";
  m.original_count = 3;
  m.compressed_count = 1;
  m.ratio = 1.0f / 3.0f;
  s.compression = m;
  ExecutionContext c;
  c.agent_pid = "pid:000001";
  c.current_step_type = PacketType::LlmRaw;
  c.session_snapshot = s;
  const std::string text = debug_text(c);
  // With position 0, rfind can match only at the start, which makes this a prefix check.
  EXPECT_EQ(text.rfind(R"(ExecutionContext { agent_pid: "pid:000001", session_id: "", pipeline_id: "", )"
                       R"(step_counter: 0, current_step_type: Some(LlmRaw), pending_tool_calls: [], )",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(R"(session_snapshot: Some(SessionEnvelope { type_: "session", version: 1, )"),
            std::string::npos);
  EXPECT_NE(text.find(R"(compression: Some(CompressionMeta { algorithm: "sum", original_count: 3, )"
                      R"(compressed_count: 1, evicted_cids: [], ratio: 0.33333334, compressed_at: 0, )"
                      R"(compressor_agent: None }))"),
            std::string::npos);
  // Reading the tail from the right: the last brace closes the context, the "})" before it closes
  // the envelope and its Some, and {} is the envelope's empty metadata.
  EXPECT_TRUE(text.ends_with("total_tokens: 0, metadata: {} }) }")) << text;
}

// The type is not printed, so AgentPhase and MountMode both give ReadOnly. A custom role also
// carries its name, quoted and escaped.
TEST(DebugText, EnumerationNames) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {debug_text(SourceKind::SelfSource), "SelfSource"},
      {debug_text(PacketType::LlmRaw), "LlmRaw"},
      {debug_text(PacketType::StateChange), "StateChange"},
      {debug_text(MemoryTier::Archive), "Archive"},
      {debug_text(MemoryScope::Procedural), "Procedural"},
      {debug_text(EpistemicStatus::Retracted), "Retracted"},
      {debug_text(AuditOutcome::Skipped), "Skipped"},
      {debug_text(AgentPhase::ReadOnly), "ReadOnly"},
      {debug_text(MountMode::ReadOnly), "ReadOnly"},
      {debug_text(KernelOperation::A2AOpenChannel), "A2AOpenChannel"},
      {debug_text(AgentRole(AgentRole::ToolAgent)), "ToolAgent"},
      {debug_text(AgentRole::custom("ops")), R"(Custom("ops"))"},
      {debug_text(AgentRole::custom("a\"b\n")), R"(Custom("a\"b\n"))"},
      {debug_text(AgentRole::custom("")), R"(Custom(""))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(DebugText, ScalarsAndContainers) {
  const Cid computed = Cid::parse("bafyreic27azz5qnt2aytg2txzk7kqxfgtcfluuvhcqdb4pkslklw4kffxe").value();
  // A uint8_t of 200 prints as a number, not a character. 18446744073709551615 is 2^64-1, too
  // large for a signed 64-bit integer, and 1.0 keeps its fraction. Object keys come out in byte
  // order, B (0x42) before b (0x62), although the input has b first.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {debug_text(std::vector<std::string>{}), "[]"},
      {debug_text(JsonMap{}), "{}"},
      {debug_text(std::vector<std::string>{"a", "b"}), R"(["a", "b"])"},
      {debug_text(std::optional<int64_t>{}), "None"},
      {debug_text(std::optional<int64_t>{-5}), "Some(-5)"},
      {debug_text(uint8_t{200}), "200"},
      {debug_text(true), "true"},
      {debug_text(Cid{}), "Cid(baeaaaaa)"},
      {debug_text(computed), "Cid(bafyreic27azz5qnt2aytg2txzk7kqxfgtcfluuvhcqdb4pkslklw4kffxe)"},
      {debug_text(JsonValue(nullptr)), "Null"},
      {debug_text(JsonValue("x\"")), R"(String("x\""))"},
      {debug_text(JsonValue::parse("18446744073709551615")), "Number(18446744073709551615)"},
      {debug_text(JsonValue::parse("1.0")), "Number(1.0)"},
      {debug_text(JsonValue::parse("1e-7")), "Number(1e-7)"},
      {debug_text(JsonValue::parse(R"({"b":[],"B":{"x":false}})")),
       R"(Object {"B": Object {"x": Bool(false)}, "b": Array []})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace qel
