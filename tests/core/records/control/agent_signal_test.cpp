/*
 * Pins the JSON forms of agent signals, of the actions a handler can take and of the handler that
 * pairs a signal name with an action. A signal carries its tag as a `type` member beside its
 * fields, while an action is a bare name or an object whose single key is the name. Tables of
 * documents are run through the shared read and write helpers, giving the expected value, text or
 * error; an empty error means that the document reads.
 */
#include "core/records/control/agent_signal.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "control_test_util.h"
#include "core/records/control/signal_handler.h"

namespace qel {
namespace {

using testing::expect_outcomes;
using testing::read_ok;
using testing::read_outcome;
using testing::rewrite;

using S = AgentSignal;

// Tail of the unknown-variant message, with the tags in the order the reader lists them. A new or
// renamed signal changes this text too.
const std::string kAllTags =
    "one of `terminate`, `kill`, `suspend`, `resume`, `interrupt`, "
    "`token_budget_warning`, `token_budget_exhausted`, `memory_pressure`, "
    "`security_alert`, `peer_down`, `policy_updated`, `approval_granted`, "
    "`approval_denied`, `custom`, `context_pressure`";

TEST(AgentSignalTest, EveryVariantIsWrittenWithItsTagFirstAndReadsBack) {
  struct Case {
    AgentSignal signal;
    std::string json;
  };
  // Covers all fifteen tags, `custom` twice to include an empty name and payload. Payload bytes
  // are written as an array of numbers, and `used_pct` takes 255, so its bound is that of a u8 and
  // not 100.
  const Case cases[] = {
      {{S::Terminate{}}, R"({"type":"terminate"})"},
      {{S::Kill{}}, R"({"type":"kill"})"},
      {{S::Suspend{}}, R"({"type":"suspend"})"},
      {{S::Resume{}}, R"({"type":"resume"})"},
      {{S::Interrupt{}}, R"({"type":"interrupt"})"},
      {{S::TokenBudgetWarning{5}}, R"({"type":"token_budget_warning","remaining":5})"},
      {{S::TokenBudgetExhausted{}}, R"({"type":"token_budget_exhausted"})"},
      {{S::MemoryPressure{255}}, R"({"type":"memory_pressure","used_pct":255})"},
      {{S::SecurityAlert{0.5}}, R"({"type":"security_alert","threat_score":0.5})"},
      {{S::PeerDown{"cell-1"}}, R"({"type":"peer_down","cell_id":"cell-1"})"},
      {{S::PolicyUpdated{"p"}}, R"({"type":"policy_updated","policy_id":"p"})"},
      {{S::ApprovalGranted{"a1"}}, R"({"type":"approval_granted","approval_id":"a1"})"},
      {{S::ApprovalDenied{"a2"}}, R"({"type":"approval_denied","approval_id":"a2"})"},
      {{S::Custom{"ping", {0, 255}}}, R"({"type":"custom","name":"ping","payload":[0,255]})"},
      {{S::Custom{"", {}}}, R"({"type":"custom","name":"","payload":[]})"},
      {{S::ContextPressure{"high", 900, 1000}},
       R"({"type":"context_pressure","level":"high","current_tokens":900,"max_tokens":1000})"},
  };
  // Checks both directions against the same text, so a matching mistake in writer and reader
  // cannot cancel out.
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.signal), c.json);
    EXPECT_EQ(read_ok<AgentSignal>(c.json), c.signal) << c.json;
  }
}

