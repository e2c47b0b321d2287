#pragma once
// The capability tokens of one subject, side by side in issue order: what
// an authorization reads of each (whether it is still usable, its expiry
// and its action and resource patterns) without visiting the tokens
// themselves. The action patterns of all the subject's tokens lie in one
// run behind their gates (packed_patterns.h), so checking N tokens costs
// the same per token at any N, and a token is looked at only when one of
// its action patterns matches.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/governance/capability_token.h"
#include "engine/governance/packed_patterns.h"

namespace qel {

class HeldTokens {
 public:
  // Room for one token's patterns among the subject's tokens.
  class [[nodiscard]] PreparedAdd {
   public:
    PreparedAdd(PreparedAdd&&) noexcept = default;
    PreparedAdd& operator=(PreparedAdd&&) noexcept = default;

   private:
    friend class HeldTokens;
    PreparedAdd(std::size_t actions, std::size_t resources) noexcept
        : actions_(actions), resources_(resources) {}
    // What the room was made for, checked when it is committed.
    [[maybe_unused]] std::size_t actions_;
    [[maybe_unused]] std::size_t resources_;
  };

  // Makes room for the token: committing it then allocates nothing.
  PreparedAdd prepare_add(const CapabilityToken& token);
  // Appends the token prepared for; its position among the subject's tokens
  // is the count before the call.
  void commit(PreparedAdd&& prepared, const CapabilityToken& token) noexcept;
  // The token at `position` can no longer be used: it, or a token it was
  // delegated from, was revoked.
  void disable(std::size_t position) { entries_[position].usable = false; }
  // Whether a usable, unexpired token (now <= its expiry) holds an action
  // pattern that matches `action` and a resource pattern that matches
  // `resource`.
  bool any_covers(std::string_view action, std::string_view resource, std::int64_t now) const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::int64_t expires_at = 0;
    std::size_t first_resource = 0;  // position in resources_
    std::size_t resources = 0;
    bool usable = true;
  };

  std::vector<Entry> entries_;
  PackedPatterns actions_;                // every token's, token after token
  std::vector<std::size_t> action_owner_;  // the token of each action pattern
  PackedPatterns resources_;
};

}  // namespace qel
