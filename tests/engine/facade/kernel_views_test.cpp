/*
 * Checks the read-only views of a kernel (statistics, namespaces, sessions, agents, audit entries)
 * and the JSON export built from them. Each test puts the kernel into a known state through
 * syscalls or direct access to its fields, then compares whole view records, so a field that is
 * wrong by default shows up too. Order matters in most of these results: lists have a fixed sort,
 * and the export has a fixed key order. The JSON writer is tested alone first, then through an
 * export of an empty kernel and one with data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/json/json_value.h"
#include "core/sync/shared_handle_test_access.h"
#include "engine/facade/kernel_export.h"
#include "engine/facade/kernel_views.h"
#include "engine/facade/pretty_json_writer.h"
#include "facade_fixture.h"

namespace qel {
namespace {

using KernelViewsTest = FacadeFixture;

// Keeps the order of the list, so the caller can check that the agents came sorted.
std::vector<std::string> pids_of(const std::vector<AgentDetail>& agents) {
  std::vector<std::string> out;
  for (const AgentDetail& a : agents) out.push_back(a.pid);
  return out;
}

// Lists of nothing are empty, while a lookup by a pid or namespace that does not exist gives
// nullopt rather than an empty record.
TEST_F(KernelViewsTest, FreshKernelIsEmptyEverywhere) {
  EXPECT_EQ(engine_kernel_stats(handle), KernelStats{});
  EXPECT_TRUE(engine_list_namespaces(handle).empty());
  EXPECT_TRUE(engine_list_sessions(handle).empty());
  EXPECT_TRUE(engine_list_agents(handle).empty());
  EXPECT_TRUE(engine_audit_tail(handle, 50).empty());
  EXPECT_EQ(engine_agent_detail(handle, "pid:000001"), std::nullopt);
  EXPECT_EQ(engine_namespace_info(handle, "ns:a"), std::nullopt);
}

// The totals and the active counts are made to differ: three agents with two started, two sessions
// with one closed, two packets with one sealed. A count taken from the wrong set would therefore
// show.
TEST_F(KernelViewsTest, StatsCountAgentsSessionsNamespacesAndSealedPackets) {
  const std::string a1 = add_active("a1", "ns:a");
  add_active("a2", "ns:a");
  add("b", "ns:b");  // registered, not running
  const Cid c1 = stored(a1, "one");
  stored(a1, "two");
  const std::string open = engine_create_session(unlocked(handle), a1, std::nullopt).value();
  const std::string closed = engine_create_session(unlocked(handle), a1, std::nullopt).value();
  // Closing keeps the session in total_sessions and only takes it out of active_sessions.
  ASSERT_EQ(engine_close_session(unlocked(handle), a1, closed), std::nullopt);
  ASSERT_EQ(engine_memory_seal(unlocked(handle), a1, c1), std::nullopt);

  KernelStats expected;
  expected.total_packets = 2;
  expected.total_agents = 3;
  expected.total_sessions = 2;
  expected.total_audit_entries = log_size();
  expected.active_agents = 2;
  expected.active_sessions = 1;
  expected.namespaces = 2;
  expected.sealed_packets = 1;
  EXPECT_EQ(engine_kernel_stats(handle), expected);
}

// The listing is built from where agents live, so it can differ from where packets lie. Here
// "ns:b" gets the first agent but is listed after "ns:a", and "ns:moved" is listed with no packets
// because an agent lives there.
TEST_F(KernelViewsTest, NamespacesComeFromTheAgentsSortedByName) {
  const std::string b = add_active("b", "ns:b");
  const std::string a1 = add_active("a1", "ns:a");
  const std::string a2 = add_active("a2", "ns:a");
  const std::string c = add_active("c", "ns:a/c");
  stored(a1, "x");
  stored(a2, "y");
  stored(b, "z");
  // An agent that moves home leaves its packets in a namespace no agent
  // lives in.
  stored(c, "orphan");
  KernelTestAccess::move_home(unlocked(handle), c, "ns:moved");

  // The packet in "ns:a/c" is not added to "ns:a", which keeps its count of 2: names are matched
  // whole, not as path prefixes.
  const std::vector<NamespaceInfo> expected = {
      {"ns:a", 2, {a1, a2}},
      {"ns:b", 1, {b}},
      {"ns:moved", 0, {c}},
  };
  EXPECT_EQ(engine_list_namespaces(handle), expected);

  // Lookup by name knows more than the listing: a namespace that holds packets but no agents, such
  // as "ns:a/c", is still found. Only a name with neither gives nullopt, and "ns:a/" is such a
  // name although "ns:a/c" begins with it.
  struct Case {
    std::string name;
    std::optional<NamespaceInfo> info;
  };
  const Case cases[] = {
      {"ns:a", NamespaceInfo{"ns:a", 2, {a1, a2}}},
      {"ns:a/c", NamespaceInfo{"ns:a/c", 1, {}}},
      {"ns:moved", NamespaceInfo{"ns:moved", 0, {c}}},
      {"ns:a/", std::nullopt},
      {"ns:none", std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(engine_namespace_info(handle, k.name), k.info) << k.name;
}

// Two sessions share the start time 200, and "s-200b" is created before "s-200a", so the expected
// order can come only from the tie break by id and not from the order of creation.
TEST_F(KernelViewsTest, SessionsAreListedNewestFirstThenById) {
  const std::string pid = add_active("a", "ns:a");
  const std::pair<const char*, int64_t> starts[] = {
      {"s-100", 100}, {"s-300", 300}, {"s-200b", 200}, {"s-200a", 200}};
  for (const auto& [id, at] : starts) {
    // The kernel stamps started_at from this clock, so setting it before each call chooses the
    // session's place in the list.
    clock->wall = at;
    ASSERT_EQ(call(pid, KernelOperation::SessionCreate,
                   payload::SessionCreate{id, "label " + std::string(id), {}})
                  .outcome,
              AuditOutcome::Success);
  }
  // The close happens later than every start. "s-100" must still come last, since the sort goes by
  // start time and not by end time.
  clock->wall = 500;
  ASSERT_EQ(engine_close_session(unlocked(handle), pid, "s-100"), std::nullopt);
  stored(pid, "in session", "s-300");

  const std::vector<SessionInfo> sessions = engine_list_sessions(handle);
  std::vector<std::string> ids;
  for (const SessionInfo& s : sessions) ids.push_back(s.session_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"s-300", "s-200a", "s-200b", "s-100"}));

  // Fields not set here must come back with the defaults of the struct, as the whole record is
  // compared.
  SessionInfo first;
  first.session_id = "s-300";
  first.agent_id = pid;
  first.namespace_ = "ns:a";
  first.label = "label s-300";
  first.packet_count = 1;
  first.started_at = 300;
  first.is_active = true;
  first.tier = "Hot";
  EXPECT_EQ(sessions[0], first);
  EXPECT_FALSE(sessions[3].is_active);
  EXPECT_EQ(sessions[3].ended_at, 500);
}

// Eleven agents carry the numbers past 9. The zero padding keeps text order equal to number order,
// so "pid:000010" follows "pid:000009". An order by name would fail here, because "agent10" sorts
// before "agent2".
TEST_F(KernelViewsTest, AgentsAreListedByPidWithTheirDetail) {
  for (int i = 1; i <= 11; ++i) add_active("agent" + std::to_string(i), "ns:x");
  const std::vector<AgentDetail> agents = engine_list_agents(handle);
  ASSERT_EQ(agents.size(), 11u);
  EXPECT_EQ(agents[8].pid, "pid:000009");
  EXPECT_EQ(agents[9].pid, "pid:000010");
  EXPECT_EQ(agents[10].pid, "pid:000011");
  const std::vector<std::string> pids = pids_of(agents);
  EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));

  // The second half checks one agent field by field, with a different value in almost every number
  // so that two swapped fields would be noticed.
  clock->wall = 1000;
  SyscallResult r = call("system", KernelOperation::AgentRegister,
                         payload::AgentRegister{"m", "ns:m", std::nullopt, "gpt-x", "f"});
  const std::string pid = *r.value.as_agent_pid();
  KernelTestAccess::set_usage(unlocked(handle), pid, 77, 1.25);
  agent(pid).memory_region.quota_packets = 10;
  agent(pid).memory_region.used_packets = 3;
  // No sessions with these ids exist in the kernel; the view reports 2 because it counts the
  // agent's own set.
  agent(pid).active_sessions = {"s1", "s2"};
  // Differs from the clock, which still stands at 1000, so the view has to read the stored time.
  agent(pid).last_active_at = 2000;

  AgentDetail expected;
  expected.pid = pid;
  expected.name = "m";
  expected.status = "registered";
  expected.namespace_ = "ns:m";
  expected.total_tokens = 77;
  expected.total_cost_usd = 1.25;
  expected.memory_used_packets = 3;
  expected.memory_quota_packets = 10;
  expected.active_sessions = 2;
  expected.registered_at = 1000;
  expected.last_active_at = 2000;
  expected.model = "gpt-x";
  expected.role = std::nullopt;
  expected.phase = "Registered";
  EXPECT_EQ(engine_agent_detail(handle, pid), expected);
  // One digit short of a real pid: lookup needs the exact text.
  EXPECT_EQ(engine_agent_detail(handle, "pid:00001"), std::nullopt);
}

// The two queries run in opposite directions. The tail gives the last entries oldest first, while
// the entries of one agent come newest first.
TEST_F(KernelViewsTest, AuditTailAndPerAgentEntries) {
  const std::string a = add_active("a", "ns:a");  // entries 1, 2
  const std::string b = add_active("b", "ns:b");  // entries 3, 4
  for (int i = 0; i < 3; ++i) {
    stored(a, "a" + std::to_string(i));  // entries 5, 7, 9
    stored(b, "b" + std::to_string(i));  // entries 6, 8, 10
  }
  ASSERT_EQ(log_size(), 10u);

  // Defined before the cases because one of them uses it to build its expected ids.
  const auto ids = [](const std::vector<AuditEntryView>& views) {
    std::vector<std::string> out;
    for (const AuditEntryView& v : views) out.push_back(v.audit_id);
    return out;
  };
  struct Case {
    std::optional<std::string> agent;  // absent: the tail
    uint64_t limit;
    std::vector<std::string> ids;
  };
  // With ten entries, a tail of 3 is 8, 9, 10, and the last 3 of the first agent are 9, 7, 5. Its
  // full list ends with entry 1, its registration, although "system" made that call. A limit of 0
  // and an unknown pid both give an empty list, and a limit beyond the log gives what there is.
  const Case cases[] = {
      {std::nullopt, 3, {"audit:00000008", "audit:00000009", "audit:00000010"}},
      {std::nullopt, 0, {}},
      {std::nullopt, 11, ids(engine_audit_tail(handle, 10))},
      {a, 3, {"audit:00000009", "audit:00000007", "audit:00000005"}},
      {a, 100, {"audit:00000009", "audit:00000007", "audit:00000005", "audit:00000002",
                "audit:00000001"}},
      {b, 0, {}},
      {"pid:000099", 10, {}},
  };
  for (const Case& c : cases) {
    const auto views = c.agent ? engine_audit_by_agent(handle, *c.agent, c.limit)
                               : engine_audit_tail(handle, c.limit);
    EXPECT_EQ(ids(views), c.ids) << c.agent.value_or("tail") << " " << c.limit;
  }
  // The case with limit 11 compares one tail with another, so the real number of entries is fixed
  // here.
  EXPECT_EQ(engine_audit_tail(handle, 100).size(), 10u);

  // Entry 10, the last write by the second agent. The fixture's write passes no reason, so none
  // may appear.
  const AuditEntryView last = engine_audit_tail(handle, 1).at(0);
  EXPECT_EQ(last.operation, "MemWrite");
  EXPECT_EQ(last.outcome, "Success");
  EXPECT_EQ(last.agent_pid, b);
  EXPECT_TRUE(last.target.has_value());
  EXPECT_EQ(last.reason, std::nullopt);
  EXPECT_EQ(last.error, std::nullopt);
  EXPECT_TRUE(last.duration_us.has_value());
}

// The writer appends to the string it was given, so the text can be compared once the outer object
// is closed. The calls cover the special cases: a whole double keeps its ".0", NaN becomes null
// because JSON has no such number, and a quote inside a key is escaped.
TEST(PrettyJsonWriterTest, IndentsByTwoAndWritesEmptyContainersInline) {
  std::string out;
  PrettyJsonWriter w(out);
  w.begin_object();
  w.key("n"); w.u64(3);
  w.key("f"); w.f64(0.0);
  w.key("g"); w.f64(1.5);
  w.key("nan"); w.f64(std::nan(""));
  w.key("xs"); w.begin_array(); w.end_array();
  w.key("ys");
  w.begin_array();
  w.begin_object(); w.key("a\"b"); w.optional_string(std::nullopt); w.end_object();
  w.begin_object(); w.end_object();
  // Inside an array a value takes no key; the writer adds the comma and the indent itself.
  w.i64(-2);
  w.end_array();
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"n\": 3,\n"
            "  \"f\": 0.0,\n"
            "  \"g\": 1.5,\n"
            "  \"nan\": null,\n"
            "  \"xs\": [],\n"
            "  \"ys\": [\n"
            "    {\n"
            "      \"a\\\"b\": null\n"
            "    },\n"
            "    {},\n"
            "    -2\n"
            "  ]\n"
            "}");
}

// The document is filled by hand rather than by engine_kernel_export, so that exported_at is a
// known number and the whole text can be compared.
TEST_F(KernelViewsTest, ExportOfAFreshKernelHasEmptyLists) {
  KernelExport document;
  document.exported_at = 1234;
  document.stats = engine_kernel_stats(handle);
  EXPECT_EQ(kernel_export_json(document),
            "{\n"
            "  \"version\": 1,\n"
            "  \"exported_at\": 1234,\n"
            "  \"stats\": {\n"
            "    \"total_packets\": 0,\n"
            "    \"total_agents\": 0,\n"
            "    \"total_sessions\": 0,\n"
            "    \"total_audit_entries\": 0,\n"
            "    \"active_agents\": 0,\n"
            "    \"active_sessions\": 0,\n"
            "    \"namespaces\": 0,\n"
            "    \"sealed_packets\": 0\n"
            "  },\n"
            "  \"agents\": [],\n"
            "  \"sessions\": [],\n"
            "  \"namespaces\": [],\n"
            "  \"audit_tail\": []\n"
            "}");
}

// Needs ordered_json, which keeps the keys as they stood in the text. Plain nlohmann::json sorts
// them by name and would hide a change of order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST_F(KernelViewsTest, ExportWritesEveryRecordInFieldOrder) {
  const std::string pid = add_active("a", "ns:a");
  const Cid cid = stored(pid, "x");
  ASSERT_EQ(engine_memory_seal(unlocked(handle), pid, cid), std::nullopt);
  ASSERT_TRUE(engine_create_session(unlocked(handle), pid, std::nullopt).ok());

  // The 2 limits the audit tail, although registering, starting, writing, sealing and creating a
  // session have logged more. Only the outermost brace closes at the start of a line, so the first
  // match of a newline and brace must be the end of the text.
  const std::string text = engine_kernel_export(handle, 2);
  EXPECT_EQ(text.find("\n}"), text.size() - 2);  // no newline after the last brace
  const auto doc = nlohmann::ordered_json::parse(text);
  // The order of keys is part of the format, so a new or moved field needs a change in these lists
  // too.
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"version", "exported_at", "stats",
                                                    "agents", "sessions", "namespaces",
                                                    "audit_tail"}));
  EXPECT_EQ(doc["version"], 1);
  EXPECT_GT(doc["exported_at"].get<int64_t>(), 0);
  EXPECT_EQ(doc["stats"]["sealed_packets"], 1);
  EXPECT_EQ(doc["stats"]["total_packets"], 1);
  EXPECT_EQ(keys_of(doc["agents"][0]),
            (std::vector<std::string>{"pid", "name", "status", "namespace", "total_packets",
                                      "total_tokens", "total_cost_usd",
                                      "memory_used_packets", "memory_quota_packets",
                                      "active_sessions", "registered_at", "last_active_at",
                                      "model", "role", "phase"}));
  EXPECT_EQ(keys_of(doc["sessions"][0]),
            (std::vector<std::string>{"session_id", "agent_id", "namespace", "label",
                                      "packet_count", "total_tokens", "started_at",
                                      "ended_at", "is_active", "tier"}));
  EXPECT_EQ(keys_of(doc["namespaces"][0]),
            (std::vector<std::string>{"name", "packet_count", "agents"}));
  ASSERT_EQ(doc["audit_tail"].size(), 2u);
  EXPECT_EQ(keys_of(doc["audit_tail"][0]),
            (std::vector<std::string>{"audit_id", "timestamp", "operation", "agent_pid",
                                      "target", "outcome", "reason", "error",
                                      "duration_us"}));
  // Absent values are written as null and not left out, which is why the key lists above are the
  // same for each record.
  EXPECT_TRUE(doc["sessions"][0]["label"].is_null());
  EXPECT_TRUE(doc["sessions"][0]["ended_at"].is_null());
  // Index 1 is the newest of the two entries, so the exported tail runs oldest first.
  EXPECT_EQ(doc["audit_tail"][1]["operation"], "SessionCreate");
  // A zero cost keeps its decimal point.
  EXPECT_NE(text.find("\"total_cost_usd\": 0.0,"), std::string::npos);
}

}  // namespace
}  // namespace qel
