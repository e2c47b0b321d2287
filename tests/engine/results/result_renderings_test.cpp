/*
 * Checks the JSON renderings of a PipelineResult: provenance, the value-and-source document, the
 * summary for a language model and the OpenTelemetry document, along with the single span they
 * build on. Most tests fill the kernel log, build a result from it and compare the whole output,
 * so key order, indentation and number format are part of what is checked. Span tests skip the
 * kernel and turn a hand-made audit entry into a span directly. The last test uses a large log to
 * check how much memory the OpenTelemetry text reserves.
 */
#include "engine/results/result_renderings.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/results/result_events_test_access.h"
#include "engine/results/result_kernel_fixture.h"

namespace qel {
namespace {

// Adds nothing of its own. GoogleTest makes a new object for each test, so every test starts with
// a fresh kernel and log.
class ResultRenderingsTest : public ::testing::Test, public ResultKernelFixture {};

TEST_F(ResultRenderingsTest, SpanWithEveryAttribute) {
  KernelAuditEntry e;
  e.operation = KernelOperation::MemWrite;
  e.agent_pid = "pid:000001";
  e.target = "ns:a";
  e.outcome = AuditOutcome::Failed;
  e.merkle_root = "m";
  std::string out;
  PrettyJsonWriter w(out);
  // Position 1 becomes span_0001, and the timestamp left unset comes out as the epoch. End time
  // and parent are written as null, whereas attributes without a value are left out, as the next
  // test shows.
  write_span_json(w, span_from_audit_entry(e, "pipe:a", 1));
  EXPECT_EQ(out, R"({
  "attributes": {
    "gen_ai.agent.id": "pid:000001",
    "gen_ai.operation.name": "memory.write",
    "korvane.cid": "ns:a",
    "korvane.cid_label": "namespace",
    "korvane.merkle_root": "m"
  },
  "end_time": null,
  "kind": "INTERNAL",
  "name": "Stored memory: ns:a",
  "parent_span_id": null,
  "span_id": "span_0001",
  "start_time": "1970-01-01T00:00:00+00:00",
  "status": {
    "code": "ERROR"
  },
  "trace_id": "pipe:a"
})");
}

TEST_F(ResultRenderingsTest, StatusCodesAndOptionalAttributes) {
  KernelAuditEntry e;
  e.agent_pid = "p";
  e.target = "x";  // a target without a label
  // Only success and failure have a code of their own. Denied, skipped and pending all become
  // UNSET, so the code alone cannot tell them apart.
  const std::pair<AuditOutcome, std::string> codes[] = {{AuditOutcome::Success, "OK"},
                                                        {AuditOutcome::Denied, "UNSET"},
                                                        {AuditOutcome::Failed, "ERROR"},
                                                        {AuditOutcome::Skipped, "UNSET"},
                                                        {AuditOutcome::Pending, "UNSET"}};
  for (const auto& [outcome, code] : codes) {
    e.outcome = outcome;
    // The writer appends to the string it is given, so each outcome needs an empty one; otherwise
    // the searches below could match an earlier span.
    std::string out;
    PrettyJsonWriter w(out);
    write_span_json(w, span_from_audit_entry(e, "t", 0));
    EXPECT_NE(out.find("\"code\": \"" + code + "\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"korvane.cid\": \"x\""), std::string::npos);
    EXPECT_EQ(out.find("korvane.cid_label"), std::string::npos);
    EXPECT_EQ(out.find("korvane.merkle_root"), std::string::npos);
  }
}

TEST_F(ResultRenderingsTest, EmptyLogProvenanceAndVerification) {
  // With a total of 0 the percentage is 100.0 rather than a division by zero, and the result
  // counts as verified.
  const PipelineResult r = build_pipeline_result(kernel, "", "pipe:a", 0, {}, 0);
  EXPECT_EQ(result_provenance(r), R"({
  "derived": 0,
  "kernel_verified": 0,
  "llm_unverified": 0,
  "total": 0,
  "trust_percentage": 100.0,
  "user_provided": 0
})");
  EXPECT_TRUE(result_is_verified(r));
}

