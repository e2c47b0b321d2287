#pragma once
// The JSON documents a run's result renders to, as pretty-printed text
// (two-space indentation, object keys in ascending byte order):
//   result_to_json     every reported value with its source
//   result_to_otel     the trace's spans as an OpenTelemetry-style document
//   result_to_llm      a compact summary of the trace for an LLM prompt
//   result_provenance  the events counted by origin
#include <string>

#include "engine/facade/pretty_json_writer.h"
#include "engine/results/pipeline_result.h"

namespace qel {

std::string result_to_json(const PipelineResult& result);
std::string result_to_otel(const PipelineResult& result);
std::string result_to_llm(const PipelineResult& result);
std::string result_provenance(const PipelineResult& result);

// True when every event comes from the kernel (also with no events).
bool result_is_verified(const PipelineResult& result);

// One span as an OpenTelemetry-style object.
void write_span_json(PrettyJsonWriter& w, const TraceSpan& span);

}  // namespace qel
