"""Memory and session methods: writes, recalls, searches, tiers, seals, grants, sessions."""
import base64
import re

import pytest
from multiformats import CID


UNKNOWN_CID = "bafyreigdmqpykrgxyaxtlafqpqhzrb7qy2rh75nldvfd4tucqmqqme5yje"


def test_write_returns_a_dag_cbor_sha256_identifier(k, agent):
    texts = ["hello", "", "ünïcødé ✓", "x" * 10_000]
    cids = [k.memory_write(agent, text, "u", "pipe") for text in texts]
    assert len(set(cids)) == len(cids)
    assert [k.memory_recall(agent, cid) for cid in cids] == texts
    for text in cids:
        cid = CID.decode(text)
        assert (cid.version, cid.codec.code, cid.hashfun.name) == (1, 0x71, "sha2-256")
        assert len(cid.raw_digest) == 32
        assert text.startswith("b") and text == text.lower()
        raw = base64.b32decode(text[1:].upper() + "=" * (-len(text[1:]) % 8))
        assert len(raw) == 36 and raw[:4] == bytes([0x01, 0x71, 0x12, 0x20])
        assert raw[4:] == cid.raw_digest


@pytest.mark.parametrize("packet_type, shown", [
    ("input", "Input"), ("llm_raw", "LlmRaw"), ("extraction", "Extraction"),
    ("decision", "Decision"), ("tool_call", "ToolCall"), ("tool_result", "ToolResult"),
    ("action", "Action"), ("feedback", "Feedback"), ("contradiction", "Contradiction"),
    ("state_change", "StateChange"), ("Decision", "Input"), ("", "Input"), ("other", "Input"),
])
def test_packet_type_texts(k, agent, packet_type, shown):
    k.memory_write(agent, "t", "u", "pipe", packet_type)
    assert k.search_namespace("ns:a")[0]["packet_type"] == shown


def test_packet_dict_holds_the_summary(k, agent):
    cid = k.memory_write(agent, "y" * 500, "u", "pipe", "decision", None, ["Alice", "Bob"], ("t1",))
    [packet] = k.search_namespace("ns:a")
    assert set(packet) == {"cid", "text", "packet_type", "timestamp", "entities", "tags",
                           "namespace", "session_id", "tier"}
    assert packet["cid"] == cid
    assert packet["text"] == "y" * 200 + "..."
    assert packet["entities"] == ["Alice", "Bob"] and packet["tags"] == ["t1"]
    assert packet["namespace"] == "ns:a" and packet["session_id"] is None
    assert packet["tier"] == "Hot" and packet["packet_type"] == "Decision"
    assert isinstance(packet["timestamp"], int) and packet["timestamp"] > 0
    assert k.memory_recall(agent, cid) == "y" * 500


@pytest.mark.parametrize("kwargs, error", [
    ({"entities": "ab"}, "argument 'entities': Can't extract `str` to `Vec`"),
    ({"tags": "ab"}, "argument 'tags': Can't extract `str` to `Vec`"),
    ({"tags": ["a", 1]}, "argument 'tags': 'int' object cannot be converted to 'PyString'"),
    ({"packet_type": None}, "argument 'packet_type': 'NoneType' object cannot be converted to 'PyString'"),
    ({"session_id": 3}, "argument 'session_id': 'int' object cannot be converted to 'PyString'"),
])
def test_write_argument_errors_leave_the_kernel_untouched(k, agent, kwargs, error):
    before = k.audit_count()
    with pytest.raises(TypeError) as info:
        k.memory_write(agent, "c", "u", "p", **kwargs)
    assert str(info.value) == error
    assert k.audit_count() == before and k.packet_count() == 0


def test_write_by_an_unknown_agent_raises_the_kernels_text(k):
    with pytest.raises(RuntimeError) as info:
        k.memory_write("pid:000009", "c", "u", "p")
    assert str(info.value) == "Agent pid:000009 not registered"
    assert k.packet_count() == 0


def test_recall_failures(k, agent):
    other = k.register_agent("b")
    cid = k.memory_write(agent, "secret", "u", "p")
    before = k.audit_count()
    with pytest.raises(RuntimeError):
        k.memory_recall(agent, "xyz")
    assert k.audit_count() == before  # nothing dispatched for a bad identifier
    cases = [
        (other, cid, f"DENIED: Agent {other} lacks read access to namespace ns:a"),
        ("pid:000077", cid, "DENIED: Agent pid:000077 not registered"),
        (agent, UNKNOWN_CID, f"Failed: Packet {UNKNOWN_CID} not found"),
    ]
    for pid, target, message in cases:
        with pytest.raises(RuntimeError) as info:
            k.memory_recall(pid, target)
        assert str(info.value) == message
    k.grant_read(agent, "ns:a", other)
    assert k.memory_recall(other, cid) == "secret"
    k.revoke_access(agent, "ns:a", other)
    with pytest.raises(RuntimeError, match="^DENIED: "):
        k.memory_recall(other, cid)


