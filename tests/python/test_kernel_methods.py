"""Kernel query, direct-access and administration methods."""
import json

import pytest


UNKNOWN_CID = "bafyreigdmqpykrgxyaxtlafqpqhzrb7qy2rh75nldvfd4tucqmqqme5yje"
AGENT_KEYS = {"pid", "name", "status", "namespace", "total_packets", "total_tokens",
              "total_cost_usd", "memory_used_packets", "memory_quota_packets",
              "active_sessions", "model", "role", "phase"}
AUDIT_KEYS = {"audit_id", "timestamp", "operation", "agent_pid", "target", "outcome"}


def test_fresh_object(k):
    assert k.kernel_stats() == {"total_packets": 0, "total_agents": 0, "total_sessions": 0,
                                "total_audit_entries": 0, "active_agents": 0,
                                "active_sessions": 0, "namespaces": 0}
    assert [k.packet_count(), k.agent_count(), k.audit_count(), k.denied_count()] == [0, 0, 0, 0]
    assert k.list_namespaces() == [] and k.list_sessions() == [] and k.list_agents() == []
    assert k.audit_tail() == []
    assert k.kernel_health() == {"healthy": True, "total_packets": 0, "total_agents": 0,
                                 "total_audit_entries": 0, "memory_pressure": 0.0,
                                 "warnings": []}
    assert k.agent_detail("pid:000001") is None and k.namespace_info("ns:a") is None
    assert k.trust_breakdown() == dict.fromkeys(
        ["total", "memory_integrity", "audit_completeness", "authorization_coverage",
         "decision_provenance", "operational_health"], 0)
    doc = json.loads(k.kernel_export())
    assert [doc[key] for key in ("agents", "sessions", "namespaces", "audit_tail")] == [[]] * 4


def test_register_agent_numbers_pids(k):
    assert [k.register_agent("bot"), k.register_agent("bot")] == ["pid:000001", "pid:000002"]
    assert k.agent_count() == 2
    assert k.namespace_info("ns:bot") == {"name": "ns:bot", "packet_count": 0,
                                          "agents": ["pid:000001", "pid:000002"]}
    assert k.agent_detail("pid:000001")["role"] == "agent"


# A name whose namespace "ns:{name}" the kernel refuses every write to is
# refused with the kernel's message; any other registers an agent that can
# write (one spelling of a namespace may stand for another: "a//b/." is a/b).
@pytest.mark.parametrize("name, refused", [
    ("a\0b", "Namespace path contains null byte"),
    ("\0", "Namespace path contains null byte"),
    ("a/../b", "Path traversal '..' rejected in namespace: ns:a/../b"),
    ("a/..", "Path traversal '..' rejected in namespace: ns:a/.."),
    ("..", None),  # the segment is "ns:.."
    ("a..b", None),
    ("a/b", None),
    ("a//b/.", None),
    ("", None),
    ("/", None),
])
def test_register_agent_refuses_a_namespace_the_kernel_refuses(k, name, refused):
    k.register_agent("first")
    before = (k.kernel_stats(), k.audit_tail(), k.list_agents())
    if refused is None:
        pid = k.register_agent(name)
        assert pid == "pid:000002"
        assert k.memory_write(pid, "text", "u", "p").startswith("b")
        return
    with pytest.raises(RuntimeError) as info:
        k.register_agent(name)
    assert str(info.value) == refused
    # Nothing registered, audited or counted: the next agent takes the next pid.
    assert (k.kernel_stats(), k.audit_tail(), k.list_agents()) == before
    assert k.register_agent("next") == "pid:000002"


def test_try_read_reports_in_its_text(k):
    a, b = k.register_agent("a"), k.register_agent("b")
    text = "z" * 300
    cid = k.write_packet(a, text, "u", "pipe")
    cases = [
        (a, "xyz", "error:invalid_cid:xyz", 0),
        (a, cid, text, 1),
        (b, cid, f"DENIED:Agent {b} lacks read access to namespace ns:a", 1),
        ("pid:000009", cid, "DENIED:Agent pid:000009 not registered", 1),
        (a, UNKNOWN_CID, f"FAILED:Packet {UNKNOWN_CID} not found", 1),
    ]
    for pid, target, expected, logged in cases:
        before = k.audit_count()
        assert k.try_read(pid, target) == expected
        assert k.audit_count() == before + logged
    assert k.denied_count() == 2
    assert k.grant_access(b, "ns:a", b) == "Denied"
    assert k.grant_access(a, "ns:a", b) == "Success"
    assert k.try_read(b, cid) == text


