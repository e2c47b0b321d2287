"""Removing one item of many, in every order: sessions closed, policies removed
and grants revoked leave exactly the others in force, in their order."""
import random

import pytest

from qel_ffi import Korvane

ORDERS = {
    "opening": lambda n: list(range(n)),
    "reverse": lambda n: list(range(n))[::-1],
    "odd then even": lambda n: list(range(1, n, 2)) + list(range(0, n, 2)),
    "shuffled": lambda n: random.Random(7).sample(range(n), n),
}


@pytest.fixture
def k():
    return Korvane("p", "m", "k")


@pytest.mark.parametrize("order", ORDERS)
def test_closing_sessions_in_any_order_keeps_the_others_open(k, order):
    owner = k.register_agent("owner")
    other = k.register_agent("other")
    sessions = [k.create_session(owner) for _ in range(40)]
    open_ = set(sessions)
    closer = iter([owner, other] * 40)
    for position in ORDERS[order](len(sessions)):
        caller = next(closer)
        k.close_session(caller, sessions[position])
        open_.discard(sessions[position])
        # A session closed by another agent stays counted by its opener.
        listed = {s["session_id"] for s in k.list_sessions() if s["is_active"]}
        assert listed == open_
    with pytest.raises(RuntimeError, match="Session already closed"):
        k.close_session(owner, sessions[0])
    assert not any(s["is_active"] for s in k.list_sessions())
    # The owner closed every other session itself, so those left the count;
    # the other agent's closes did not.
    assert k.agent_detail(owner)["active_sessions"] == 20
    assert k.agent_detail(other)["active_sessions"] == 0
    # Sessions opened after the closes are counted from there on.
    k.close_session(owner, k.create_session(owner))
    k.create_session(owner)
    assert k.agent_detail(owner)["active_sessions"] == 21


@pytest.mark.parametrize("order", ORDERS)
def test_removing_policies_in_any_order_leaves_the_next_in_line_deciding(k, order):
    # Policy i denies "act.x" by name "P{i}"; ids repeat in pairs, so one
    # removal takes two policies.
    ids = [f"id-{i // 2}" for i in range(30)]
    for i, policy_id in enumerate(ids):
        effect = ["deny", "require_approval", "allow"][i % 3]
        k.add_policy(policy_id, f"P{i}", [{"action_pattern": "act.*", "effect": effect,
                                            "priority": i % 4}])
    held = list(range(30))
    for position in ORDERS[order](15):
        k.remove_policy(f"id-{position}")
        k.remove_policy(f"id-{position}")  # removed already: nothing changes
        held = [i for i in held if i // 2 != position]
        assert k.policy_count() == len(held)
        decision = k.evaluate_policy("act.x", "r")
        if held:
            assert decision["reason"].endswith(f"by 'P{held[0]}'")
        else:
            assert decision["reason"] == Korvane("p", "m", "k").evaluate_policy("act.x", "r")[
                "reason"]
    # Policies added after the removals are tried after those still held.
    k.add_policy("id-0", "late", [{"action_pattern": "act.*", "effect": "deny"}])
    assert k.evaluate_policy("act.x", "r")["reason"] == "deny by 'late'"


@pytest.mark.parametrize("revoked", [0, 7, 19])
def test_revoking_one_grant_among_many_takes_only_that_one(k, revoked):
    grantee = k.register_agent("grantee")
    owners = [k.register_agent(f"owner-{i}") for i in range(20)]
    cids = [k.memory_write(o, f"text {i}", "u", "p") for i, o in enumerate(owners)]
    for i, owner in enumerate(owners):
        assert k.grant_access(owner, f"ns:owner-{i}", grantee) == "Success"
    k.revoke_access(owners[revoked], f"ns:owner-{revoked}", grantee)
    for i, cid in enumerate(cids):
        answer = k.try_read(grantee, cid)
        assert answer.startswith("DENIED") == (i == revoked), (i, answer)
    # Granted again, it reads again.
    k.grant_access(owners[revoked], f"ns:owner-{revoked}", grantee)
    assert k.try_read(grantee, cids[revoked]) == f"text {revoked}"
