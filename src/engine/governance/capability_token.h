#pragma once
// A capability token: what a subject may do on which resources, until when.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel {

struct CapabilityToken {
  std::string token_id;  // UUID version 4
  std::string issuer;
  std::string subject;
  std::vector<std::string> actions;    // patterns
  std::vector<std::string> resources;  // patterns
  std::optional<std::string> parent_token_id;
  std::int64_t issued_at = 0;   // milliseconds since the Unix epoch
  std::int64_t expires_at = 0;  // the last valid millisecond
  bool revoked = false;  // revoked by id; an ancestor's revocation is kept apart
};

}  // namespace qel