def test_write_packet(k):
    a = k.register_agent("a")
    assert k.write_packet("pid:000009", "c", "u", "p") == "error"
    cid = k.write_packet(a, "content", "u", "p")
    assert k.packet_count() == 1 and k.namespace_packet_count("ns:a") == 1
    assert k.namespace_packet_count("ns:a/") == 0
    assert k.search_namespace("ns:a")[0] == {
        "cid": cid, "text": "content", "packet_type": "Extraction",
        "timestamp": k.search_namespace("ns:a")[0]["timestamp"], "entities": [], "tags": [],
        "namespace": "ns:a", "session_id": None, "tier": "Hot"}


def test_integrity_check(k):
    assert k.integrity_check() == (True, 0)
    assert k.agent_count() == 1
    system = k.agent_detail("pid:000001")
    assert (system["name"], system["namespace"], system["role"]) == ("system", "ns:system", "admin")
    assert k.integrity_check() == (True, 0) and k.agent_count() == 1


def test_integrity_check_with_only_suspended_agents_still_succeeds(k):
    a = k.register_agent("a")
    k.suspend_agent(a)
    assert k.integrity_check() == (True, 0)
    assert [agent["name"] for agent in k.list_agents()] == ["a", "system"]


def test_listings(k):
    pids = [k.register_agent(f"n{i:02}") for i in range(11)]
    k.register_agent("n00")
    agents = k.list_agents()
    assert [a["pid"] for a in agents] == sorted(pids + ["pid:000012"])
    assert agents[9]["pid"] == "pid:000010"
    assert all(set(a) == AGENT_KEYS for a in agents)
    detail = k.agent_detail(pids[0])
    assert set(detail) == AGENT_KEYS | {"registered_at", "last_active_at"}
    assert (detail["status"], detail["phase"], detail["total_cost_usd"]) == ("running", "Active", 0.0)
    names = [n["name"] for n in k.list_namespaces()]
    assert names == sorted(names) and len(names) == 11
    assert k.list_namespaces()[0] == {"name": "ns:n00", "packet_count": 0,
                                      "agents": ["pid:000001", "pid:000012"]}
    stats = k.kernel_stats()
    assert (stats["namespaces"], stats["active_agents"], stats["total_agents"]) == (11, 12, 12)


def test_agent_control(k):
    a = k.register_agent("a")
    steps = [
        (k.suspend_agent, None, ("suspended", "Suspended")),
        (k.suspend_agent, "Failed to suspend ", ("suspended", "Suspended")),
        (k.resume_agent, None, ("running", "Active")),
        (k.resume_agent, "Failed to resume ", ("running", "Active")),
        (k.terminate_agent, None, ("terminated", "Terminating")),
        (k.terminate_agent, None, ("terminated", "Terminating")),
    ]
    for call, error, state in steps:
        if error is None:
            assert call(a) is None
        else:
            with pytest.raises(RuntimeError) as info:
                call(a)
            assert str(info.value).startswith(error + a + ": Error(")
        detail = k.agent_detail(a)
        assert (detail["status"], detail["phase"]) == state
    terminations = [e for e in k.audit_tail(100) if e["operation"] == "AgentTerminate"]
    assert [e["reason"] for e in terminations] == ["terminated by user"] * 2
    assert [e["outcome"] for e in terminations] == ["Success", "Skipped"]
    with pytest.raises(TypeError, match="^argument 'reason': "):
        k.terminate_agent(a, None)


@pytest.mark.parametrize("call, verb", [("suspend_agent", "suspend"), ("resume_agent", "resume"),
                                        ("terminate_agent", "terminate")])
def test_control_of_an_unknown_agent(k, call, verb):
    with pytest.raises(RuntimeError) as info:
        getattr(k, call)("pid:000009")
    assert str(info.value) == f'Failed to {verb} pid:000009: Error("Agent pid:000009 not registered")'


def test_audit_views(k):
    a, b = k.register_agent("a"), k.register_agent("b")
    k.write_packet(a, "x", "u", "p")
    entries = k.audit_tail(100)
    assert len(entries) == 5 and [e["audit_id"] for e in entries] == [
        f"audit:{i:08}" for i in range(1, 6)]
    assert k.audit_tail(3) == entries[2:] and k.audit_tail(0) == []
    assert entries[-1]["operation"] == "MemWrite" and entries[-1]["outcome"] == "Success"
    assert set(entries[0]) == AUDIT_KEYS | {"reason", "error", "duration_us"}
    mine = k.audit_by_agent(a)
    assert all(set(e) == AUDIT_KEYS for e in mine)
    assert [e["audit_id"] for e in mine] == ["audit:00000005", "audit:00000002", "audit:00000001"]
    assert [e["audit_id"] for e in k.audit_by_agent(a, 1)] == ["audit:00000005"]
    assert all(e["agent_pid"] == b for e in k.audit_by_agent(b))



