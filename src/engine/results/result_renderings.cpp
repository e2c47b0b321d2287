/*
 * Renders a finished run's result as JSON text, each document built in one pass by calls that
 * append to a local string through a PrettyJsonWriter. The result is only read, and keys come out
 * in the order of the calls, so a new key has to be put at its sorted place by hand. Small helpers
 * write the repeated shapes (a value with its source, a string attribute, a step), and
 * write_span_json serves both the span document and the measuring of its smallest span. The
 * provenance document and result_is_verified both work from the event counts by origin.
 */
#include "engine/results/result_renderings.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qel {
namespace {

// Keys below are written in ascending byte order, the order every JSON
// object of the system has.

void write_texts(PrettyJsonWriter& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const std::string& t : texts) w.string(t);
  w.end_array();
}

// {"source": source, "value": value} with the value written by `write`.
template <class Write>
void sourced(PrettyJsonWriter& w, std::string_view key, std::string_view source, Write write) {
  // `write` has to write exactly one value, since it runs right after the "value" key. It is
  // called before this returns, so lambdas that capture locals by reference are fine. With key
  // "steps", source "kernel" and 3, the member reads "steps": {"source": "kernel", "value": 3}.
  w.key(key);
  w.begin_object();
  w.key("source");
  w.string(source);
  w.key("value");
  write();
  w.end_object();
}

void sourced_u64(PrettyJsonWriter& w, std::string_view key, std::string_view source,
                 uint64_t value) {
  sourced(w, key, source, [&] { w.u64(value); });
}

// Two statuses have a code of their own; Denied, Pending and Skipped all come out as "UNSET". "OK"
// is the shortest of the three texts, which least_span_bytes relies on.
std::string_view status_code(StepStatus status) {
  switch (status) {
    case StepStatus::Ok: return "OK";
    case StepStatus::Error: return "ERROR";
    default: return "UNSET";
  }
}

// Gives {"key": key, "value": {"stringValue": value}}. The inner key names the value's type, so a
// number can't go through here.
void string_attribute(PrettyJsonWriter& w, std::string_view key, std::string_view value) {
  w.begin_object();
  w.key("key");
  w.string(key);
  w.key("value");
  w.begin_object();
  w.key("stringValue");
  w.string(value);
  w.end_object();
  w.end_object();
}

void write_step(PrettyJsonWriter& w, const TraceStep& step) {
  w.begin_object();
  w.key("action");
  w.string(step.action);
  w.key("agent");
  w.string(step.agent);
  w.key("authorization");
  w.string(step.authorization);
  w.key("duration_ms");
  w.u64(step.duration_ms);
  w.key("memories_used");
  w.u64(step.memories_used);
  w.key("step");
  w.u64(step.step);
  w.key("tools_used");
  write_texts(w, step.tools_used);
  w.end_object();
}

// The bytes each span after the first writes at least: those of a span
// with every text empty, no optional attribute and the shortest status and
// operation names. Measured by writing such a span after the first one and
// taking it away again, which leaves the writer as it was.
std::size_t least_span_bytes(PrettyJsonWriter& w, std::string& out) {
  TraceSpan least;
  least.status = StepStatus::Ok;  // "OK"
  // Chat has to stay the last enumerator for this loop to see each name. The comparison is strict
  // and starts from the default operation, so it goes from "agent.lifecycle" down to "chat", the
  // shortest at 4 bytes.
  for (int i = 0; i <= static_cast<int>(SpanOperation::Chat); ++i) {
    const auto operation = static_cast<SpanOperation>(i);
    if (span_operation_name(operation).size() < span_operation_name(least.operation).size())
      least.operation = operation;
  }
  // The writer must already stand inside the spans array behind one element, so that the separator
  // and indentation of a following span are counted too. Shrinking the string with resize leaves
  // its capacity alone.
  const std::size_t before = out.size();
  write_span_json(w, least);
  const std::size_t bytes = out.size() - before;
  out.resize(before);
  return bytes;
}

// Changes A to Z alone, whatever the locale: 'A' (65) becomes 'a' (97). Bytes of multi-byte
// characters pass through untouched.
std::string lower_case(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return out;
}

}  // namespace