TEST_F(ResultRenderingsTest, ProvenanceCountsEventsByOrigin) {
  add_agent();
  PipelineResult r = build_pipeline_result(kernel, "", "pipe:a", 1, {}, 0);
  // Registering and starting the agent gave two kernel events. With this one, 2 of 3 are verified,
  // which is 66.67 percent, and a single unverified event is enough to make result_is_verified
  // false.
  ResultEventsTestAccess::add(r.events, ValueOrigin::Llm);
  EXPECT_FALSE(result_is_verified(r));
  EXPECT_EQ(result_provenance(r), R"({
  "derived": 0,
  "kernel_verified": 2,
  "llm_unverified": 1,
  "total": 3,
  "trust_percentage": 66.66666666666667,
  "user_provided": 0
})");
}

TEST_F(ResultRenderingsTest, ValueAndSourceDocument) {
  const std::string pid = add_agent();
  write(pid, "hi");
  // The fourth entry, after register, start and write. It gives 3 authorized and 1 denied, adds
  // one warning but no error, and leaves recalled at 0, since a denied read recalls nothing.
  log(KernelOperation::MemRead, AuditOutcome::Denied, "no", pid);
  const PipelineResult r = build_pipeline_result(kernel, "Hello!", "pipe:a", 1, {"hipaa"}, 12);
  // Each measured value carries its source, so moving a field from kernel to derived, for example,
  // changes this text even when the number stays the same. The plain counts and the trace id have
  // no source.
  EXPECT_EQ(result_to_json(r), R"({
  "aapi": {
    "action_records": {
      "source": "engine",
      "value": 0
    },
    "authorized": {
      "source": "kernel",
      "value": 3
    },
    "budget_count": {
      "source": "engine",
      "value": 0
    },
    "capability_count": {
      "source": "engine",
      "value": 0
    },
    "compliance": {
      "source": "user",
      "value": [
        "hipaa"
      ]
    },
    "denied": {
      "source": "kernel",
      "value": 1
    },
    "interaction_count": {
      "source": "engine",
      "value": 0
    },
    "pending_approval": {
      "source": "kernel",
      "value": 0
    },
    "policy_count": {
      "source": "engine",
      "value": 0
    },
    "vakya_count": {
      "source": "kernel",
      "value": 0
    }
  },
  "errors_count": 0,
  "events_count": 4,
  "memory": {
    "created": {
      "source": "kernel",
      "value": 1
    },
    "recalled": {
      "source": "kernel",
      "value": 0
    },
    "shared": {
      "source": "kernel",
      "value": 0
    },
    "total_packets": {
      "source": "kernel",
      "value": 1
    }
  },
  "status": {
    "actors": {
      "source": "kernel",
      "value": 1
    },
    "duration_ms": {
      "source": "kernel",
      "value": 12
    },
    "ok": {
      "source": "kernel",
      "value": false
    },
    "steps": {
      "source": "kernel",
      "value": 4
    },
    "total_cost_usd": {
      "source": "derived",
      "value": 0.0
    },
    "total_tokens": {
      "source": "kernel",
      "value": 0
    },
    "trust": {
      "source": "kernel",
      "value": 79
    },
    "trust_grade": {
      "source": "derived",
      "value": "B"
    }
  },
  "text": {
    "source": "llm",
    "value": "Hello!"
  },
  "trace_id": "pipe:a",
  "trace_spans": 4,
  "warnings_count": 1
})");
}

