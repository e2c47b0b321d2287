/*
 * Binds YAML keys to C++ members at compile time. A record macro specializes a traits template
 * with the record's name and a constant tuple of entries, and the reader walks that tuple by
 * index, compares key text and writes through the entry's member pointer. A type counts as a
 * record only if it has such a specialization, so a new record needs a table here before it can be
 * read. A new field also needs an entry: without one the code still builds, and its key is skipped
 * as unknown. The macros exist only up to the end of the tables.
 */
#pragma once
// The key tables of the 52 configuration records: per record its name (as
// error texts show it after "struct ") and its keys in declaration order,
// each bound to its field and marked when it is required. Defaults live in
// the records' member initializers.
#include <string_view>
#include <tuple>

#include "api/config/korvane_config.h"

namespace qel {

// T is a parameter of its own, so fields of different types give different entry types; that is
// why a table is a tuple and not an array.
template <class Record, class T>
struct ConfigField {
  std::string_view key;
  T Record::*member;
  // Required means that the key occurs. It counts as seen before its value is read, so an empty
  // value is judged by its type's reading rule and not reported as missing.
  bool required;
};

template <class Record, class T>
constexpr ConfigField<Record, T> optional_key(std::string_view key, T Record::*member) {
  return {key, member, false};
}

template <class Record, class T>
constexpr ConfigField<Record, T> required_key(std::string_view key, T Record::*member) {
  return {key, member, true};
}

// Has no definition, so naming a member of it for a type without a table is an unmet requirement
// in the concept below and not a build error.
template <class Record>
struct ConfigRecordTraits;

template <class T>
concept ConfigRecord = requires {
  ConfigRecordTraits<T>::name;
  ConfigRecordTraits<T>::fields;
};

// The key of a field is its member's name.
#define QEL_CONFIG_RECORD(Record, ...)                               \
  template <>                                                        \
  struct ConfigRecordTraits<Record> {                                \
    using R = Record;                                                \
    static constexpr std::string_view name = #Record;                \
    static constexpr auto fields = std::tuple{__VA_ARGS__};          \
  }
// QEL_KEY(port) becomes optional_key("port", &R::port). R is the alias inside the specialization,
// so the macro works only within a table; renaming a member renames the key that documents must
// use.
#define QEL_KEY(field) optional_key(#field, &R::field)
#define QEL_REQUIRED(field) required_key(#field, &R::field)

// Shared records.
QEL_CONFIG_RECORD(LlmFallbackConfig, QEL_REQUIRED(provider), QEL_REQUIRED(model), QEL_KEY(api_key),
                  QEL_KEY(endpoint));
QEL_CONFIG_RECORD(SecurityConfig, QEL_KEY(signing), QEL_KEY(scitt), QEL_KEY(key_rotation_days),
                  QEL_KEY(data_classification), QEL_KEY(jurisdiction), QEL_KEY(retention_days),
                  QEL_KEY(require_mfa), QEL_KEY(max_delegation_depth), QEL_KEY(ip_allowlist),
                  QEL_KEY(audit_export));

// The `korvane` section.
QEL_CONFIG_RECORD(RetryConfig, QEL_KEY(max_retries), QEL_KEY(base_delay_ms), QEL_KEY(max_delay_ms));
QEL_CONFIG_RECORD(CircuitBreakerConfig, QEL_KEY(failure_threshold), QEL_KEY(cooldown_secs));
// When a field is itself a record, giving it in part is not a merge: the nested record is reset to
// its own initializers first, so values that the parent's initializer set for it are lost.
QEL_CONFIG_RECORD(RouterConfig, QEL_KEY(retry), QEL_KEY(circuit_breaker));
QEL_CONFIG_RECORD(CheckpointConfig, QEL_KEY(write_through), QEL_KEY(wal_enabled),
                  QEL_KEY(auto_checkpoint_threshold));
// A table carries no ranges and no rule across fields. Giving only `pii` changes that weight and
// leaves the other five as initialized, whatever the sum.
QEL_CONFIG_RECORD(SignalWeights, QEL_KEY(injection), QEL_KEY(pii), QEL_KEY(anomaly),
                  QEL_KEY(policy_violation), QEL_KEY(rate_pressure), QEL_KEY(boundary_crossing));
QEL_CONFIG_RECORD(VerdictThresholds, QEL_KEY(warn), QEL_KEY(review), QEL_KEY(block));
// `preset` is stored like any other value. Reading it changes no other field, so the order of the
// keys in the document makes no difference.
QEL_CONFIG_RECORD(FirewallConfig, QEL_KEY(preset), QEL_KEY(block_injection),
                  QEL_KEY(injection_threshold), QEL_KEY(pii_types), QEL_KEY(pii_threshold),
                  QEL_KEY(blocked_tools), QEL_KEY(max_calls_per_minute), QEL_KEY(max_input_length),
                  QEL_KEY(weights), QEL_KEY(thresholds));
// Units are part of the key name and nothing is converted. For a numeric field, `500ms` is text
// and fails with an invalid type.
QEL_CONFIG_RECORD(BehaviorConfig, QEL_KEY(window_ms), QEL_KEY(baseline_sample_size),
                  QEL_KEY(anomaly_threshold), QEL_KEY(max_actions_per_window),
                  QEL_KEY(max_tool_diversity), QEL_KEY(max_error_rate), QEL_KEY(max_data_volume),
                  QEL_KEY(detect_contamination));
QEL_CONFIG_RECORD(GlobalConfig, QEL_KEY(provider), QEL_KEY(model), QEL_KEY(api_key),
                  QEL_KEY(endpoint), QEL_KEY(max_tokens), QEL_KEY(temperature),
                  QEL_KEY(system_prompt), QEL_KEY(fallbacks), QEL_KEY(router), QEL_KEY(storage),
                  QEL_KEY(comply), QEL_KEY(security), QEL_KEY(firewall), QEL_KEY(behavior),
                  QEL_KEY(checkpoint));

// Watchdog, contract and compliance records.
QEL_CONFIG_RECORD(WatchdogRuleConfig, QEL_REQUIRED(name), QEL_REQUIRED(condition),
                  QEL_REQUIRED(action), QEL_KEY(cooldown_ms), QEL_KEY(agent_pattern));
QEL_CONFIG_RECORD(WatchdogConfig, QEL_KEY(defaults), QEL_KEY(rules));
// `max_retries` and `max_error_rate` also occur in RetryConfig and BehaviorConfig. Keys are
// matched within one table at a time, so they need to be unique only there.
QEL_CONFIG_RECORD(SlaConfig, QEL_KEY(max_latency_ms), QEL_KEY(uptime_pct), QEL_KEY(max_error_rate),
                  QEL_KEY(max_retries));
QEL_CONFIG_RECORD(EscrowConfig, QEL_KEY(amount), QEL_KEY(currency), QEL_KEY(auto_release),
                  QEL_KEY(slash_on_failure), QEL_KEY(dispute_window_ms));
QEL_CONFIG_RECORD(ContractConfig, QEL_KEY(sla), QEL_KEY(escrow), QEL_KEY(capabilities),
                  QEL_KEY(deny_capabilities), QEL_KEY(pricing), QEL_KEY(price_per_unit),
                  QEL_KEY(currency));
QEL_CONFIG_RECORD(GdprConfig, QEL_KEY(retention_days), QEL_KEY(dsar_enabled));
QEL_CONFIG_RECORD(HipaaConfig, QEL_KEY(jurisdiction), QEL_KEY(retention_days));

// Agents, pipelines, tools and policies.
QEL_CONFIG_RECORD(BudgetConfig, QEL_KEY(max_tokens), QEL_KEY(max_cost_usd));
QEL_CONFIG_RECORD(ClearanceConfig, QEL_KEY(level), QEL_KEY(integrity), QEL_KEY(guard));
// With both `name` and `pattern` absent the error names only `name`, because missing keys are
// looked for in table order and only the first one is reported.
QEL_CONFIG_RECORD(OutputGuardConfig, QEL_REQUIRED(name), QEL_REQUIRED(pattern), QEL_KEY(negate));
// `name` is not a key here, so one written inside an agent is skipped without an error.
QEL_CONFIG_RECORD(AgentConfig, QEL_KEY(instructions), QEL_KEY(role), QEL_KEY(tools),
                  QEL_KEY(deny_tools), QEL_KEY(allow_data), QEL_KEY(deny_data),
                  QEL_KEY(require_approval), QEL_KEY(comply), QEL_KEY(budget), QEL_KEY(rate_limit),
                  QEL_KEY(output_guards), QEL_KEY(security), QEL_KEY(llm), QEL_KEY(contract),
                  QEL_KEY(clearance), QEL_KEY(watchdog));
// `budget`, `rate_limit` and `security` are keys of AgentConfig but unknown in an actor, where
// they get skipped. In return `name` and `instructions` are required here.
QEL_CONFIG_RECORD(ActorConfig, QEL_REQUIRED(name), QEL_REQUIRED(instructions), QEL_KEY(role),
                  QEL_KEY(tools), QEL_KEY(deny_tools), QEL_KEY(allow_data), QEL_KEY(deny_data),
                  QEL_KEY(require_approval), QEL_KEY(memory_from));
QEL_CONFIG_RECORD(PipelineConfig, QEL_KEY(actors), QEL_KEY(flow), QEL_KEY(comply), QEL_KEY(hipaa),
                  QEL_KEY(gdpr), QEL_KEY(security), QEL_KEY(budget), QEL_KEY(rate_limit));
// An empty value for such a record passes the mapping test as a mapping without entries, then
// fails with "missing field `description`" at the position of that value.
QEL_CONFIG_RECORD(ToolConfig, QEL_REQUIRED(description), QEL_KEY(resource), QEL_KEY(actions),
                  QEL_KEY(data_classification), QEL_KEY(requires_approval), QEL_KEY(timeout_ms),
                  QEL_KEY(blocked));
// A misspelt required key shows up as a missing field, but a misspelt optional one, say
// `prioritty`, is skipped and the default stays.
QEL_CONFIG_RECORD(PolicyRule, QEL_REQUIRED(effect), QEL_REQUIRED(action_pattern),
                  QEL_KEY(resource_pattern), QEL_KEY(roles), QEL_KEY(priority));
QEL_CONFIG_RECORD(PolicyConfig, QEL_REQUIRED(name), QEL_KEY(enabled), QEL_KEY(rules));

// Knowledge, retrieval, judgment and cognition.
QEL_CONFIG_RECORD(SeedEntity, QEL_REQUIRED(id), QEL_KEY(type), QEL_KEY(tags), QEL_KEY(attrs));
// `weight` has no default to fall back on: an edge that gives only `from`, `to` and `relation` is
// refused.
QEL_CONFIG_RECORD(SeedEdge, QEL_REQUIRED(from), QEL_REQUIRED(to), QEL_REQUIRED(relation),
                  QEL_REQUIRED(weight));
QEL_CONFIG_RECORD(KnowledgeSeed, QEL_KEY(entities), QEL_KEY(edges));
QEL_CONFIG_RECORD(GroundingConfig, QEL_REQUIRED(source), QEL_REQUIRED(format));
QEL_CONFIG_RECORD(DataInjectionConfig, QEL_REQUIRED(source), QEL_REQUIRED(format),
                  QEL_KEY(entity_type), QEL_KEY(id_field), QEL_KEY(tag_fields),
                  QEL_KEY(auth_header), QEL_KEY(refresh_interval_hours));
QEL_CONFIG_RECORD(KnowledgeConfig, QEL_KEY(seed), QEL_KEY(inject), QEL_KEY(grounding),
                  QEL_KEY(compile_on_startup), QEL_KEY(max_compiled_summaries),
                  QEL_KEY(contradiction_check));
// `budget` is a key of several tables; what it may hold is decided by the member that this table
// binds, so its form can differ from one section to another.
QEL_CONFIG_RECORD(RagConfig, QEL_KEY(enabled), QEL_KEY(budget), QEL_KEY(max_facts),
                  QEL_KEY(min_relevance), QEL_KEY(strategy), QEL_KEY(namespaces), QEL_KEY(sources));
QEL_CONFIG_RECORD(MemoryManagementConfig, QEL_KEY(max_packets_per_agent), QEL_KEY(eviction_policy),
                  QEL_KEY(hot_tier_limit), QEL_KEY(warm_tier_limit), QEL_KEY(cold_tier_limit),
                  QEL_KEY(gc_interval_secs), QEL_KEY(session_ttl_secs),
                  QEL_KEY(compression_enabled), QEL_KEY(compression_threshold_tokens),
                  QEL_KEY(context_window_tokens), QEL_KEY(seal_on_session_close));
QEL_CONFIG_RECORD(JudgmentWeights, QEL_KEY(cid_integrity), QEL_KEY(audit_coverage),
                  QEL_KEY(access_control), QEL_KEY(evidence_quality), QEL_KEY(claim_coverage),
                  QEL_KEY(temporal_freshness), QEL_KEY(contradiction_score),
                  QEL_KEY(source_credibility));
// Keys left out of `weights` are not filled in from `preset`; the reader treats the two as
// unrelated.
QEL_CONFIG_RECORD(JudgmentConfig, QEL_KEY(preset), QEL_KEY(decay_half_life_ms),
                  QEL_KEY(min_operations), QEL_KEY(weights), QEL_KEY(min_trust_gate));
QEL_CONFIG_RECORD(PerceptionConfig, QEL_KEY(extract_entities), QEL_KEY(extract_claims),
                  QEL_KEY(verify_claims), QEL_KEY(max_entities), QEL_KEY(quality_threshold),
                  QEL_KEY(block_low_quality), QEL_KEY(grounding_domain), QEL_KEY(strict_grounding));
QEL_CONFIG_RECORD(CognitiveConfig, QEL_KEY(max_cycles), QEL_KEY(reflection_enabled),
                  QEL_KEY(compile_knowledge_after_cycle), QEL_KEY(contradiction_halt),
                  QEL_KEY(chain_of_thought), QEL_KEY(max_reasoning_steps),
                  QEL_KEY(min_cycle_quality));

// Deployment and operations.
QEL_CONFIG_RECORD(ClusterConfig, QEL_KEY(mode), QEL_KEY(node_id), QEL_KEY(peers),
                  QEL_KEY(replication_factor), QEL_KEY(consensus), QEL_KEY(partition_strategy),
                  QEL_KEY(max_nodes), QEL_KEY(heartbeat_interval_ms), QEL_KEY(election_timeout_ms),
                  QEL_KEY(replication_bus), QEL_KEY(scitt_federation));
// `load_balance` is the beginning of `load_balance_strategy`, but keys are compared over their
// whole text and cannot be mistaken for each other.
QEL_CONFIG_RECORD(SwarmConfig, QEL_KEY(max_concurrent_agents), QEL_KEY(agent_pool_size),
                  QEL_KEY(spawn_strategy), QEL_KEY(handoff_timeout_ms), QEL_KEY(a2a_enabled),
                  QEL_KEY(a2a_protocol), QEL_KEY(max_delegation_hops), QEL_KEY(load_balance),
                  QEL_KEY(load_balance_strategy), QEL_KEY(saga_rollback),
                  QEL_KEY(max_pipeline_steps));
QEL_CONFIG_RECORD(StreamingConfig, QEL_KEY(protocol), QEL_KEY(chunk_size_tokens),
                  QEL_KEY(heartbeat_interval_ms), QEL_KEY(max_connections), QEL_KEY(buffer_chunks),
                  QEL_KEY(include_audit_events), QEL_KEY(include_trust_updates));
QEL_CONFIG_RECORD(McpConfig, QEL_KEY(mode), QEL_KEY(server_port), QEL_KEY(server_host),
                  QEL_KEY(client_endpoints), QEL_KEY(tool_discovery), QEL_KEY(auth_token),
                  QEL_KEY(resource_subscriptions), QEL_KEY(max_sessions),
                  QEL_KEY(session_timeout_secs));
// A certificate without a key, or the reverse, is refused. If `min_version` is a text field, an
// unquoted 1.3 is kept as "1.3", since text is copied as written whatever kind of scalar it looks
// like.
QEL_CONFIG_RECORD(TlsConfig, QEL_REQUIRED(cert_file), QEL_REQUIRED(key_file), QEL_KEY(min_version));
QEL_CONFIG_RECORD(ServerConfig, QEL_KEY(host), QEL_KEY(port), QEL_KEY(cors_origins),
                  QEL_KEY(request_timeout_secs), QEL_KEY(max_request_size_bytes),
                  QEL_KEY(metrics_enabled), QEL_KEY(health_enabled), QEL_KEY(tls), QEL_KEY(api_key),
                  QEL_KEY(rate_limit_rps));
QEL_CONFIG_RECORD(TracingConfig, QEL_KEY(otel_format), QEL_KEY(include_kernel_spans),
                  QEL_KEY(include_llm_spans), QEL_KEY(include_tool_spans),
                  QEL_KEY(max_spans_per_trace), QEL_KEY(sampling_rate), QEL_KEY(otel_endpoint),
                  QEL_KEY(otel_protocol));
// `otel_endpoint` and `otel_protocol` stand in TracingConfig and here; setting them in one section
// leaves the other untouched.
QEL_CONFIG_RECORD(ObservabilityConfig, QEL_KEY(service_name), QEL_KEY(service_version),
                  QEL_KEY(environment), QEL_KEY(otel_endpoint), QEL_KEY(otel_protocol),
                  QEL_KEY(trace_sampling_rate), QEL_KEY(metrics_enabled),
                  QEL_KEY(metrics_interval_secs), QEL_KEY(log_level), QEL_KEY(log_format),
                  QEL_KEY(log_export), QEL_KEY(resource_attrs));
QEL_CONFIG_RECORD(CryptoConfig, QEL_KEY(fips), QEL_KEY(post_quantum), QEL_KEY(noise_channels),
                  QEL_KEY(encryption_at_rest), QEL_KEY(encryption_key), QEL_KEY(hmac_audit_chain));
// A key is also a member name, so it cannot be a C++ keyword: `type` works, `default` or
// `namespace` would not compile.
QEL_CONFIG_RECORD(ConsensusConfig, QEL_KEY(type), QEL_KEY(validators), QEL_KEY(proposal_timeout_ms),
                  QEL_KEY(formal_verify));
QEL_CONFIG_RECORD(FormalVerifyConfig, QEL_KEY(enabled), QEL_KEY(lifecycle),
                  QEL_KEY(namespace_isolation), QEL_KEY(budget), QEL_KEY(audit_completeness));
QEL_CONFIG_RECORD(NegotiationConfig, QEL_KEY(max_rounds), QEL_KEY(ttl_ms),
                  QEL_KEY(auto_accept_below));

// The root.
QEL_CONFIG_RECORD(KorvaneConfig, QEL_KEY(korvane), QEL_KEY(agents), QEL_KEY(pipelines),
                  QEL_KEY(tools), QEL_KEY(policies), QEL_KEY(knowledge), QEL_KEY(rag),
                  QEL_KEY(memory), QEL_KEY(judgment), QEL_KEY(cluster), QEL_KEY(swarm),
                  QEL_KEY(streaming), QEL_KEY(mcp), QEL_KEY(server), QEL_KEY(perception),
                  QEL_KEY(cognitive), QEL_KEY(tracing_config), QEL_KEY(observability),
                  QEL_KEY(crypto), QEL_KEY(consensus), QEL_KEY(watchdog), QEL_KEY(formal_verify),
                  QEL_KEY(negotiation));

#undef QEL_REQUIRED
#undef QEL_KEY
#undef QEL_CONFIG_RECORD

}  // namespace qel
