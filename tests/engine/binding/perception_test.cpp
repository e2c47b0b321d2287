/*
 * Follows an observed text through the perception layer: candidate terms are picked from it, it is
 * stored as an Input packet with those terms as entities and table codes as tags, claims are
 * optionally verified, and the kernel is judged. The context function goes the other way,
 * gathering stored packets by namespace and session together with a judgment. The candidate tests
 * need no kernel; the others use an active agent whose identifier has to be known for the write to
 * succeed.
 */
#include "engine/binding/perception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding_fixture.h"
#include "core/sync/shared_handle_test_access.h"

namespace qel {
namespace {

using Strings = std::vector<std::string>;

TEST(PerceptionCandidatesTest, ColonTermsThenCapitalisedPhrases) {
  // Colon terms come first whatever their position, then phrases of adjacent capitalised words.
  // Surrounding punctuation is trimmed, so "Note:" is a colon term and "Note" a phrase. "ab:c"
  // with 4 bytes is taken and "a:b" with 3 is not. "The" or "That" alone is dropped, but may be
  // part of a longer phrase. "2" splits "Type 2 Diabetes" into two candidates. Repeats are listed
  // once.
  const struct {
    const char* content;
    Strings candidates;
  } cases[] = {
      {"Patient Ada Lane, ref pid:000001, has Type 2 Diabetes.",
       {"pid:000001", "Patient Ada Lane", "Type", "Diabetes"}},
      {"Meet Alice Brown today", {"Meet Alice Brown"}},
      {"Alice met Bob", {"Alice", "Bob"}},
      {"The cat", {}},
      {"The Cat", {"The Cat"}},
      {"Note: call me", {"Note:", "Note"}},
      {"ab:c", {"ab:c"}},
      {"a:b", {}},
      {"Paris and Paris", {"Paris"}},
      {"(key:value) [key:value] key:value", {"key:value"}},
      {"", {}},
      {"Al Bob", {"Bob"}},  // a phrase starts only at a word of 3 bytes or more
      {"ÉCOLE\xC2\xA0Normale", {"ÉCOLE Normale"}},  // U+00A0 separates words
      {"THAT With FROM", {"THAT With FROM"}},
      {"That", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(perception_candidates(c.content, 20), c.candidates) << c.content;
}

TEST(PerceptionCandidatesTest, TheLimitKeepsTheFirstCandidates) {
  std::string content;
  Strings expected;
  for (int i = 0; i < 25; ++i) {
    const std::string term = "term:" + std::to_string(i);
    content += term + " Name" + std::to_string(i) + " ";
    // The text holds 25 colon terms and 25 names, but colon terms are collected first and fill the
    // limit of 20, so no name is expected.
    if (i < 20) expected.push_back(term);
  }
  EXPECT_EQ(perception_candidates(content, 20), expected);
  // "Alpha" stands first in the text yet comes second. "Beta Gamma" would be the third candidate
  // and is cut.
  EXPECT_EQ(perception_candidates("Alpha x:yz Beta Gamma delta", 2), (Strings{"x:yz", "Alpha"}));
  EXPECT_TRUE(perception_candidates("Alpha x:yz", 0).empty());
}

class PerceptionTest : public BindingFixture {
 protected:
  std::string pid = add_active("a", "ns:a");
  PerceptionSettings settings;
};

TEST_F(PerceptionTest, WritesTheInputWithCandidatesAndGroundingTags) {
  FacadeResult<GroundingTable> table = GroundingTable::from_json(
      R"({"conditions": {"diabetes": {"icd10": "E11.9", "desc": "Type 2 diabetes mellitus"}},
          "procedures": {"type": {"cpt": "1"}, "lane": {"cpt": "2", "desc": "L"}}})");
  ASSERT_TRUE(table.ok());
  FacadeResult<PerceptionResult> r = engine_perceive_observe(
      unlocked(handle), pid, "Patient Ada Lane, ref pid:000001, has Type 2 Diabetes.", "u1",
      "pipe:t", "s1", nullptr, &table.value(), settings);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().entities,
            (Strings{"pid:000001", "Patient Ada Lane", "Type", "Diabetes"}));
  const MemPacket& p = packet(r.value().cid);
  EXPECT_EQ(p.content.entities, r.value().entities);
  // Tags are "code:description" in the order of the candidates, not of the table. "pid:000001"
  // matches nothing and leaves no tag, and an entry without a description leaves the colon at the
  // end.
  EXPECT_EQ(p.content.tags, (Strings{"2:L", "1:", "E11.9:Type 2 diabetes mellitus"}));
  EXPECT_EQ(p.session_id, "s1");
  EXPECT_EQ(p.content.packet_type, PacketType::Input);
  EXPECT_FALSE(r.value().verification);
  EXPECT_GT(r.value().timestamp, 0);
  // Taken after the observation, so it sees the new packet just as the judgment inside the call
  // did.
  const JudgmentReport judged = judgment_report(unlocked(handle), nullptr, JudgmentProfile{});
  EXPECT_EQ(r.value().quality_score, judged.score);
  EXPECT_EQ(r.value().quality_grade, judged.grade);
}

TEST_F(PerceptionTest, ClaimsAreCheckedOnlyWhenAskedFor) {
  Claim absent;
  // An absent claim ends up rejected and an implied one in need of review, which gives the counts
  // 2 and 1 in the warnings below.
  absent.item = "x";
  absent.support = ClaimSupport::Absent;
  Claim implied = absent;
  implied.support = ClaimSupport::Implied;
  const std::vector<Claim> claims{absent, absent, implied};

  // The claims are passed but the setting is still at its default, so they are neither verified
  // nor mentioned in a warning.
  FacadeResult<PerceptionResult> ignored = engine_perceive_observe(
      unlocked(handle), pid, "text", "u", "p", std::nullopt, &claims, nullptr, settings);
  ASSERT_TRUE(ignored.ok()) << ignored.error();
  EXPECT_FALSE(ignored.value().verification);
  EXPECT_TRUE(ignored.value().warnings.empty());

  settings.extract_claims = true;
  FacadeResult<PerceptionResult> checked = engine_perceive_observe(
      unlocked(handle), pid, "text", "u", "p", std::nullopt, &claims, nullptr, settings);
  ASSERT_TRUE(checked.ok());
  ASSERT_TRUE(checked.value().verification);
  // The claims are tied to the packet that this same call has just stored, so the write has to
  // come before the verification.
  EXPECT_EQ(checked.value().verification->source_cid, checked.value().cid);
  // Claim warnings, then the judgment's: two of three rejected is a high
  // contradiction rate and no confirmed claim is low evidence quality.
  EXPECT_EQ(checked.value().warnings,
            (Strings{"2 claims rejected", "1 claims need review", "Low evidence quality",
                     "High contradiction rate"}));
}

TEST_F(PerceptionTest, AFailedWriteReturnsItsErrorAndNothingElse) {
  const std::size_t before = log_size();
  FacadeResult<PerceptionResult> r = engine_perceive_observe(
      unlocked(handle), "pid:000099", "Alice", "u", "p", std::nullopt, nullptr, nullptr, settings);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Agent pid:000099 not registered");
  // The refused write leaves one entry in the audit log although no packet is stored.
  EXPECT_EQ(log_size(), before + 1);
  EXPECT_TRUE(unlocked(handle).packets().empty());
}

TEST_F(PerceptionTest, ContextTakesTheFirstPacketsNewestFirstWithTheSession) {
  for (const char* text : {"n1", "n2", "n3"}) stored(pid, text);
  const std::string other = add_active("b", "ns:b");
  // In the session but in another namespace, so the session lookup alone can bring it in. The next
  // packet is in both and must appear once.
  stored(other, "s-only", "s1");
  stored(pid, "n4-in-session", "s1");

  PerceptionContext c = engine_perceive_context(unlocked(handle), "ns:a", "s1", 2, {});
  // With a limit of 2 the session does not push the result beyond the limit.
  EXPECT_EQ(c.total_found, 2u);
  ASSERT_EQ(c.memories.size(), 2u);
  EXPECT_EQ(c.namespace_, "ns:a");
  EXPECT_EQ(c.session_id, "s1");
  // The freshness moves with the clock; the rest of the judgment does not.
  const JudgmentReport judged = judgment_report(unlocked(handle), nullptr, JudgmentProfile{});
  EXPECT_EQ(c.judgment.weighted, judged.weighted);
  EXPECT_EQ(c.judgment.warnings, judged.warnings);
  EXPECT_EQ(c.judgment.operations_analyzed, judged.operations_analyzed);

  c = engine_perceive_context(unlocked(handle), "ns:a", "s1", 10, {});
  // Counts the packets of the namespace: n1, n2, n3 and n4-in-session. The one that the session
  // adds is in memories but not in this number.
  EXPECT_EQ(c.total_found, 4u);
  ASSERT_EQ(c.memories.size(), 5u);  // the session adds only "s-only"
  // Compares neighbours with >=, since packets may share a timestamp.
  for (std::size_t i = 1; i < c.memories.size(); ++i)
    EXPECT_GE(c.memories[i - 1].timestamp, c.memories[i].timestamp);

  c = engine_perceive_context(unlocked(handle), "ns:a", std::nullopt, 0, {});
  EXPECT_TRUE(c.memories.empty());
  EXPECT_EQ(c.total_found, 0u);
  // A limit of 0 empties the memories, but the judgment still covers the whole log.
  EXPECT_EQ(c.judgment.operations_analyzed, log_size());
}

}  // namespace
}  // namespace qel
