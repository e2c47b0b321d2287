#pragma once
// The records the governance engine appends on request (actions taken,
// tool interactions) and the compliance settings it holds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel {

struct ActionRecord {
  std::string record_id;  // UUID version 4
  std::string intent;
  std::string action;
  std::string target;
  std::string agent_pid;
  std::string outcome;
  std::vector<std::string> evidence;
  std::optional<double> confidence;
  std::vector<std::string> regulations;
  std::int64_t timestamp = 0;  // milliseconds since the Unix epoch
};

struct InteractionRecord {
  std::string id;  // UUID version 4
  std::string agent_pid;
  std::string itype;
  std::string target;
  std::string operation;
  std::string status;
  std::uint64_t duration_ms = 0;
  std::optional<std::uint64_t> tokens;
  std::optional<double> cost_usd;
  std::int64_t timestamp = 0;  // milliseconds since the Unix epoch
};

struct ComplianceSettings {
  std::vector<std::string> regulations;
  std::optional<std::string> data_classification;
  std::uint64_t retention_days = 365;
  bool requires_human_review = false;
};

}  // namespace qel
