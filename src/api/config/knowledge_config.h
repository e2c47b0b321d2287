/*
 * Groups the settings for seeded knowledge, retrieval, memory, judgment, perception and cognitive
 * cycles as plain data. KnowledgeConfig nests deepest: it holds an optional seed of entities and
 * edges, plus lists of injected and grounding sources. The types neither check a value nor link
 * one record to another, so whatever fills them has to keep the rules marked on the fields.
 */
#pragma once
// Knowledge, retrieval, memory management, judgment, perception and
// cognitive-cycle sections.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_value.h"

namespace qel {

struct SeedEntity {
  std::string id;  // required
  std::optional<std::string> type;
  std::vector<std::string> tags;
  std::map<std::string, JsonValue> attrs;
};

// Both ends are plain strings: the type does not require them to match the id of a SeedEntity, so
// an edge can name something the seed does not list.
struct SeedEdge {
  std::string from;      // required
  std::string to;        // required
  std::string relation;  // required
  // Starts at 0.0, which is also a value that can be written, so the stored number cannot reveal a
  // missing weight; that has to be noticed while the record is filled.
  double weight = 0.0;   // required
};

struct KnowledgeSeed {
  std::vector<SeedEntity> entities;
  std::vector<SeedEdge> edges;
};

struct GroundingConfig {
  std::string source;  // required
  std::string format;  // required
};

struct DataInjectionConfig {
  std::string source;  // required
  std::string format;  // required
  std::optional<std::string> entity_type;
  std::optional<std::string> id_field;
  std::vector<std::string> tag_fields;
  std::optional<std::string> auth_header;
  std::optional<std::uint64_t> refresh_interval_hours;
};

struct KnowledgeConfig {
  std::optional<KnowledgeSeed> seed;
  std::vector<DataInjectionConfig> inject;
  std::vector<GroundingConfig> grounding;
  bool compile_on_startup = false;
  std::optional<std::uint64_t> max_compiled_summaries;
  bool contradiction_check = false;
};

struct RagConfig {
  // True from the start, so a section that is present but sets nothing is enabled; a section left
  // out shows as the unset optional in KorvaneConfig.
  bool enabled = true;
  std::optional<std::uint64_t> budget;
  std::optional<std::uint64_t> max_facts;
  std::optional<double> min_relevance;
  std::optional<std::string> strategy;
  std::vector<std::string> namespaces;
  std::vector<std::string> sources;
};

struct MemoryManagementConfig {
  std::optional<std::uint64_t> max_packets_per_agent;
  std::optional<std::string> eviction_policy;
  std::optional<std::uint64_t> hot_tier_limit;
  std::optional<std::uint64_t> warm_tier_limit;
  std::optional<std::uint64_t> cold_tier_limit;
  std::optional<std::uint64_t> gc_interval_secs;
  std::optional<std::uint64_t> session_ttl_secs;
  bool compression_enabled = false;
  std::optional<std::uint64_t> compression_threshold_tokens;
  std::optional<std::uint64_t> context_window_tokens;
  bool seal_on_session_close = false;
};

struct JudgmentWeights {
  std::optional<double> cid_integrity;
  std::optional<double> audit_coverage;
  std::optional<double> access_control;
  std::optional<double> evidence_quality;
  std::optional<double> claim_coverage;
  std::optional<double> temporal_freshness;
  std::optional<double> contradiction_score;
  std::optional<double> source_credibility;
};

struct JudgmentConfig {
  std::optional<std::string> preset;
  // A double, where cooldown_ms and ttl_ms are integers, so a fraction of a millisecond survives.
  std::optional<double> decay_half_life_ms;
  std::optional<std::uint64_t> min_operations;
  std::optional<JudgmentWeights> weights;
  std::optional<std::uint32_t> min_trust_gate;
};

struct PerceptionConfig {
  bool extract_entities = false;
  bool extract_claims = false;
  bool verify_claims = false;
  std::optional<std::uint64_t> max_entities;
  std::optional<std::uint32_t> quality_threshold;
  bool block_low_quality = false;
  std::optional<std::string> grounding_domain;
  bool strict_grounding = false;
};

struct CognitiveConfig {
  std::optional<std::uint32_t> max_cycles;
  bool reflection_enabled = false;
  bool compile_knowledge_after_cycle = false;
  bool contradiction_halt = false;
  bool chain_of_thought = false;
  std::optional<std::uint32_t> max_reasoning_steps;
  std::optional<std::uint32_t> min_cycle_quality;
};

}  // namespace qel
