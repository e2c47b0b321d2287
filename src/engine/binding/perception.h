#pragma once
// Perception: picking entity candidates out of raw input, tagging them with
// grounding codes, writing the input into the kernel, checking claims about
// it and scoring the kernel's state; and gathering the recent packets of a
// namespace or session with a judgment of the kernel.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/kernel.h"
#include "core/records/memory/memory_enums.h"
#include "engine/binding/grounding_table.h"
#include "engine/binding/judgment_profile.h"
#include "engine/binding/judgment_report.h"
#include "engine/claims/claim.h"
#include "engine/facade/facade_result.h"
#include "engine/facade/packet_summary.h"

namespace qel {

struct PerceptionSettings {
  JudgmentProfile judgment_profile;
  uint64_t max_entities = 20;  // most entity candidates kept
  PacketType packet_type = PacketType::Input;
  bool extract_claims = false;  // verify the caller's claims, when given
};

struct PerceptionResult {
  std::string cid;  // text form of the written packet's identifier
  std::vector<std::string> entities;  // the candidates, in the order found
  std::string quality_grade;
  std::vector<std::string> warnings;  // claim warnings, then the judgment's
  std::optional<VerificationResult> verification;
  int64_t timestamp = 0;  // wall clock (ms) when perception began
  uint32_t quality_score = 0;
};

struct PerceptionContext {
  std::vector<PacketSummary> memories;  // newest first
  JudgmentReport judgment;
  std::string namespace_;
  std::optional<std::string> session_id;
  uint64_t total_found = 0;  // packets taken from the namespace
};

// The entity candidates of `content`: first its colon terms (words trimmed
// to letters, numbers, '_' and ':' that hold a ':' and are at least 4 bytes
// long), then its capitalised phrases (runs of words, trimmed to letters
// and numbers, that begin with an upper-case letter, the first at least 3
// bytes long; single stop words left out), each text once, at most
// `max_entities` of them.
std::vector<std::string> perception_candidates(std::string_view content, uint64_t max_entities);

// engine_perceive_observe in its parts, for a caller that holds the
// grounding table and the kernel under locks of their own: the timestamp and
// the candidates, read from the content alone; their tags, read from the
// table; then the write, the claim check and the judgment.
struct PerceivedInput {
  int64_t timestamp = 0;  // wall clock (ms) when perception began
  std::vector<std::string> entities;
  std::vector<std::string> tags;
};
PerceivedInput perceive_input(std::string_view content, const PerceptionSettings& settings);
std::vector<std::string> grounding_tags(const std::vector<std::string>& entities,
                                        const GroundingTable& grounding);
FacadeResult<PerceptionResult> engine_observe_input(
    Kernel& kernel, PerceivedInput input, const std::string& agent_pid, const std::string& content,
    const std::string& user, const std::string& pipeline, std::optional<std::string> session_id,
    const std::vector<Claim>* claims, const PerceptionSettings& settings);

// Mines `content` for candidates, tags them with the codes `grounding`
// finds for them in each of its categories ("{code}:{desc}"), writes the
// content as a packet of the given type, verifies `claims` against it when
// given and asked for, and judges the kernel. Fails only with the error
// text of the write, after which nothing else happens.
FacadeResult<PerceptionResult> engine_perceive_observe(
    Kernel& kernel, const std::string& agent_pid, const std::string& content,
    const std::string& user, const std::string& pipeline, std::optional<std::string> session_id,
    const std::vector<Claim>* claims, const GroundingTable* grounding,
    const PerceptionSettings& settings);

// The first `limit` packets of the namespace and, when a session is given,
// those of the session's first `limit` not already listed, newest first,
// cut to `limit`; with a judgment of the kernel. Never fails.
PerceptionContext engine_perceive_context(const Kernel& kernel, const std::string& namespace_,
                                          std::optional<std::string> session_id, uint64_t limit,
                                          const JudgmentProfile& profile);

}  // namespace qel