# The time an agent was last active is read with its call's audit entry,
# never after it: over a seeded mix of writes, recalls, and sessions made
# and closed by a few agents, the caller's last_active_at is never later than
# its newest entry's timestamp. A read of the clock after the entry's shows
# here only when a millisecond ends between the two readings (about once in
# 1,500 calls).
def test_last_active_is_never_later_than_the_agents_newest_entry(k):
    import random
    rng = random.Random(7)
    agents = [k.register_agent(name) for name in ("a", "b", "c")]
    written = {pid: [k.memory_write(pid, "first", "u", "p")] for pid in agents}
    sessions = {pid: [] for pid in agents}
    late = []
    for i in range(20_000):
        pid = rng.choice(agents)
        kind = rng.randrange(4)
        if kind == 0:
            written[pid].append(k.memory_write(pid, f"t{i}", "u", "p"))
        elif kind == 1:
            k.memory_recall(pid, rng.choice(written[pid]))
        elif kind == 2 or not sessions[pid]:
            sessions[pid].append(k.create_session(pid))
        else:
            k.close_session(pid, sessions[pid].pop())
        active = k.agent_detail(pid)["last_active_at"]
        [newest] = k.audit_by_agent(pid, 1)
        if active > newest["timestamp"]:
            late.append((i, newest["operation"], active - newest["timestamp"]))
    assert late == []

def test_export_document(k):
    a = k.register_agent("a")
    cid = k.memory_write(a, "x", "u", "p")
    k.memory_seal(a, cid)
    k.create_session(a, "lbl")
    text = k.kernel_export(audit_tail_limit=2)
    doc = json.loads(text, object_pairs_hook=lambda pairs: pairs)
    assert [key for key, _ in doc] == ["version", "exported_at", "stats", "agents", "sessions",
                                       "namespaces", "audit_tail"]
    flat = json.loads(text)
    assert flat["version"] == 1
    assert flat["stats"]["sealed_packets"] == 1
    assert len(flat["audit_tail"]) == 2
    assert [key for key, _ in dict(doc)["agents"][0]] == [
        "pid", "name", "status", "namespace", "total_packets", "total_tokens", "total_cost_usd",
        "memory_used_packets", "memory_quota_packets", "active_sessions", "registered_at",
        "last_active_at", "model", "role", "phase"]
    assert '"total_cost_usd": 0.0,' in text and '\n  "version": 1,' in text
    assert not text.endswith("\n")
    assert "sealed_packets" not in k.kernel_stats()


def test_health_warns_about_a_long_audit_log(k):
    for _ in range(90_000):
        k.write_packet("nobody", "", "", "")
    assert k.kernel_health()["warnings"] == []
    k.write_packet("nobody", "", "", "")
    health = k.kernel_health()
    assert health["healthy"] is False
    assert health["warnings"] == ["Audit log at 90001 entries (max 100K)"]
    assert health["total_audit_entries"] == 90_001


def test_trust_breakdown_after_activity(k):
    a = k.register_agent("a")
    k.write_packet(a, "x", "u", "p")
    trust = k.trust_breakdown()
    assert trust == {"total": 80, "memory_integrity": 20, "audit_completeness": 20,
                     "authorization_coverage": 0, "decision_provenance": 20,
                     "operational_health": 20}


def test_an_export_too_large_to_build_raises_memory_error_and_changes_nothing(limited_child):
    # The export of 20,000 writes (about 6 MB) with room for a part of it:
    # the views it is made of only read the kernel, so a failure leaves the
    # kernel usable, and the export made afterwards is the same.
    seen, same, recalled = limited_child('''
        k = Korvane("p", "m", "k")
        agent = k.register_agent("a")
        small = k.memory_write(agent, "small", "u", "p")
        for i in range(20000):
            k.memory_write(agent, "t%d" % i, "u", "p")
        before = json.loads(k.kernel_export(10**9))
        seen = []
        for extra in (1 << 20, 4 << 20):
            try:
                with address_space(extra):
                    k.kernel_export(10**9)
                seen.append("exported")
            except MemoryError:
                seen.append("MemoryError")
        after = json.loads(k.kernel_export(10**9))
        before.pop("exported_at"), after.pop("exported_at")
        print(json.dumps([seen, before == after, k.memory_recall(agent, small)]))
    ''')
    assert seen[0] == "MemoryError" and set(seen) <= {"MemoryError", "exported"}
    assert same and recalled == "small"
