/*
 * Gathers the section records into one value that owns them all. korvane_from_config takes it by
 * const reference and reads only its korvane member, so the other members do not affect the
 * runtime built there.
 */
#pragma once
// The root record of the configuration document: the `korvane` section, four
// maps of named records and 18 optional sections.
#include <map>
#include <optional>
#include <string>

#include "api/config/agent_config.h"
#include "api/config/contract_config.h"
#include "api/config/deployment_config.h"
#include "api/config/global_config.h"
#include "api/config/knowledge_config.h"

namespace qel {

struct KorvaneConfig {
  GlobalConfig korvane;
  // The name is the map key, so a name has one record and iteration follows sorted names, not
  // document order.
  std::map<std::string, AgentConfig> agents;
  std::map<std::string, PipelineConfig> pipelines;
  std::map<std::string, ToolConfig> tools;
  std::map<std::string, PolicyConfig> policies;
  // Unset means the section is absent; a set but default-made record is a section that is present
  // and holds its defaults.
  std::optional<KnowledgeConfig> knowledge;
  std::optional<RagConfig> rag;
  std::optional<MemoryManagementConfig> memory;
  std::optional<JudgmentConfig> judgment;
  std::optional<ClusterConfig> cluster;
  std::optional<SwarmConfig> swarm;
  std::optional<StreamingConfig> streaming;
  std::optional<McpConfig> mcp;
  std::optional<ServerConfig> server;
  std::optional<PerceptionConfig> perception;
  std::optional<CognitiveConfig> cognitive;
  std::optional<TracingConfig> tracing_config;
  std::optional<ObservabilityConfig> observability;
  std::optional<CryptoConfig> crypto;
  std::optional<ConsensusConfig> consensus;
  std::optional<WatchdogConfig> watchdog;
  std::optional<FormalVerifyConfig> formal_verify;
  std::optional<NegotiationConfig> negotiation;
};

}  // namespace qel
