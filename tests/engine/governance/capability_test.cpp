/*
 * Checks the life of capability tokens: issue, expiry, verification, delegation and revocation.
 * The engine stamps tokens with the time of the shared manual clock, and verification compares
 * that clock with the stored expiry, so tests make tokens expire by moving the clock. Delegation
 * needs a valid parent and yields a token with the same resources and expiry and with the same or
 * fewer actions. Revocation marks one token, and its descendants become invalid through their
 * chain of parents.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel/manual_clock.h"
#include "engine/governance/aapi_engine.h"

namespace qel {
namespace {

using Texts = std::vector<std::string>;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
// The tests expect a new ManualClock to start at this time, in milliseconds; a different start
// there would break the exact times checked below.
constexpr std::int64_t kStart = 1700000000000;

struct Fixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AapiEngine engine{clock};
};

TEST(Capability, IssueStampsTheClockAndExpiresTtlHoursLater) {
  Fixture f;
  const CapabilityToken t = f.engine.issue_capability("root", "pid:1", {"a"}, {"*"}, 24);
  EXPECT_EQ(t.issued_at, kStart);
  // 24 hours of 3,600,000 ms each make 86,400,000 ms.
  EXPECT_EQ(t.expires_at, kStart + 86'400'000);
  EXPECT_EQ(t.issuer, "root");
  EXPECT_FALSE(t.parent_token_id.has_value());
  EXPECT_FALSE(t.revoked);
  EXPECT_EQ(f.engine.capability_count(), 1u);
}

TEST(Capability, ExpirySaturatesInsteadOfWrapping) {
  struct Case {
    std::int64_t now;
    std::uint64_t ttl_hours;
    std::int64_t expires_at;
  };
  // The largest number of hours whose product with 3,600,000 still fits: 2,562,047,788,015. The
  // product leaves 775,807 below the maximum, so adding it to kStart overflows, while adding it to
  // a time of 0 does not.
  const std::uint64_t max_hours = static_cast<std::uint64_t>(kNever) / 3'600'000;
  const Case cases[] = {
      {kStart, 0, kStart},
      {kStart, 1, kStart + 3'600'000},
      {kStart, std::numeric_limits<std::uint64_t>::max(), kNever},
      {kStart, static_cast<std::uint64_t>(kNever) + 1, kNever},
      {kStart, max_hours + 1, kNever},  // the product overflows
      {kStart, max_hours, kNever},      // the product fits, the sum does not
      {0, max_hours, static_cast<std::int64_t>(max_hours) * 3'600'000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AapiEngine::expiry_after(c.now, c.ttl_hours), c.expires_at) << c.ttl_hours;

  Fixture f;
  const CapabilityToken t = f.engine.issue_capability(
      "root", "pid:1", {"a"}, {"*"}, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(t.expires_at, 9223372036854775807);
  // The latest time before the saturated expiry. A wrapped, negative expiry would make the token
  // invalid here.
  f.clock->wall = kNever - 1;
  EXPECT_EQ(f.engine.verify_capability(t.token_id), true);
}

TEST(Capability, ZeroTtlIsValidOnlyWithinTheMillisecondOfIssue) {
  Fixture f;
  const CapabilityToken t = f.engine.issue_capability("root", "pid:1", {"a"}, {"*"}, 0);
  EXPECT_EQ(f.engine.verify_capability(t.token_id), true);
  // The expiry equals the time of issue, and a token is valid up to and including its expiry, so a
  // single millisecond is enough to end it.
  f.clock->wall += 1;
  EXPECT_EQ(f.engine.verify_capability(t.token_id), false);
}

TEST(Capability, VerifyAndRevoke) {
  Fixture f;
  // An unknown id gives no value, which differs from false, the answer for a known token that is
  // no longer valid.
  EXPECT_EQ(f.engine.verify_capability("never-issued"), std::nullopt);
  // Revoking an unknown id is accepted and does nothing, so callers need not check first.
  f.engine.revoke_capability("never-issued");
  const CapabilityToken t = f.engine.issue_capability("root", "pid:1", {"a"}, {"*"}, 1);
  EXPECT_EQ(f.engine.verify_capability(t.token_id), true);
  f.engine.revoke_capability(t.token_id);
  EXPECT_EQ(f.engine.verify_capability(t.token_id), false);
  EXPECT_TRUE(f.engine.capabilities()[0].revoked);
  // A revoked token stays in the store and in the count.
  EXPECT_EQ(f.engine.capability_count(), 1u);
}

TEST(Capability, DelegationNarrowsActionsAndKeepsTheParentsExpiry) {
  Fixture f;
  const CapabilityToken parent =
      f.engine.issue_capability("root", "pid:1", {"a", "b", "c", "b*"}, {"r:*", "s"}, 2);
  // Moving the clock separates the two times checked below: the child is stamped with the new time
  // but keeps the parent's expiry instead of getting two fresh hours.
  f.clock->wall += 500;
  const std::optional<CapabilityToken> child =
      f.engine.delegate_capability(parent.token_id, "pid:2", {"b", "x"});
  ASSERT_TRUE(child.has_value());
  // Removing "b" leaves "b*" in place, and "x", which the parent lacks, has no effect.
  EXPECT_EQ(child->actions, (Texts{"a", "c", "b*"}));  // removal matches exactly
  EXPECT_EQ(child->resources, parent.resources);
  // The issuer of a delegated token is the subject of its parent, not the issuer of the parent.
  EXPECT_EQ(child->issuer, "pid:1");
  EXPECT_EQ(child->subject, "pid:2");
  EXPECT_EQ(child->parent_token_id, parent.token_id);
  EXPECT_EQ(child->issued_at, kStart + 500);
  EXPECT_EQ(child->expires_at, parent.expires_at);
  EXPECT_NE(child->token_id, parent.token_id);

  // Removing every action is no error: the delegation succeeds and stores a token with an empty
  // action list.
  const std::optional<CapabilityToken> none =
      f.engine.delegate_capability(child->token_id, "pid:3", {"a", "c", "b*"});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->actions.empty());
  EXPECT_EQ(f.engine.capability_count(), 3u);
}

// What a delegated token keeps of its parent's actions: each action in the
// parent's order, duplicates included, unless it equals a removal byte for
// byte. Removals are texts, not patterns, and may repeat or name nothing.
TEST(Capability, DelegationKeepsTheActionsNoRemovalEquals) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    Texts actions;
    Texts remove;
    Texts kept;
  };
  // The s suffix keeps the bytes after a NUL; converted from a plain literal, "a\0b" would end at
  // the NUL and equal "a".
  const Case cases[] = {
      {"no removals", {"c", "a", "b", "a"}, {}, {"c", "a", "b", "a"}},
      {"no actions", {}, {"a", "b"}, {}},
      {"nothing on either side", {}, {}, {}},
      {"the parent's order, not the removals'", {"d", "c", "b", "a"}, {"a", "c"}, {"d", "b"}},
      {"every copy of a repeated action goes", {"a", "b", "a", "c", "a"}, {"a"}, {"b", "c"}},
      {"repeated removals", {"a", "b", "c"}, {"b", "b", "b"}, {"a", "c"}},
      {"removals the parent lacks", {"a", "b"}, {"x", "", "B"}, {"a", "b"}},
      {"every action removed", {"a", "b", "a"}, {"b", "a"}, {}},
      {"case counts", {"Read", "read", "READ"}, {"read"}, {"Read", "READ"}},
      {"no trimming or prefixes", {"a", "a ", " a", "ab", "a"}, {"a"}, {"a ", " a", "ab"}},
      {"a removal is no pattern", {"ehr.*", "ehr.read", "*"}, {"ehr.*"}, {"ehr.read", "*"}},
      {"a star removes only a star", {"ehr.*", "*", "x"}, {"*"}, {"ehr.*", "x"}},
      {"the empty action", {"", "a", ""}, {""}, {"a"}},
      {"bytes after a NUL count", {"a\0b"s, "a", "a\0"s}, {"a"}, {"a\0b"s, "a\0"s}},
      {"a NUL removal", {"a\0b"s, "a", "a\0"s}, {"a\0"s}, {"a\0b"s, "a"}},
      // U+00E9 composed and decomposed: equal to a reader, not byte for byte.
      {"no Unicode normalization", {"caf\xC3\xA9", "cafe\xCC\x81"}, {"caf\xC3\xA9"},
       {"cafe\xCC\x81"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The resources repeat "r:*" on purpose: the removals apply to actions alone, and the child
    // must have the same list, repetition included.
    const CapabilityToken parent = f.engine.issue_capability("root", "pid:1", c.actions,
                                                             {"r:*", "s", "r:*"}, 1);
    const std::optional<CapabilityToken> child =
        f.engine.delegate_capability(parent.token_id, "pid:2", c.remove);
    ASSERT_TRUE(child.has_value()) << c.what;
    EXPECT_EQ(child->actions, c.kept) << c.what;
    EXPECT_EQ(child->resources, parent.resources) << c.what;
    // The stored token is the one returned; the parent keeps its actions.
    EXPECT_EQ(f.engine.capabilities().back().actions, c.kept) << c.what;
    // Tokens are listed in the order of issue, so the parent is at the front and the child at the
    // back.
    EXPECT_EQ(f.engine.capabilities().front().actions, c.actions) << c.what;
  }
}

TEST(Capability, NoDelegationFromAnUnknownRevokedOrExpiredParent) {
  Fixture f;
  const CapabilityToken revoked = f.engine.issue_capability("root", "pid:1", {"a"}, {"*"}, 1);
  // A lifetime of zero lets one step of the clock expire this token, while the revoked one, issued
  // for an hour, fails because of its revocation alone.
  const CapabilityToken expiring = f.engine.issue_capability("root", "pid:1", {"a"}, {"*"}, 0);
  f.engine.revoke_capability(revoked.token_id);
  f.clock->wall += 1;
  for (const std::string& id : {std::string("unknown"), revoked.token_id, expiring.token_id})
    EXPECT_FALSE(f.engine.delegate_capability(id, "pid:2", {}).has_value()) << id;
  // The three refusals stored nothing: the two tokens issued above are still the only ones.
  EXPECT_EQ(f.engine.capability_count(), 2u);
}

TEST(Capability, RevocationReachesEveryDescendant) {
  Fixture f;
  const CapabilityToken root = f.engine.issue_capability("root", "pid:1", {"a"}, {"*"}, 1);
  // A second, separate tree: its token and the one delegated from it must stay valid when the
  // first tree is revoked.
  const CapabilityToken other = f.engine.issue_capability("root", "pid:9", {"a"}, {"*"}, 1);
  const std::string child = f.engine.delegate_capability(root.token_id, "pid:2", {})->token_id;
  const std::string grandchild = f.engine.delegate_capability(child, "pid:3", {})->token_id;
  const std::string sibling = f.engine.delegate_capability(root.token_id, "pid:4", {})->token_id;
  const std::string cousin = f.engine.delegate_capability(other.token_id, "pid:5", {})->token_id;

  f.engine.revoke_capability(root.token_id);
  // The grandchild is two steps below the revoked token, so looking at the direct parent alone
  // would not be enough.
  for (const std::string& id : {root.token_id, child, grandchild, sibling})
    EXPECT_EQ(f.engine.verify_capability(id), false) << id;
  EXPECT_EQ(f.engine.verify_capability(cousin), true);
  EXPECT_EQ(f.engine.verify_capability(other.token_id), true);
  // Only the token revoked by id carries the flag; its descendants stay as stored.
  for (const CapabilityToken& t : f.engine.capabilities())
    EXPECT_EQ(t.revoked, t.token_id == root.token_id) << t.token_id;
  // A descendant of a revoked token cannot delegate any more.
  EXPECT_FALSE(f.engine.delegate_capability(grandchild, "pid:6", {}).has_value());
}

TEST(Capability, RevokingAMiddleTokenLeavesItsAncestorsValid) {
  Fixture f;
  const CapabilityToken root = f.engine.issue_capability("root", "pid:1", {"a"}, {"*"}, 1);
  const std::string child = f.engine.delegate_capability(root.token_id, "pid:2", {})->token_id;
  const std::string grandchild = f.engine.delegate_capability(child, "pid:3", {})->token_id;
  // The revocation works downwards: the grandchild below is invalid, and the root above stays
  // valid.
  f.engine.revoke_capability(child);
  EXPECT_EQ(f.engine.verify_capability(root.token_id), true);
  EXPECT_EQ(f.engine.verify_capability(grandchild), false);
  // Revoking the root afterwards changes nothing for the grandchild's record.
  f.engine.revoke_capability(root.token_id);
  EXPECT_EQ(f.engine.verify_capability(grandchild), false);
  // Index 2 is the grandchild, third in the order of issue. Its flag stays false although two
  // tokens above it are revoked; verification finds that through the parents.
  EXPECT_FALSE(f.engine.capabilities()[2].revoked);
}

}  // namespace
}  // namespace qel
