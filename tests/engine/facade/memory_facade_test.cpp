/*
 * Checks the facade functions that write, recall, search, move, seal and share packets, and those
 * that open and close sessions. Most tests register agents through the fixture, act through the
 * facade, then look at the kernel's packets, sessions or last audit entry to see what was really
 * done. Failures come back as text whose form differs by function: the kernel's bare message, an
 * outcome name alone, or both joined by a colon. The exact strings are therefore part of what is
 * tested. The session tests also follow how a free id is found, which depends on real time and not
 * on the fixture's clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/sync/shared_handle_test_access.h"
#include "engine/facade/memory_facade.h"
#include "facade_fixture.h"

namespace qel {
namespace {

// The recalled text copied out of the view, or the failure.
FacadeResult<std::string> recall(Kernel& kernel, std::string_view agent_pid, const Cid& cid) {
  std::string text;
  // The text arrives as a string_view, which owns nothing, so the callback copies it into a string
  // that outlives the call.
  std::optional<std::string> error = engine_memory_recall_view(
      kernel, agent_pid, cid, [&](std::string_view read) { text = read; });
  if (error) return FacadeResult<std::string>::failure(std::move(*error));
  return FacadeResult<std::string>::success(std::move(text));
}

// Builds a packet without a kernel, so no syscall checks its payload. Everything but the payload
// is fixed, and the identifier is left as an empty Cid.
MemPacket packet_with_payload(JsonValue payload) {
  return MemPacket::create(PacketType::Decision, std::move(payload), Cid(), "u", "p",
                           Source{SourceKind::User, "u"}, 7);
}

// The preview keeps at most 200 bytes and adds "..." only when something was cut. A cut never
// splits a UTF-8 character: it moves back to the start of the character that would be broken.
TEST(PacketPreviewTest, CutsLongTextsOnCharacterBoundaries) {
  const std::string e_acute = "\xC3\xA9";     // 2 bytes
  const std::string euro = "\xE2\x82\xAC";   // 3 bytes
  struct Case {
    const char* name;
    JsonValue payload;
    std::string preview;
  };
  // With 199 letters, a two-byte character fills bytes 200 and 201, so the cut falls back to 199.
  // With 198 letters it ends exactly at byte 200 and stays. The three-byte character after 198
  // letters would end at byte 201, so it goes as a whole. Payloads without a string under "text"
  // give "[binary]", whatever their shape.
  const Case cases[] = {
      {"empty", {{"text", ""}}, ""},
      {"exactly 200 bytes", {{"text", std::string(200, 'a')}}, std::string(200, 'a')},
      {"201 bytes", {{"text", std::string(201, 'b')}}, std::string(200, 'b') + "..."},
      {"5000 bytes", {{"text", std::string(5000, 'c')}}, std::string(200, 'c') + "..."},
      {"two-byte char across byte 200",
       {{"text", std::string(199, 'd') + e_acute + "tail"}},
       std::string(199, 'd') + "..."},
      {"two-byte char ending at byte 200",
       {{"text", std::string(198, 'd') + e_acute + "tail"}},
       std::string(198, 'd') + e_acute + "..."},
      {"three-byte char across byte 200",
       {{"text", std::string(198, 'f') + euro + "x"}},
       std::string(198, 'f') + "..."},
      {"number under text", {{"text", 5}}, "[binary]"},
      {"no text member", {{"body", "x"}}, "[binary]"},
      {"payload not an object", JsonValue::array({"text"}), "[binary]"},
      {"null payload", JsonValue(), "[binary]"},
  };
  for (const Case& c : cases) {
    const MemPacket packet = packet_with_payload(c.payload);
    EXPECT_EQ(packet_text_preview(packet), c.preview) << c.name;
    // The dots come on top of the limit, so a preview may reach kPreviewBytes + 3 bytes, but a
    // character at the cut must not push it further.
    EXPECT_LE(packet_text_preview(packet).size(), kPreviewBytes + 3) << c.name;
  }
}

// Sets the fields by hand to values that are easy to tell apart. The timestamp must come from
// index.ts, and the type and tier must appear under their variant names.
TEST(PacketPreviewTest, SummaryNamesTypeAndTierByVariant) {
  MemPacket packet = packet_with_payload({{"text", "hi"}});
  packet.tier = MemoryTier::Archive;
  packet.content.entities = {"e1", "e2"};
  packet.content.tags = {"t"};
  packet.namespace_ = "ns:a";
  packet.index.ts = 42;
  const PacketSummary s = summarize_packet(packet);
  EXPECT_EQ(s.cid, Cid().to_string());
  EXPECT_EQ(s.text, "hi");
  EXPECT_EQ(s.packet_type, "Decision");
  EXPECT_EQ(s.tier, "Archive");
  EXPECT_EQ(s.timestamp, 42);
  EXPECT_EQ(s.entities, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(s.tags, (std::vector<std::string>{"t"}));
  EXPECT_EQ(s.namespace_, "ns:a");
  EXPECT_EQ(s.session_id, std::nullopt);
}

using MemoryFacadeTest = FacadeFixture;

// A well-formed identifier that names no stored packet.
constexpr const char* kUnknownCid = "bafyreigdmqpykrgxyaxtlafqpqhzrb7qy2rh75nldvfd4tucqmqqme5yje";

// The caller passes no namespace, so "ns:a" must come from the agent that writes. The name "alice"
// is used twice, as the packet's subject and as the user in its source.
TEST_F(MemoryFacadeTest, WriteFilesATextPacketUnderTheWritersNamespace) {
  const std::string pid = add_active("a", "ns:a");
  clock->wall = 1712345678901;
  FacadeResult<Cid> r = engine_memory_write(unlocked(handle), pid, "hello", "alice",
                                            "pipe:x", PacketType::ToolCall, "s-1",
                                            {"Alice", "Bob"}, {"t1"});
  ASSERT_TRUE(r.ok()) << r.error();
  auto* kernel = &unlocked(handle);
  // Looks the packet up by the returned identifier, which the packet must also carry in its own
  // index.
  const std::optional<MemPacket> packet = kernel->get_packet(r.value());
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(packet->index.packet_cid, r.value());
  // Plain text is wrapped in an object under "text", the member that previews and recalls read.
  EXPECT_EQ(packet->content.payload, (JsonValue{{"text", "hello"}}));
  EXPECT_EQ(packet->content.packet_type, PacketType::ToolCall);
  EXPECT_EQ(packet->content.entities, (std::vector<std::string>{"Alice", "Bob"}));
  EXPECT_EQ(packet->content.tags, (std::vector<std::string>{"t1"}));
  EXPECT_EQ(packet->namespace_, "ns:a");
  EXPECT_EQ(packet->session_id, "s-1");
  EXPECT_EQ(packet->subject_id, "alice");
  EXPECT_EQ(packet->pipeline_id, "pipe:x");
  EXPECT_EQ(packet->provenance.source, (Source{SourceKind::User, "alice"}));
  // Stamped by the kernel's clock as it is stored.
  EXPECT_EQ(packet->index.ts, 1712345678901);
  EXPECT_FALSE(kernel->audit_log().back().reason.has_value());
}

// Each case is stopped by a different rule: an unknown agent, a full region, an agent that was
// never started. The errors are the kernel's message alone, without an outcome name in front.
TEST_F(MemoryFacadeTest, WriteRefusalsComeBackAsTheKernelsText) {
  const std::string pid = add_active("a", "ns:a");
  ASSERT_EQ(call(pid, KernelOperation::MemAlloc, payload::MemAlloc{1, 0, 0, {}}).outcome,
            AuditOutcome::Success);
  // Uses up the quota of one packet, so the next write by this agent finds the region full.
  ASSERT_TRUE(write(pid, "first").ok());
  const std::string registered_only = add("r", "ns:r");

  struct Case {
    std::string pid;
    std::string error;
  };
  const Case cases[] = {
      {"pid:000009", "Agent pid:000009 not registered"},
      {pid, "Region at capacity"},
      {registered_only, "Operation mem_write not allowed in phase registered"},
  };
  for (const Case& c : cases) {
    FacadeResult<Cid> r = write(c.pid, "more");
    ASSERT_FALSE(r.ok()) << c.pid;
    EXPECT_EQ(r.error(), c.error);
  }
  // Only the first write is stored; the refused ones leave no packet behind.
  EXPECT_EQ(unlocked(handle).packets().size(), 1u);
}

// Recall gives all 5000 bytes, unlike a preview, which stops at 200. A failure starts with
// "DENIED" in capitals for a refused agent but with "Failed" for a packet that does not exist.
TEST_F(MemoryFacadeTest, RecallReturnsTheWholeTextOrTheRefusal) {
  const std::string owner = add_active("a", "ns:a");
  const std::string other = add_active("b", "ns:b");
  const std::string long_text(5000, 'x');
  const Cid cid = stored(owner, long_text);
  const Cid missing = Cid::parse(kUnknownCid).value();

  struct Case {
    std::string pid;
    Cid cid;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {owner, cid, true, long_text},
      {other, cid, false, "DENIED: Agent " + other + " lacks read access to namespace ns:a"},
      {"pid:000077", cid, false, "DENIED: Agent pid:000077 not registered"},
      {owner, missing, false, "Failed: Packet " + missing.to_string() + " not found"},
  };
  for (const Case& c : cases) {
    FacadeResult<std::string> r = recall(unlocked(handle), c.pid, c.cid);
    // ASSERT rather than EXPECT, because the next line reads either the value or the error, and
    // only the expected one may be there.
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? r.value() : r.error(), c.text);
  }
  // The last case failed, so this also shows that a failed recall is logged with its reason.
  EXPECT_EQ(last_entry().reason, "recall");
}

// engine_memory_write takes only text and wraps it itself, so a number under "text" has to be
// written through the raw syscall. Recall treats such a packet as a success and returns the marker
// in place of the text.
TEST_F(MemoryFacadeTest, RecallOfANonTextPayloadIsBinary) {
  const std::string pid = add_active("a", "ns:a");
  MemPacket packet = packet_with_payload({{"text", 5}});
  SyscallResult r = call(pid, KernelOperation::MemWrite, payload::MemWrite{packet});
  ASSERT_NE(r.value.as_cid(), nullptr);
  EXPECT_EQ(recall(unlocked(handle), pid, *r.value.as_cid()).value(), "[binary]");
  // The packet was built without a namespace, yet it is found in "ns:a": the kernel files it under
  // the writer's.
  EXPECT_EQ(engine_search_namespace(unlocked(handle), "ns:a", 5).at(0).text, "[binary]");
}

// Writes five packets 10 apart on the clock, with numbers 0, 2 and 4 in a session. A limit keeps
// the earliest packets and not the latest, so a limit of 2 gives numbers 0 and 1.
TEST_F(MemoryFacadeTest, SearchesListTheFirstPacketsInWritingOrderWithoutLogging) {
  const std::string pid = add_active("a", "ns:a");
  std::vector<std::string> cids;
  for (int i = 0; i < 5; ++i) {
    clock->wall += 10;
    const std::optional<std::string> session =
        i % 2 == 0 ? std::optional<std::string>("s-even") : std::nullopt;
    cids.push_back(stored(pid, "text " + std::to_string(i), session).to_string());
  }
  // Taken after the writes and compared at the end, so that any entry logged by a search would
  // show.
  const std::size_t logged = log_size();

  struct Case {
    bool by_session;
    std::string key;
    uint64_t limit;
    std::vector<std::string> expected;
  };
  // Keys are matched whole: "ns:a/" finds nothing although "ns:a" has packets. Unknown keys and a
  // limit of 0 give an empty list and not an error.
  const Case cases[] = {
      {false, "ns:a", 2, {cids[0], cids[1]}},
      {false, "ns:a", 50, cids},
      {false, "ns:a", 0, {}},
      {false, "ns:a/", 50, {}},
      {false, "ns:unknown", 50, {}},
      {true, "s-even", 50, {cids[0], cids[2], cids[4]}},
      {true, "s-even", 1, {cids[0]}},
      {true, "s-none", 50, {}},
  };
  for (const Case& c : cases) {
    auto* kernel = &unlocked(handle);
    const std::vector<PacketSummary> found =
        c.by_session ? engine_search_session(*kernel, c.key, c.limit)
                     : engine_search_namespace(*kernel, c.key, c.limit);
    std::vector<std::string> got;
    for (const PacketSummary& s : found) got.push_back(s.cid);
    EXPECT_EQ(got, c.expected) << c.key << " limit " << c.limit;
  }
  const PacketSummary first = engine_search_namespace(unlocked(handle), "ns:a", 1).at(0);
  EXPECT_EQ(first.text, "text 0");
  EXPECT_EQ(first.packet_type, "Input");
  EXPECT_EQ(first.tier, "Hot");
  EXPECT_EQ(first.namespace_, "ns:a");
  EXPECT_EQ(first.session_id, "s-even");
  // The clock moved on by 10 before each of the four later writes, so the first packet is 40
  // behind it.
  EXPECT_EQ(first.timestamp, clock->wall - 40);
  EXPECT_EQ(log_size(), logged);
}

// The steps run in order on one packet, and each starts from the state the one before it left.
// Moving or sealing this packet must therefore stay in this sequence.
TEST_F(MemoryFacadeTest, TierChangesAndSealsReportOnlyTheOutcomeName) {
  const std::string pid = add_active("a", "ns:a");
  const Cid cid = stored(pid, "t");
  const Cid missing = Cid::parse(kUnknownCid).value();
  using Fn = std::optional<std::string> (*)(Kernel&, const std::string&, const Cid&);
  // The tier is always read from the stored packet, even in the step that names a missing one,
  // which must leave it as it was.
  struct Step {
    Fn fn;
    Cid cid;
    std::optional<std::string> error;
    std::string reason;
    MemoryTier tier_after;
  };
  // Demoting a packet that is already Cold succeeds and changes nothing. After the seal, both
  // moves are denied and the tier stays Hot. Errors are the outcome name alone, without the
  // kernel's message.
  const Step steps[] = {
      {engine_memory_demote, cid, std::nullopt, "demote", MemoryTier::Cold},
      {engine_memory_demote, cid, std::nullopt, "demote", MemoryTier::Cold},
      {engine_memory_promote, cid, std::nullopt, "promote", MemoryTier::Hot},
      {engine_memory_promote, missing, "Failed", "promote", MemoryTier::Hot},
      {engine_memory_seal, cid, std::nullopt, "seal", MemoryTier::Hot},
      {engine_memory_demote, cid, "Denied", "demote", MemoryTier::Hot},
      {engine_memory_promote, cid, "Denied", "promote", MemoryTier::Hot},
      {engine_memory_seal, cid, "Denied", "seal", MemoryTier::Hot},
  };
  // The last seal comes from an agent without a region in ns:a.
  const std::string outsider = add_active("b", "ns:b");
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    // The outsider is chosen by position, so a step added at the end would take over this role.
    const std::string& caller = i + 1 == std::size(steps) ? outsider : pid;
    std::optional<std::string> error = s.fn(unlocked(handle), caller, s.cid);
    if (i + 1 == std::size(steps)) {
      // Sealing someone else's packet is skipped by the kernel, not refused.
      EXPECT_EQ(error, std::nullopt);
    } else {
      EXPECT_EQ(error, s.error) << "step " << i;
    }
    // The reason is logged for steps that fail as well as for those that succeed.
    EXPECT_EQ(last_entry().reason, s.reason) << "step " << i;
    EXPECT_EQ(unlocked(handle).get_packet(cid)->tier, s.tier_after) << "step " << i;
  }
}

// Follows one packet through the whole life of a grant: no access, granted, revoked. Recall by the
// reader is the proof at each stage, since the return value of a grant alone would not show that
// it took effect.
TEST_F(MemoryFacadeTest, GrantAndRevokeControlWhoMayRecall) {
  const std::string owner = add_active("a", "ns:a");
  const std::string reader = add_active("b", "ns:b");
  const Cid cid = stored(owner, "shared text");

  // The reader tries to grant itself access. This comes before the real grant, so the failed
  // recall after it shows that a denied grant changes nothing.
  EXPECT_EQ(engine_grant_read(unlocked(handle), reader, "ns:a", reader),
            "Denied: Only namespace owner can grant access");
  EXPECT_EQ(last_entry().reason, "grant read");
  EXPECT_FALSE(recall(unlocked(handle), reader, cid).ok());

  EXPECT_EQ(engine_grant_read(unlocked(handle), owner, "ns:a", reader), std::nullopt);
  EXPECT_EQ(recall(unlocked(handle), reader, cid).value(), "shared text");
  EXPECT_EQ(engine_revoke_access(unlocked(handle), owner, "ns:a", reader), std::nullopt);
  EXPECT_EQ(last_entry().reason, "revoke");
  // After the revoke the reader gets the same refusal as an agent that never had a grant.
  EXPECT_EQ(recall(unlocked(handle), reader, cid).error(),
            "DENIED: Agent " + reader + " lacks read access to namespace ns:a");
  EXPECT_EQ(engine_grant_read(unlocked(handle), "pid:000042", "ns:a", reader),
            "Denied: Agent pid:000042 not registered");
}

// Twenty calls in a row usually fall within very few milliseconds, so ids made from the time alone
// would collide. Each id must be the prefix followed by digits only.
TEST_F(MemoryFacadeTest, SessionIdsAreDistinctEvenWithinOneMillisecond) {
  const std::string pid = add_active("a", "ns:a");
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    FacadeResult<std::string> r =
        engine_create_session(unlocked(handle), pid, i == 0 ? std::optional<std::string>("L")
                                                          : std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    ids.push_back(r.value());
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(ids[i].starts_with("session:")) << ids[i];
    // The prefix "session:" is 8 characters long, so the search for a character that is not a
    // digit starts right after it.
    EXPECT_EQ(ids[i].find_first_not_of("0123456789", 8), std::string::npos) << ids[i];
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
  }
  auto* kernel = &unlocked(handle);
  EXPECT_EQ(kernel->sessions().size(), ids.size());
  // Only the first call passes a label, and it must end up on that session.
  EXPECT_EQ(kernel->sessions().at(ids[0]).label, "L");
  EXPECT_EQ(kernel->sessions().at(ids[0]).agent_id, pid);
  EXPECT_EQ(kernel->audit_log().back().reason, "create session");
}

// Builds an id in the form the facade uses, so tests can occupy a chosen millisecond or look one
// up.
std::string id_at(int64_t ms) { return "session:" + std::to_string(ms); }

// A new session skips every id a session holds, closed ones included. The
// kernel's run of taken ids stands in for the clock: a run that reaches to
// just before `t` makes the search start at `t`.
TEST_F(MemoryFacadeTest, NewSessionsSkipEveryTakenIdClosedOnesIncluded) {
  const std::string pid = add_active("a", "ns:a");
  // Lies more than eleven days ahead of the real clock, so the clock cannot reach these ids while
  // the test runs.
  const int64_t t = now_millis() + 1'000'000'000;
  for (const int64_t ms : {t, t + 1, t + 3})
    ASSERT_EQ(call(pid, KernelOperation::SessionCreate, payload::SessionCreate{id_at(ms), {}, {}})
                  .outcome,
              AuditOutcome::Success);
  ASSERT_EQ(call(pid, KernelOperation::SessionClose, payload::SessionClose{id_at(t + 1)}).outcome,
            AuditOutcome::Success);
  unlocked(handle).set_session_id_run({0, t - 1});
  // The search starts at t. Both t and t + 1 are taken, the second by a closed session, so t + 2
  // is the first free id. The next call then passes t + 3, which is also taken, and gets t + 4.
  EXPECT_EQ(engine_create_session(unlocked(handle), pid, std::nullopt).value(), id_at(t + 2));
  EXPECT_EQ(engine_create_session(unlocked(handle), pid, std::nullopt).value(), id_at(t + 4));
  EXPECT_EQ(unlocked(handle).session_id_run().last, t + 4);
}

// A burst of sessions records the run of ids it has taken, and the search
// for a free id jumps past that run: each id made is still the first free
// one from the millisecond of its call (which lies between the clock read
// before and after it), as probing each id finds it.
TEST_F(MemoryFacadeTest, TheRunOfTakenIdsGivesTheIdsThatProbingGives) {
  // The ids chosen below are taken through the raw syscall, so the facade meets them as obstacles
  // it did not make itself.
  const std::string pid = add_active("a", "ns:a");
  const int64_t start = now_millis();
  // Ids that callers chose, inside and just past the burst's stretch.
  const std::vector<int64_t> chosen = {start + 40, start + 41, start + 300, start + 302};
  for (const int64_t ms : chosen)
    ASSERT_EQ(call(pid, KernelOperation::SessionCreate, payload::SessionCreate{id_at(ms), {}, {}})
                  .outcome,
              AuditOutcome::Success);
  ASSERT_EQ(call(pid, KernelOperation::SessionClose, payload::SessionClose{id_at(start + 41)})
                .outcome,
            AuditOutcome::Success);
  std::vector<int64_t> made;
  // Every new id is at least one higher than the last, so 400 of them end at start + 399 or later
  // and pass all the chosen ids.
  for (int i = 0; i < 400; ++i) {
    const int64_t before = now_millis();
    const std::string id = engine_create_session(unlocked(handle), pid, std::nullopt).value();
    const int64_t after = now_millis();
    // Skips the 8 characters of "session:" to get the number back.
    const int64_t ms = std::stoll(id.substr(8));
    ASSERT_GE(ms, before);
    auto* kernel = &unlocked(handle);
    // Checks from the clock read after the call, because the call may have started its search at
    // any moment up to then. For example, with after = 1001 and the id 1005, the ids 1001 to 1004
    // must be taken. When the id is not beyond after, there is nothing to check.
    for (int64_t taken = after; taken < ms; ++taken)
      ASSERT_TRUE(kernel->sessions().contains(id_at(taken))) << "free before " << id;
    made.push_back(ms);
  }
  // Strictly rising ids also rule out duplicates.
  for (std::size_t i = 1; i < made.size(); ++i) EXPECT_LT(made[i - 1], made[i]);
  for (const int64_t ms : chosen) EXPECT_EQ(std::count(made.begin(), made.end(), ms), 0) << ms;

  // The run ends at the last id made, and every id in it is taken. Where it
  // starts depends on the clock: a call that finds the clock past the run
  // starts a new one there.
  const SessionIdRun run = unlocked(handle).session_id_run();
  EXPECT_EQ(run.last, made.back());
  // Stops here if the run is reversed, since the loop below would then check nothing and pass.
  ASSERT_LE(run.first, run.last);
  // The run may span ids that callers chose, as long as a session holds them; a free id inside it
  // would be skipped by later searches.
  for (int64_t taken = run.first; taken <= run.last; ++taken)
    ASSERT_TRUE(unlocked(handle).sessions().contains(id_at(taken))) << "run holds free " << taken;
}

// Errors here join the outcome name and the kernel's message. Closing a session twice is reported
// as "Skipped", unlike the skipped seal of another agent's packet, which returns no error.
TEST_F(MemoryFacadeTest, SessionRefusalsCarryOutcomeAndKernelMessage) {
  const std::string pid = add_active("a", "ns:a");
  const std::string id = engine_create_session(unlocked(handle), pid, std::nullopt).value();

  EXPECT_EQ(engine_close_session(unlocked(handle), pid, id), std::nullopt);
  EXPECT_EQ(last_entry().reason, "close session");
  EXPECT_EQ(engine_close_session(unlocked(handle), pid, id), "Skipped: Session already closed");
  // No session holds this id, so the close fails, whereas a session that was closed before is
  // still known and only skipped.
  EXPECT_EQ(engine_close_session(unlocked(handle), pid, "session:1"),
            "Failed: Session session:1 not found");
  EXPECT_EQ(engine_create_session(unlocked(handle), "pid:000009", std::nullopt).error(),
            "Denied: Agent pid:000009 not registered");
}

}  // namespace
}  // namespace qel
