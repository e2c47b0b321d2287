/*
 * Carries the deployment settings as value records without methods; the only nesting is TlsConfig
 * inside ServerConfig. An optional keeps "not written" apart from a written value, a member with
 * an initializer starts at its default, and an empty vector or map looks the same whether it was
 * written or not. Beyond the width of the integers the types enforce no range and no list of
 * accepted words, so a mode can hold any text.
 */
#pragma once
// Deployment and operations sections: cluster, swarm, streaming, MCP, server
// with TLS, tracing, observability, crypto, consensus, formal verification
// and negotiation.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel {

struct ClusterConfig {
  std::string mode = "standalone";
  std::optional<std::string> node_id;
  std::vector<std::string> peers;
  // At most 255. A wider number has to be checked before it is stored, since 256 converted to this
  // type becomes 0.
  std::optional<std::uint8_t> replication_factor;
  std::optional<std::string> consensus;
  std::optional<std::string> partition_strategy;
  std::optional<std::uint16_t> max_nodes;
  std::optional<std::uint64_t> heartbeat_interval_ms;
  std::optional<std::uint64_t> election_timeout_ms;
  std::optional<std::string> replication_bus;
  bool scitt_federation = false;
};

struct SwarmConfig {
  std::optional<std::uint32_t> max_concurrent_agents;
  std::optional<std::uint32_t> agent_pool_size;
  std::optional<std::string> spawn_strategy;
  std::optional<std::uint64_t> handoff_timeout_ms;
  bool a2a_enabled = false;
  std::optional<std::string> a2a_protocol;
  std::optional<std::uint8_t> max_delegation_hops;
  bool load_balance = false;
  std::optional<std::string> load_balance_strategy;
  bool saga_rollback = false;
  std::optional<std::uint32_t> max_pipeline_steps;
};

struct StreamingConfig {
  std::string protocol = "sse";
  std::optional<std::uint32_t> chunk_size_tokens;
  std::optional<std::uint64_t> heartbeat_interval_ms;
  std::optional<std::uint32_t> max_connections;
  std::optional<std::uint32_t> buffer_chunks;
  bool include_audit_events = false;
  bool include_trust_updates = false;
};

struct McpConfig {
  std::string mode = "server";
  // A present 0 differs from an unset port, and 65535 is the largest value that fits; 65536 would
  // wrap to 0.
  std::optional<std::uint16_t> server_port;
  std::optional<std::string> server_host;
  std::vector<std::string> client_endpoints;
  std::optional<std::string> tool_discovery;
  std::optional<std::string> auth_token;  // a secret
  bool resource_subscriptions = false;
  std::optional<std::uint32_t> max_sessions;
  std::optional<std::uint64_t> session_timeout_secs;
};

// Both paths start empty, so a default-made record is incomplete. ServerConfig holds it in an
// optional, where unset means no TLS settings at all.
struct TlsConfig {
  std::string cert_file;  // required
  std::string key_file;   // required
  std::optional<std::string> min_version;
};

struct ServerConfig {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> cors_origins;
  std::optional<std::uint64_t> request_timeout_secs;
  std::optional<std::uint64_t> max_request_size_bytes;
  bool metrics_enabled = true;
  bool health_enabled = true;
  std::optional<TlsConfig> tls;
  std::optional<std::string> api_key;  // a secret
  std::optional<std::uint32_t> rate_limit_rps;
};

struct TracingConfig {
  bool otel_format = true;
  bool include_kernel_spans = false;
  bool include_llm_spans = true;
  bool include_tool_spans = true;
  std::optional<std::uint64_t> max_spans_per_trace;
  // Testing the optional asks whether a rate was written, not whether it is above zero: a stored
  // 0.0 still tests true.
  std::optional<double> sampling_rate;
  std::optional<std::string> otel_endpoint;
  std::optional<std::string> otel_protocol;
};

struct ObservabilityConfig {
  std::optional<std::string> service_name;
  std::optional<std::string> service_version;
  std::optional<std::string> environment;
  std::optional<std::string> otel_endpoint;
  std::optional<std::string> otel_protocol;
  std::optional<double> trace_sampling_rate;
  bool metrics_enabled = true;
  std::optional<std::uint64_t> metrics_interval_secs;
  std::optional<std::string> log_level;
  std::optional<std::string> log_format;
  bool log_export = false;
  // Each attribute name has one value, and iteration runs in key order, not in the order of the
  // document.
  std::map<std::string, std::string> resource_attrs;
};

struct CryptoConfig {
  bool fips = false;
  bool post_quantum = false;
  bool noise_channels = false;
  bool encryption_at_rest = false;
  std::optional<std::string> encryption_key;  // a secret
  bool hmac_audit_chain = false;
};

struct ConsensusConfig {
  std::string type = "bft";
  std::vector<std::string> validators;
  std::optional<std::uint64_t> proposal_timeout_ms;
  bool formal_verify = false;
};

// The four checks start true but enabled starts false, so setting enabled alone leaves all four
// selected, and a check is left out only by setting it to false.
struct FormalVerifyConfig {
  bool enabled = false;
  bool lifecycle = true;
  bool namespace_isolation = true;
  bool budget = true;
  bool audit_completeness = true;
};

struct NegotiationConfig {
  std::optional<std::uint32_t> max_rounds;
  std::optional<std::int64_t> ttl_ms;
  std::optional<double> auto_accept_below;
};

}  // namespace qel
