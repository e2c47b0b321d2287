/*
 * Turns a profile name into constants; the freshness half-life is five minutes for "financial",
 * one day for "medical".
 */
#include "engine/binding/judgment_profile.h"

namespace qel {

JudgmentProfile judgment_profile_named(std::string_view name) {
  if (name == "financial")
    return JudgmentProfile{{1.2, 1.8, 1.5, 1.0, 1.0, 1.2, 1.3, 1.0}, 300000.0, 1};
  if (name == "medical")
    return JudgmentProfile{{1.2, 1.5, 1.0, 1.8, 1.5, 0.8, 1.5, 1.0}, 86400000.0, 1};
  return JudgmentProfile{};
}

}  // namespace qel