void write_span_json(PrettyJsonWriter& w, const TraceSpan& span) {
  w.begin_object();
  w.key("attributes");
  w.begin_object();
  w.key("gen_ai.agent.id");
  w.string(span.agent_id);
  w.key("gen_ai.operation.name");
  w.string(span_operation_name(span.operation));
  // An unset attribute is left out together with its key, so readers must expect these three to be
  // absent. Spans read from TraceSpans carry no merkle root; one made by span_from_audit_entry
  // can.
  if (span.cid) {
    w.key("korvane.cid");
    w.string(*span.cid);
  }
  if (span.cid_label) {
    w.key("korvane.cid_label");
    w.string(*span.cid_label);
  }
  if (span.merkle_root) {
    w.key("korvane.merkle_root");
    w.string(*span.merkle_root);
  }
  w.end_object();
  w.key("end_time");
  // Unlike the optional attributes above, the key is written even when there is no end time, and
  // the same goes for parent_span_id. Spans filled from audit entries have neither value.
  w.optional_string(span.end_time);
  w.key("kind");
  w.string("INTERNAL");
  w.key("name");
  w.string(span.name);
  w.key("parent_span_id");
  w.optional_string(span.parent_span_id);
  w.key("span_id");
  w.string(span.span_id);
  w.key("start_time");
  w.string(span.start_time);
  w.key("status");
  w.begin_object();
  w.key("code");
  w.string(status_code(span.status));
  w.end_object();
  w.key("trace_id");
  w.string(span.trace_id);
  w.end_object();
}

// The source beside each value is a fixed label chosen here, not something read from the result,
// so a field whose value starts to come from elsewhere needs its label changed here. The plain
// counts and the trace id carry no source.
std::string result_to_json(const PipelineResult& r) {
  std::string out;
  PrettyJsonWriter w(out);
  w.begin_object();
  w.key("aapi");
  w.begin_object();
  sourced_u64(w, "action_records", "engine", r.action_records);
  sourced_u64(w, "authorized", "kernel", r.authorized);
  sourced_u64(w, "budget_count", "engine", r.budget_count);
  sourced_u64(w, "capability_count", "engine", r.capability_count);
  sourced(w, "compliance", "user", [&] { write_texts(w, r.compliance); });
  sourced_u64(w, "denied", "kernel", r.denied);
  sourced_u64(w, "interaction_count", "engine", r.interaction_count);
  sourced_u64(w, "pending_approval", "kernel", r.pending_approval);
  sourced_u64(w, "policy_count", "engine", r.policy_count);
  sourced_u64(w, "vakya_count", "kernel", r.vakya_count);
  w.end_object();
  w.key("errors_count");
  w.u64(r.errors.size());
  w.key("events_count");
  w.u64(r.events.size());
  w.key("memory");
  w.begin_object();
  sourced_u64(w, "created", "kernel", r.created);
  sourced_u64(w, "recalled", "kernel", r.recalled);
  sourced_u64(w, "shared", "kernel", r.shared);
  sourced_u64(w, "total_packets", "kernel", r.total_packets);
  w.end_object();
  w.key("status");
  w.begin_object();
  sourced_u64(w, "actors", "kernel", r.actors);
  sourced_u64(w, "duration_ms", "kernel", r.duration_ms);
  sourced(w, "ok", "kernel", [&] { w.boolean(r.ok); });
  sourced_u64(w, "steps", "kernel", r.steps);
  sourced(w, "total_cost_usd", "derived", [&] { w.f64(r.total_cost_usd); });
  sourced_u64(w, "total_tokens", "kernel", r.total_tokens);
  sourced_u64(w, "trust", "kernel", r.trust);
  sourced(w, "trust_grade", "derived", [&] { w.string(r.trust_grade); });
  w.end_object();
  sourced(w, "text", "llm", [&] { w.string(r.text); });
  w.key("trace_id");
  w.string(r.trace.trace_id);
  w.key("trace_spans");
  // Takes the entry count of the log snapshot; no span is built for it.
  w.u64(r.trace.spans.size());
  w.key("warnings_count");
  w.u64(r.warnings.size());
  w.end_object();
  return out;
}