TEST_F(ResultRenderingsTest, LlmSummaryAndOtelDocument) {
  add_agent();
  log(KernelOperation::AccessGrant, AuditOutcome::Denied);
  // Two actors share 9 ms, so each step shows 4 and the odd millisecond is dropped. The pipeline
  // name is the id without its "pipe:" prefix. The five trust parts add up to the score: 20 + 20 +
  // 0 + 20 + 18 = 78.
  const PipelineResult r = build_pipeline_result(kernel, "x", "pipe:p", 2, {"gdpr"}, 9);
  EXPECT_EQ(result_to_llm(r), R"({
  "authorization": "2 authorized, 1 denied, 0 pending",
  "compliance": [
    "gdpr"
  ],
  "cost_usd": 0.0,
  "counts": {
    "actors": 2,
    "llm_calls": 0,
    "memory_ops": 0,
    "spans": 3,
    "tool_calls": 0
  },
  "duration_ms": 9,
  "pipeline": "p",
  "status": "denied",
  "steps": [
    {
      "action": "Agent 'actor_0' processed input",
      "agent": "actor_0",
      "authorization": "all allowed",
      "duration_ms": 4,
      "memories_used": 0,
      "step": 1,
      "tools_used": []
    },
    {
      "action": "Agent 'actor_1' processed input",
      "agent": "actor_1",
      "authorization": "all allowed",
      "duration_ms": 4,
      "memories_used": 0,
      "step": 2,
      "tools_used": []
    }
  ],
  "summary": "actor_0 )" "\u2192" R"( actor_1 ran in 9ms. Trust: 78/100 (B). 2 authorized, 1 denied, 0 pending",
  "tokens": 0,
  "trust": {
    "explanation": "20/20 memory integrity, 20/20 audit completeness, 0/20 authorization coverage, 20/20 decision provenance, 18/20 operational health",
    "grade": "B",
    "score": 78
  }
})");

  const std::string otel = result_to_otel(r);
  // Everything up to the first span's attributes is compared exactly; the spans after it are
  // checked by id and by the closing brackets.
  const std::string head = R"({
  "resource_spans": [
    {
      "resource": {
        "attributes": [
          {
            "key": "service.name",
            "value": {
              "stringValue": "korvane"
            }
          },
          {
            "key": "korvane.pipeline_id",
            "value": {
              "stringValue": "pipe:p"
            }
          },
          {
            "key": "korvane.trust_score",
            "value": {
              "intValue": 78
            }
          }
        ]
      },
      "scope_spans": [
        {
          "scope": {
            "name": "korvane-engine",
            "version": "0.1.0"
          },
          "spans": [
            {
              "attributes": {)";
  EXPECT_EQ(otel.substr(0, head.size()), head);
  EXPECT_NE(otel.find("\"span_id\": \"span_0002\""), std::string::npos);
  // Three entries are numbered from 0, so span_0002 is the last.
  EXPECT_EQ(otel.find("span_0003"), std::string::npos);
  EXPECT_TRUE(otel.ends_with("\n          ]\n        }\n      ]\n    }\n  ]\n}"));
}

// A large target in the oldest entry makes the first span large and the
// others small: the room made for the document follows what it writes
// (within twice its size), and every span is written, each after a comma.
TEST_F(ResultRenderingsTest, OtelRoomFollowsEverySpanNotTheFirstAlone) {
  // A little over 1 MiB. Reserving the first span's size for each of the 50,001 spans would ask
  // for about 49 GiB.
  const std::string target = "ns:" + std::string(std::size_t{1} << 20, 'n');
  log(KernelOperation::MemWrite, AuditOutcome::Success, {}, "pid:000001", target);
  constexpr std::size_t kSmall = 50'000;
  for (std::size_t i = 0; i < kSmall; ++i) log(KernelOperation::MemRead, AuditOutcome::Success);
  const PipelineResult r = build_pipeline_result(kernel, "", "pipe:a", 0, {}, 0);

  const std::string otel = result_to_otel(r);
  // Capacity shows what was reserved, as the returned string is never copied here. Room for more
  // than twice the text would mean the estimate went wrong.
  EXPECT_LE(otel.capacity(), 2 * otel.size());
  EXPECT_NE(otel.find("\"korvane.cid\": \"" + target + "\""), std::string::npos);
  // Positions run from 0, so the last of 50,001 spans is number 50000, with a fifth digit beyond
  // the usual four.
  EXPECT_NE(otel.find("\"span_id\": \"span_50000\""), std::string::npos);
  std::size_t between = 0;
  // The twelve spaces are the indentation of a span object in its array. Objects nested deeper or
  // less deep do not match, so only the joints between spans are counted: 50,000 for 50,001 spans.
  const std::string separator = "\n            },\n            {\n";
  for (std::size_t at = otel.find(separator); at != std::string::npos;
       at = otel.find(separator, at + 1))
    ++between;
  EXPECT_EQ(between, kSmall);
  EXPECT_TRUE(otel.ends_with("\n          ]\n        }\n      ]\n    }\n  ]\n}"));
}

}  // namespace
}  // namespace qel