@pytest.mark.parametrize("namespace", ["ns:a/", "ns:a/.", "ns:a//"])
def test_grants_and_revokes_read_the_namespace_alike(k, agent, namespace):
    other = k.register_agent("b")
    cid = k.memory_write(agent, "secret", "u", "p")
    k.grant_read(agent, namespace, other)
    assert k.memory_recall(other, cid) == "secret"
    k.revoke_access(agent, namespace, other)
    with pytest.raises(RuntimeError, match="^DENIED: "):
        k.memory_recall(other, cid)
    k.grant_read(agent, "ns:a", other)
    k.revoke_access(agent, namespace, other)
    assert k.try_read(other, cid).startswith("DENIED:")


def test_grant_by_a_non_owner_raises_outcome_and_message(k, agent):
    other = k.register_agent("b")
    with pytest.raises(RuntimeError) as info:
        k.grant_read(other, "ns:a", other)
    assert str(info.value) == "Denied: Only namespace owner can grant access"


def test_searches_keep_writing_order_and_limits(k, agent):
    session = k.create_session(agent)
    cids = [k.memory_write(agent, f"t{i}", "u", "p", "input", session if i % 2 else None)
            for i in range(5)]
    before = k.audit_count()
    cases = [
        (k.search_namespace, "ns:a", {}, cids),
        (k.search_namespace, "ns:a", {"limit": 2}, cids[:2]),
        (k.search_namespace, "ns:a", {"limit": 0}, []),
        (k.search_namespace, "ns:a", {"limit": 99}, cids),
        (k.search_namespace, "ns:a/", {}, []),
        (k.search_namespace, "ns:nobody", {}, []),
        (k.search_session, session, {}, [cids[1], cids[3]]),
        (k.search_session, session, {"limit": 1}, [cids[1]]),
        (k.search_session, "session:0", {}, []),
    ]
    for search, key, kwargs, expected in cases:
        assert [p["cid"] for p in search(key, **kwargs)] == expected
    assert k.search_session(session)[0]["session_id"] == session
    assert k.audit_count() == before
    with pytest.raises(OverflowError):
        k.search_namespace("ns:a", -1)


def test_tiers_and_seals_raise_the_outcome_name_alone(k, agent):
    cid = k.memory_write(agent, "t", "u", "p")
    assert k.memory_demote(agent, cid) is None
    assert k.search_namespace("ns:a")[0]["tier"] == "Cold"
    assert k.memory_promote(agent, cid) is None
    assert k.search_namespace("ns:a")[0]["tier"] == "Hot"
    assert k.memory_seal(agent, cid) is None
    for call, target, message in [(k.memory_promote, cid, "Denied"),
                                  (k.memory_demote, cid, "Denied"),
                                  (k.memory_promote, UNKNOWN_CID, "Failed")]:
        with pytest.raises(RuntimeError) as info:
            call(agent, target)
        assert str(info.value) == message
    for call in (k.memory_promote, k.memory_demote, k.memory_seal):
        with pytest.raises(RuntimeError):
            call(agent, "not-a-cid")



# A packet whose tier was changed, sealed or not, then written again in the
# same millisecond (the same CID): it keeps its tier and its seal, and the
# write is answered, logged and counted as any identical write is. The clock
# runs, so the steps are made again, with a new packet, until both writes
# fall in one millisecond.
@pytest.mark.parametrize("steps, tier", [
    (["memory_demote"], "Cold"),
    (["memory_demote", "memory_promote"], "Hot"),
    (["memory_demote", "memory_seal"], "Cold"),
    (["memory_promote", "memory_seal"], "Hot"),
])
def test_an_identical_write_keeps_the_tier_and_the_seal(k, agent, steps, tier):
    sealed = "memory_seal" in steps
    for attempt in range(100):
        text = f"{steps} {attempt}"
        cid = k.memory_write(agent, text, "u", "p")
        for step in steps:
            getattr(k, step)(agent, cid)
        counts = (k.packet_count(), k.namespace_packet_count("ns:a"), k.audit_count(),
                  k.agent_detail(agent)["memory_used_packets"])
        writes = k.agent_detail(agent)["total_packets"]
        if k.memory_write(agent, text, "u", "p") == cid:
            break
    else:
        pytest.fail("no two writes fell in one millisecond in 100 attempts")
    [entry] = k.audit_tail(1)
    assert (entry["operation"], entry["target"], entry["outcome"]) == ("MemWrite", cid, "Success")
    assert (k.packet_count(), k.namespace_packet_count("ns:a"), k.audit_count() - 1,
            k.agent_detail(agent)["memory_used_packets"]) == counts
    assert k.agent_detail(agent)["total_packets"] == writes + 1
    [packet] = [p for p in k.search_namespace("ns:a", 1000) if p["cid"] == cid]
    assert packet["tier"] == tier
    if sealed:
        for call in (k.memory_promote, k.memory_demote):
            with pytest.raises(RuntimeError) as info:
                call(agent, cid)
            assert str(info.value) == "Denied"
    assert k.integrity_check() == (True, 0)

