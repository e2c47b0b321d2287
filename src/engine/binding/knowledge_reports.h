#pragma once
// What the binding engine's knowledge operations report: an ingest of a
// namespace, a contradiction check against the kept state, and one piece
// of compiled knowledge.
#include <cstdint>
#include <string>
#include <vector>

namespace qel {

struct IngestReport {
  std::vector<std::string> warnings;  // at most one
  uint64_t entities_upserted = 0;
  uint64_t total_entities = 0;        // in the engine's graph afterwards
  double interference_score = 0.0;    // 0 to 1
  bool contradiction_detected = false;
};

struct ContradictionReport {
  std::vector<std::string> warnings;  // at most one
  double interference_score = 0.0;    // 0 to 1
  double phase_delta = 0.0;           // the edge's confidence; 0 without a kept state
  bool has_contradictions = false;
};

struct CompiledKnowledge {
  std::string cid;  // text form of the insight packet's identifier
  std::string insight;
  std::vector<std::string> source_cids;
  std::vector<std::string> entities;
  double confidence = 0.0;
  uint64_t reasoning_steps = 0;
};

}  // namespace qel