// Nests one resource holding one scope, which holds the spans of the trace in log order.
std::string result_to_otel(const PipelineResult& r) {
  std::string out;
  PrettyJsonWriter w(out);
  w.begin_object();
  w.key("resource_spans");
  w.begin_array();
  w.begin_object();
  w.key("resource");
  w.begin_object();
  w.key("attributes");
  w.begin_array();  // an array: its entries keep this order
  string_attribute(w, "service.name", "korvane");
  string_attribute(w, "korvane.pipeline_id", r.pipeline_id);
  // Written out by hand because the score goes under "intValue" as a number, where
  // string_attribute would give "stringValue".
  w.begin_object();
  w.key("key");
  w.string("korvane.trust_score");
  w.key("value");
  w.begin_object();
  w.key("intValue");
  w.u64(r.trust);
  w.end_object();
  w.end_object();
  w.end_array();
  w.end_object();
  w.key("scope_spans");
  w.begin_array();
  w.begin_object();
  w.key("scope");
  w.begin_object();
  w.key("name");
  w.string("korvane-engine");
  w.key("version");
  w.string("0.1.0");
  w.end_object();
  w.key("spans");
  w.begin_array();
  // Room for the whole document is made once the first span is written,
  // which spares copying a document of many megabytes as it grows: the
  // first span's size (and a little, as span ids grow longer) for every
  // span, but never more than twice the least the document comes to, so a
  // large first span cannot ask for far more room than the document needs.
  const std::size_t spans = r.trace.spans.size();
  bool first = true;
  r.trace.spans.for_each([&](const TraceSpan& span) {
    const std::size_t start = out.size();
    write_span_json(w, span);
    // Reserving inside the visit means there is at least one span, so `spans - 1` can't wrap below
    // zero. A trace without spans never gets here and writes an empty array.
    if (first) {
      first = false;
      const std::size_t written = out.size();
      // With 1,000 spans, a first span of 900 bytes ending at byte 1,500 and a smallest span of
      // 500, the guess is 1,500 + 916 * 999 + 256 = 916,840 and twice the least is 1,002,000, so
      // the guess is reserved. Had the first span been 9,000 bytes, ending at 9,600, the guess
      // would be 9,016,840 and the cap of 1,018,200 would win.
      const std::size_t guess = written + (written - start + 16) * (spans - 1) + 256;
      // `written` was taken before this call, which appends a trial span and cuts it off again.
      // The reservation is just a hint: a longer document still grows the string.
      const std::size_t least = written + least_span_bytes(w, out) * (spans - 1);
      out.reserve(std::min(guess, 2 * least));
    }
  });
  w.end_array();
  w.end_object();
  w.end_array();
  w.end_object();
  w.end_array();
  w.end_object();
  return out;
}

// Reads nothing but the trace, so its numbers are the trace's own copies. The span count is a
// stored number and no span is built.
std::string result_to_llm(const PipelineResult& r) {
  const Trace& t = r.trace;
  std::string out;
  PrettyJsonWriter w(out);
  w.begin_object();
  w.key("authorization");
  w.string(t.authorization);
  w.key("compliance");
  write_texts(w, t.compliance);
  w.key("cost_usd");
  w.f64(t.cost_usd);
  w.key("counts");
  w.begin_object();
  w.key("actors");
  w.u64(t.actors);
  w.key("llm_calls");
  w.u64(t.llm_calls);
  w.key("memory_ops");
  w.u64(t.memory_ops);
  w.key("spans");
  w.u64(t.span_count);
  w.key("tool_calls");
  w.u64(t.tool_calls);
  w.end_object();
  w.key("duration_ms");
  w.u64(t.duration_ms);
  w.key("pipeline");
  w.string(t.pipeline);
  w.key("status");
  // "Denied" is written as "denied" here, while the span document uses the codes of status_code.
  w.string(lower_case(step_status_text(t.status)));
  w.key("steps");
  w.begin_array();
  for (const TraceStep& step : t.steps) write_step(w, step);
  w.end_array();
  w.key("summary");
  w.string(t.summary);
  w.key("tokens");
  w.u64(t.tokens);
  w.key("trust");
  w.begin_object();
  w.key("explanation");
  w.string(t.explanation);
  w.key("grade");
  w.string(t.grade);
  w.key("score");
  w.u64(t.trust);
  w.end_object();
  w.end_object();
  return out;
}

std::string result_provenance(const PipelineResult& r) {
  const uint64_t total = r.events.size();
  const uint64_t kernel = r.events.count(ValueOrigin::Kernel);

  std::string out;
  PrettyJsonWriter w(out);
  w.begin_object();
  w.key("derived");
  w.u64(r.events.count(ValueOrigin::Derived));
  w.key("kernel_verified");
  w.u64(kernel);
  w.key("llm_unverified");
  w.u64(r.events.count(ValueOrigin::Llm));
  w.key("total");
  w.u64(total);
  w.key("trust_percentage");
  // No events count as 100 percent, which avoids 0/0 and agrees with result_is_verified. Three
  // kernel events out of four give 75.
  w.f64(total == 0 ? 100.0 : 100.0 * static_cast<double>(kernel) / static_cast<double>(total));
  w.key("user_provided");
  w.u64(r.events.count(ValueOrigin::User));
  w.end_object();
  return out;
}

bool result_is_verified(const PipelineResult& r) {
  // size() is the sum of the four origin counts, so the two are equal just when the other three
  // are zero.
  return r.events.count(ValueOrigin::Kernel) == r.events.size();
}

}  // namespace qel