def test_sessions(k, agent):
    ids = [k.create_session(agent, label=None if i else "first") for i in range(10)]
    assert all(re.fullmatch(r"session:\d+", i) for i in ids)
    assert len(set(ids)) == len(ids)  # distinct even within one millisecond
    sessions = {s["session_id"]: s for s in k.list_sessions()}
    assert sessions[ids[0]]["label"] == "first"
    assert k.close_session(agent, ids[0]) is None
    with pytest.raises(RuntimeError) as info:
        k.close_session(agent, ids[0])
    assert str(info.value).startswith("Skipped: ")
    with pytest.raises(RuntimeError) as info:
        k.close_session(agent, "session:1")
    assert str(info.value) == "Failed: Session session:1 not found"
    with pytest.raises(RuntimeError) as info:
        k.create_session("pid:000009")
    assert str(info.value) == "Denied: Agent pid:000009 not registered"


def test_terminate_closes_sessions_that_its_agent_still_counts(k, agent):
    ids = {k.create_session(agent), k.create_session(agent)}
    k.terminate_agent(agent)
    assert {s["session_id"] for s in k.list_sessions() if not s["is_active"]} == ids
    assert k.agent_detail(agent)["active_sessions"] == 2
    assert k.integrity_check() == (True, 0)


@pytest.mark.parametrize("method", ["memory_write", "write_packet"])
def test_a_text_too_large_to_store_raises_memory_error_and_changes_nothing(limited_child, method):
    # Room for a quarter of the text and for one, two and three copies of
    # it: the failure strikes while the packet, then its identifier and its
    # stored form are built, with the kernel locked. A write either fails,
    # leaving the kernel as it was and usable, or stores the packet whole.
    seen, writes, after = limited_child('''
        k = Korvane("p", "m", "k")
        agent = k.register_agent("a")
        small = k.memory_write(agent, "small", "u", "p")
        size = 256 << 20
        text = "x" * size
        seen = []
        for extra in (size // 4, size * 5 // 4, size * 9 // 4, size * 3):
            try:
                with address_space(extra):
                    getattr(k, "METHOD")(agent, text, "u", "p")
                seen.append("stored")
            except MemoryError:
                seen.append("MemoryError")
            assert k.memory_recall(agent, small) == "small"
            assert k.namespace_packet_count("ns:a") == 1 + seen.count("stored")
        writes = [e["outcome"] for e in k.audit_tail(1000) if e["operation"] == "MemWrite"]
        after = k.memory_write(agent, "after", "u", "p")
        print(json.dumps([seen, writes, k.memory_recall(agent, after)]))
    '''.replace("METHOD", method))
    assert seen[0] == "MemoryError" and set(seen) <= {"MemoryError", "stored"}
    assert writes == ["Success"] * (1 + seen.count("stored"))
    assert after == "after"


def test_a_packet_too_large_to_recall_raises_memory_error_and_stays_stored(limited_child):
    # The caller's copy of a 256 MiB packet, with room for a part of it and
    # for one copy: a recall either fails, leaving the kernel usable and
    # the packet stored, or returns the whole text.
    seen, whole, recalled = limited_child('''
        k = Korvane("p", "m", "k")
        agent = k.register_agent("a")
        small = k.memory_write(agent, "small", "u", "p")
        size = 256 << 20
        big = k.memory_write(agent, "x" * size, "u", "p")
        seen = []
        for extra in (size // 4, size * 5 // 4):
            try:
                with address_space(extra):
                    text = k.memory_recall(agent, big)
                seen.append("recalled" if len(text) == size else "cut")
                del text
            except MemoryError:
                seen.append("MemoryError")
        whole = len(k.memory_recall(agent, big)) == size
        print(json.dumps([seen, whole, k.memory_recall(agent, small)]))
    ''')
    assert seen[0] == "MemoryError" and set(seen) <= {"MemoryError", "recalled"}
    assert whole and recalled == "small"