TEST(AgentSignalTest, TagMayComeAnywhereAndArraysGiveFieldsByPosition) {
  struct Case {
    std::string json;
    AgentSignal expected;
  };
  const Case cases[] = {
      {R"({"remaining": 5, "type": "token_budget_warning"})", {S::TokenBudgetWarning{5}}},
      {R"({"type":"kill","extra":[1,[2,{"x":null}]]})", {S::Kill{}}},
      {R"(["kill"])", {S::Kill{}}},
      {R"(["context_pressure","high",900,1000])", {S::ContextPressure{"high", 900, 1000}}},
      {R"({"type":"security_alert","threat_score":1})", {S::SecurityAlert{1.0}}},
      {R"({"max_tokens":2,"level":"l","junk":"j","type":"context_pressure","current_tokens":1})",
       {S::ContextPressure{"l", 1, 2}}},
      {R"({"type":"peer_down","cell_id":"c\u00e9\n"})", {S::PeerDown{"c\xc3\xa9\n"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok<AgentSignal>(c.json), c.expected) << c.json;
  // Writing normalizes the input: the tag moves to the front and the spaces go.
  EXPECT_EQ(rewrite<AgentSignal>(R"({"remaining": 5, "type": "token_budget_warning"})"),
            R"({"type":"token_budget_warning","remaining":5})");
}

TEST(AgentSignalTest, ReadErrors) {
  // Array lengths in these messages leave out the tag: `["kill",1]` has length 1 where 0 is
  // expected, and `context_pressure` with four values reports 4 against 3. Too few values name the
  // struct variant, too many speak of a sequence. Tags are case-sensitive, and the value of an
  // ignored key must still be well-formed JSON, as the last row shows.
  expect_outcomes<AgentSignal>({
      {R"({"type":"Terminate"})", "unknown variant `Terminate`, expected " + kAllTags},
      {R"({})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"remaining":1})", "missing field `type`"},
      {R"({"type":"kill","type":"kill"})", "duplicate field `type`"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"([null])", "invalid type: null, expected variant identifier"},
      {R"("kill")", "invalid type: string \"kill\", expected internally tagged enum AgentSignal"},
      {R"(null)", "invalid type: null, expected internally tagged enum AgentSignal"},
      {R"(true)", "invalid type: boolean `true`, expected internally tagged enum AgentSignal"},
      {R"(["kill",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["context_pressure","high"])",
       "invalid length 1, expected struct variant AgentSignal::ContextPressure with 3 elements"},
      {R"(["context_pressure","high",1,2,3])",
       "invalid length 4, expected 3 elements in sequence"},
      {R"(["token_budget_warning",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["token_budget_warning"])",
       "invalid length 0, expected struct variant AgentSignal::TokenBudgetWarning with 1 element"},
      {R"({"type":"memory_pressure","used_pct":256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"type":"memory_pressure","used_pct":255})", ""},
      {R"({"type":"token_budget_warning","remaining":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"token_budget_warning","remaining":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"token_budget_warning"})", "missing field `remaining`"},
      {R"({"type":"token_budget_warning","remaining":1,"remaining":2})",
       "duplicate field `remaining`"},
      {R"({"type":"custom","name":"n","payload":"AQ=="})",
       "invalid type: string \"AQ==\", expected a sequence"},
      {R"({"type":"custom","name":"n","payload":[256]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"type":"custom","payload":[]})", "missing field `name`"},
      {R"({"type":"peer_down","cell_id":null})", "invalid type: null, expected a string"},
      {R"({"type":"security_alert","threat_score":null})", "invalid type: null, expected f64"},
      {R"({"type":"kill")", "EOF while parsing an object"},
      {"", "EOF while parsing a value"},
      {"x", "expected value"},
      {R"(["kill")", "EOF while parsing a list"},
      {R"({"type":"kill","x":[})", "expected value"},
  });
}

TEST(AgentSignalTest, FieldErrorsAreReportedAfterTheWholeSignal) {
  // The bad 256 stands on the first line, yet the error points to the second, because field values
  // are converted after the whole object has been collected. The second line is 25 characters long
  // with its closing brace, hence the column bound.
  const auto result = from_json<AgentSignal>("{\"used_pct\":256,\n\"type\":\"memory_pressure\"}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().line, 2u);
  EXPECT_GE(result.error().column, 25u);
}

TEST(AgentSignalTest, CollectedValuesCountAgainstTheNestingLimit) {
  // A shallow unknown value is ignored by this same variant in an earlier test, so it is the 130
  // levels of nesting that fail here, not the key.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  EXPECT_EQ(read_outcome<AgentSignal>(R"({"type":"kill","x":)" + deep + "}"),
            "recursion limit exceeded");
}

TEST(AgentSignalTest, NonFiniteThreatScoreIsWrittenAsNullAndRefusedOnRead) {
  // Infinity has no JSON form either, so the score is lost in writing and the signal cannot be
  // read back.
  const AgentSignal s{S::SecurityAlert{std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(to_json(s), R"({"type":"security_alert","threat_score":null})");
  EXPECT_EQ(read_outcome<AgentSignal>(to_json(s)), "invalid type: null, expected f64");
}

using A = SignalHandlerAction;

TEST(SignalHandlerActionTest, FormsReadAndWriteBack) {
  struct Case {
    std::string json;
    SignalHandlerAction expected;
    std::string written;
  };
  // The written text has its own column because several inputs share one output. An action without
  // fields may be a bare string or an object holding null, and is written as the string. Fields
  // may be given as an object or by position, and are written as an object.
  const Case cases[] = {
      {R"("ignore")", {A::Ignore{}}, R"("ignore")"},
      {R"({"ignore": null})", {A::Ignore{}}, R"("ignore")"},
      {R"("default")", {A::Default{}}, R"("default")"},
      {R"({"forward_to_children":null})", {A::ForwardToChildren{}}, R"("forward_to_children")"},
      {R"({"execute_vakya":{"vakya_step":"s1"}})", {A::ExecuteVakya{"s1"}},
       R"({"execute_vakya":{"vakya_step":"s1"}})"},
      {R"({"execute_vakya":["s2"]})", {A::ExecuteVakya{"s2"}},
       R"({"execute_vakya":{"vakya_step":"s2"}})"},
      {R"({"transition_phase": {"target_phase": "suspended"}})",
       {A::TransitionPhase{AgentPhase::Suspended}},
       R"({"transition_phase":{"target_phase":"suspended"}})"},
  };
  for (const auto& c : cases) {
    const auto action = read_ok<SignalHandlerAction>(c.json);
    EXPECT_EQ(action, c.expected) << c.json;
    EXPECT_EQ(to_json(action), c.written);
  }
}

TEST(SignalHandlerActionTest, ReadErrors) {
  // The two shapes are not interchangeable: `ignore` takes null but not an empty object, and
  // `execute_vakya` cannot stand as a bare string because it needs its field. An object must hold
  // exactly one key, so both `{}` and two actions together are refused. Phase names are
  // case-sensitive, so `Active` is unknown.
  expect_outcomes<SignalHandlerAction>({
      {R"({"ignore": {}})", "invalid type: map, expected unit"},
      {R"("execute_vakya")", "invalid type: unit variant, expected struct variant"},
      {R"("transition_phase")", "invalid type: unit variant, expected struct variant"},
      {R"("stop")",
       "unknown variant `stop`, expected one of `ignore`, `default`, `execute_vakya`, "
       "`transition_phase`, `forward_to_children`"},
      {R"({})", "expected value"},
      {R"(3)", "expected value"},
      {R"(null)", "expected value"},
      {R"({"ignore":null,"default":null})", "expected value"},
      {R"({1:null})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"execute_vakya":{}})", "missing field `vakya_step`"},
      {R"({"execute_vakya":[]})",
       "invalid length 0, expected struct variant SignalHandlerAction::ExecuteVakya with 1 element"},
      {R"({"execute_vakya":"s"})",
       "invalid type: string \"s\", expected struct variant SignalHandlerAction::ExecuteVakya"},
      {R"({"transition_phase":{"target_phase":"Active"}})",
       "unknown variant `Active`, expected one of `registered`, `active`, `suspended`, "
       "`read_only`, `terminating`"},
      {R"({"transition_phase":[]})",
       "invalid length 0, expected struct variant SignalHandlerAction::TransitionPhase "
       "with 1 element"},
  });
}

TEST(SignalHandlerTest, ReadCases) {
  SignalHandler h;
  // The signal type is plain text and is not checked against the known tags, so a handler for an
  // unknown signal still reads and writes unchanged.
  h.signal_type = "no_such_signal";
  h.action = A{A::ExecuteVakya{"step"}};
  const std::string json =
      R"({"signal_type":"no_such_signal","action":{"execute_vakya":{"vakya_step":"step"}}})";
  EXPECT_EQ(to_json(h), json);
  EXPECT_EQ(read_ok<SignalHandler>(json), h);
  EXPECT_EQ(read_ok<SignalHandler>(R"(["no_such_signal",{"execute_vakya":["step"]}])"), h);
  // A surplus array element gives "trailing characters" here, whereas the signal reader counts the
  // elements and reports an invalid length.
  expect_outcomes<SignalHandler>({
      {R"({"action":"ignore"})", "missing field `signal_type`"},
      {R"({"signal_type":"kill"})", "missing field `action`"},
      {R"({"signal_type":"kill","signal_type":"kill","action":"ignore"})",
       "duplicate field `signal_type`"},
      {R"(["kill"])", "invalid length 1, expected struct SignalHandler with 2 elements"},
      {R"(["kill","ignore",1])", "trailing characters"},
      {R"({"signal_type":"kill","action":"ignore","x":1})", ""},
  });
}

}  // namespace
}  // namespace qel
