/*
 * Pins the JSON form of the audit entry and its nested GenAI attributes: key order on writing,
 * defaults on reading, and exact error texts. Expected text comes from object_of or raw literals,
 * is compared with to_json and is then read back, so both directions are held to one string. Many
 * error cases put an extra member in front of a complete object, so that member decides the
 * result. Input comes in two shapes: an object with named keys, or an array whose elements follow
 * the written key order.
 */
#include "core/records/control/kernel_audit_entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control_test_util.h"

namespace qel {
namespace {

using testing::expect_outcomes;
using testing::read_ok;
using testing::rewrite;

// Lists its keys in the reverse of the order to_json writes them, so a successful read shows that
// input order does not matter. Tests drop the opening brace with substr(1) to put further members
// in front.
constexpr std::string_view kRequired =
    R"({"outcome":"denied","agent_pid":"pid:000001","operation":"mem_write",)"
    R"("timestamp":-3,"audit_id":"audit:00000001"})";

// Builds `{"k1":v1,"k2":v2,...}` from keys and their JSON values.
std::string object_of(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // The opening brace alone has size 1, so a longer string means a member is already there and a
    // comma is due. An empty list gives `{}`.
    if (out.size() > 1) out += ',';
    // Keys are quoted but not escaped and values go in verbatim, so a string value has to arrive
    // with its own quotes.
    out += '"' + key + "\":" + value;
  }
  return out + "}";
}

// Leaves reason, error, vakya_id and merkle_root unset so that they show up as null in the
// expected text, and leaves severity at its default, written as `info`.
KernelAuditEntry appended_entry() {
  KernelAuditEntry e;
  e.audit_id = "audit:00000002";
  e.timestamp = 1700000000000;
  e.operation = KernelOperation::MemWrite;
  e.agent_pid = "pid:000001";
  e.target = "ns:a";
  e.outcome = AuditOutcome::Success;
  e.duration_us = 42;
  e.before_hash = std::string(64, 'a');
  e.after_hash = std::string(64, 'b');
  return e;
}

// Unset fields fall into two groups. Some, such as reason and merkle_root, are written as null;
// six others, among them causal_chain and gen_ai_attrs, are left out, which brings the 20 fields
// down to 14 keys.
TEST(KernelAuditEntryTest, AppendedEntryHasFourteenKeysInOrder) {
  const std::string expected = object_of({
      {"audit_id", R"("audit:00000002")"},
      {"timestamp", "1700000000000"},
      {"operation", R"("mem_write")"},
      {"agent_pid", R"("pid:000001")"},
      {"target", R"("ns:a")"},
      {"outcome", R"("success")"},
      {"reason", "null"},
      {"error", "null"},
      {"duration_us", "42"},
      {"vakya_id", "null"},
      {"before_hash", '"' + std::string(64, 'a') + '"'},
      {"after_hash", '"' + std::string(64, 'b') + '"'},
      {"merkle_root", "null"},
      {"severity", R"("info")"},
  });
  EXPECT_EQ(to_json(appended_entry()), expected);
  EXPECT_EQ(read_ok<KernelAuditEntry>(expected), appended_entry());
}

// Filling the six omitted fields adds five keys between merkle_root and severity, and gen_ai_attrs
// after severity. Inside gen_ai_attrs nothing is omitted: unset counters appear as 0 and the unset
// namespace as null.
TEST(KernelAuditEntryTest, OnlyWhenPresentKeysTakeTheirPlaces) {
  KernelAuditEntry e = appended_entry();
  e.scitt_receipt_cid = "r";
  e.natural_language = "n";
  e.business_impact = "b";
  e.remediation_hint = "h";
  e.causal_chain = {"audit:00000001"};
  e.severity = AuditSeverity::Critical;
  GenAiAttributes attrs;
  attrs.gen_ai_system = "openai";
  attrs.gen_ai_operation = "chat";
  attrs.gen_ai_agent_id = "pid:000001";
  attrs.model = "m";
  e.gen_ai_attrs = attrs;
  const std::string expected = object_of({
      {"audit_id", R"("audit:00000002")"},
      {"timestamp", "1700000000000"},
      {"operation", R"("mem_write")"},
      {"agent_pid", R"("pid:000001")"},
      {"target", R"("ns:a")"},
      {"outcome", R"("success")"},
      {"reason", "null"},
      {"error", "null"},
      {"duration_us", "42"},
      {"vakya_id", "null"},
      {"before_hash", '"' + std::string(64, 'a') + '"'},
      {"after_hash", '"' + std::string(64, 'b') + '"'},
      {"merkle_root", "null"},
      {"scitt_receipt_cid", R"("r")"},
      {"natural_language", R"("n")"},
      {"business_impact", R"("b")"},
      {"remediation_hint", R"("h")"},
      {"causal_chain", R"(["audit:00000001"])"},
      {"severity", R"("critical")"},
      {"gen_ai_attrs",
       R"({"gen_ai_system":"openai","gen_ai_operation":"chat","gen_ai_agent_id":"pid:000001",)"
       R"("token_input":0,"token_output":0,"model":"m","threat_score":0.0,"namespace":null})"},
  });
  EXPECT_EQ(to_json(e), expected);
  EXPECT_EQ(read_ok<KernelAuditEntry>(expected), e);
}

TEST(KernelAuditEntryTest, RequiredOnlyObjectReadsWithDefaults) {
  const KernelAuditEntry e = read_ok<KernelAuditEntry>(kRequired);
  EXPECT_EQ(e.timestamp, -3);
  EXPECT_EQ(e.outcome, AuditOutcome::Denied);
  EXPECT_EQ(e.severity, AuditSeverity::Info);
  EXPECT_TRUE(e.causal_chain.empty());
  EXPECT_FALSE(e.duration_us.has_value());
  EXPECT_EQ(to_json(e),
            R"({"audit_id":"audit:00000001","timestamp":-3,"operation":"mem_write",)"
            R"("agent_pid":"pid:000001","target":null,"outcome":"denied","reason":null,)"
            R"("error":null,"duration_us":null,"vakya_id":null,"before_hash":null,)"
            R"("after_hash":null,"merkle_root":null,"severity":"info"})");
  // A null gen_ai_attrs and an empty causal_chain read the same as missing keys, so both disappear
  // again on writing.
  EXPECT_EQ(rewrite<KernelAuditEntry>(R"({"gen_ai_attrs":null,"causal_chain":[],)" +
                                      std::string(kRequired.substr(1))),
            to_json(e));
}

// Members are checked in input order, so a bad one in front fails before the tail is read. A
// missing key can be reported only once the object has ended.
TEST(KernelAuditEntryTest, ReadErrors) {
  const std::string tail = std::string(kRequired.substr(1));
  const std::string len = "expected struct KernelAuditEntry with 20 elements";
  // Ends at merkle_root, the last element array form needs. One element fewer gives `invalid
  // length 12`; the later fields have defaults. A complete array has 20 elements, and a 21st is
  // reported as trailing characters, not as a wrong length.
  const std::string first13 =
      R"(["a",1,"mem_read","p",null,"success",null,null,null,null,null,null,null)";
  // Null suits an optional field such as duration_us, but not severity or causal_chain, whose
  // defaults apply to a missing key. A repeated key fails even if its second value is null. `nope`
  // starts like null, so the reader expects the rest of that literal.
  expect_outcomes<KernelAuditEntry>({
      {R"({"audit_id":"a","timestamp":1,"operation":"mem_read","agent_pid":"p"})",
       "missing field `outcome`"},
      {R"({"timestamp":1,"operation":"mem_read","agent_pid":"p"})", "missing field `audit_id`"},
      {R"({"severity":null,)" + tail, "expected value"},
      {R"({"severity":"notice",)" + tail,
       "unknown variant `notice`, expected one of `debug`, `info`, `warn`, `error`, "
       "`critical`, `fatal`"},
      {R"({"duration_us":-1,)" + tail, "invalid value: integer `-1`, expected u64"},
      {R"({"duration_us":null,)" + tail, ""},
      {R"({"causal_chain":null,)" + tail, "invalid type: null, expected a sequence"},
      {R"({"target":"a","target":null,)" + tail, "duplicate field `target`"},
      {R"({"gen_ai_attrs":{"gen_ai_system":"s","gen_ai_operation":"o"},)" + tail,
       "missing field `gen_ai_agent_id`"},
      {R"({"gen_ai_attrs":nope,)" + tail, "expected ident"},
      {R"({"outcome":"ok","agent_pid":"p","operation":"mem_read","timestamp":1,"audit_id":"a"})",
       "unknown variant `ok`, expected one of `success`, `denied`, `failed`, `skipped`, "
       "`pending`"},
      {first13 + "]", ""},
      {R"(["a",1,"mem_read","p",null,"success",null,null,null,null,null,null])",
       "invalid length 12, " + len},
      {first13 + R"(,null,null,null,null,[],"info",null])", ""},
      {first13 + R"(,null,null,null,null,[],"info",null,1])", "trailing characters"},
  });
}

TEST(GenAiAttributesTest, DefaultsAndArrayLengths) {
  const GenAiAttributes a = read_ok<GenAiAttributes>(
      R"({"gen_ai_agent_id":"p","gen_ai_operation":"o","gen_ai_system":"s"})");
  EXPECT_EQ(a.token_input, 0u);
  EXPECT_EQ(a.threat_score, 0.0);
  EXPECT_EQ(to_json(a),
            R"({"gen_ai_system":"s","gen_ai_operation":"o","gen_ai_agent_id":"p",)"
            R"("token_input":0,"token_output":0,"model":null,"threat_score":0.0,)"
            R"("namespace":null})");
  // The reported length is the index of the first absent element that has no default, not the
  // input's size. With three elements, token_input and token_output (indexes 3 and 4) are filled
  // in and model fails at 5; with six, threat_score is filled in and namespace fails at 7.
  const std::string len = "expected struct GenAiAttributes with 8 elements";
  expect_outcomes<GenAiAttributes>({
      {R"(["s","o"])", "invalid length 2, " + len},
      {R"(["s","o","p"])", "invalid length 5, " + len},
      {R"(["s","o","p",1,2])", "invalid length 5, " + len},
      {R"(["s","o","p",1,2,null])", "invalid length 7, " + len},
      {R"(["s","o","p",1,2,null,0.5])", "invalid length 7, " + len},
      {R"(["s","o","p",1,2,"m",7,"ns"])", ""},
      {R"({"gen_ai_system":"s","gen_ai_operation":"o","gen_ai_agent_id":"p","threat_score":null})",
       "invalid type: null, expected f64"},
      {R"({"gen_ai_system":"s","gen_ai_system":"s"})", "duplicate field `gen_ai_system`"},
      {R"({"gen_ai_system":"s","gen_ai_operation":"o"})", "missing field `gen_ai_agent_id`"},
  });
  // An integer literal is accepted for a floating-point field, so the seventh element, 7, becomes
  // 7.0.
  EXPECT_EQ(read_ok<GenAiAttributes>(R"(["s","o","p",1,2,"m",7,"ns"])").threat_score, 7.0);
}

// The leading space makes the reader skip whitespace before it chooses between null and a value.
// The array has null for model and namespace, which must still produce an attributes object.
TEST(GenAiAttributesTest, OptionalReaderTakesNullAsAbsent) {
  for (const std::string_view json : {" null", R"(["s","o","p",1,2,null,0.5,null])"}) {
    JsonReader r(json);
    std::optional<GenAiAttributes> out;
    // finish() runs only if the read succeeded, and a failed ASSERT leaves the test, so `out` is
    // not inspected after a failed read.
    ASSERT_TRUE(read_optional_gen_ai_attrs(r, out) && r.finish()) << json;
    EXPECT_EQ(out.has_value(), json != " null");
  }
}

}  // namespace
}  // namespace qel
