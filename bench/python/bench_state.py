"""Costs of calls that change or look up one item, at two sizes ten times
apart of the state they do not touch, each against the other in the same run.

Prints, in one run, per call at --small and --large (10,000 and 100,000):
  - close_session, the caller holding that many open sessions;
  - remove_policy, the engine holding that many one-rule policies;
  - namespace_info of a namespace one agent lives in, that many agents
    registered elsewhere;
  - revoke_access of one grant by its grantee, which holds that many;
each the best time per call of --rounds rounds of --calls calls, with the
ratio of the large size over the small one (goal <= 1.5). The kernel's audit
log is filled to its cap of 100,000 entries (with refused grants of an agent
of its own) before the kernel calls are timed at either size: past the cap
each entry moves the oldest to the archive, a cost of its own that would
otherwise fall on the large size only. Then closing 20,000
sessions in the order they were opened against closing 1,000 (goal <= 20x).
The goals are printed, never asserted.

Usage: python bench/python/bench_state.py [--small N] [--large N] [--rounds N] [--calls N]
"""
import argparse
import gc
import time

from qel_ffi import Korvane


def fresh():
    """A Korvane object that makes no LLM call (none of the methods here do)."""
    return Korvane("p", "m", "k")


def timed(calls):
    """Seconds per call of the prepared zero-argument callables."""
    gc.disable()
    try:
        start = time.perf_counter()
        for call in calls:
            call()
        return (time.perf_counter() - start) / len(calls)
    finally:
        gc.enable()


AUDIT_CAP = 100_000


def fill_audit_log(k):
    """Brings the audit log to its cap with refused grants of an agent of its own."""
    pid = k.register_agent("log-filler")
    for _ in range(AUDIT_CAP - k.kernel_stats()["total_audit_entries"]):
        k.grant_access(pid, "ns:nobody", pid)


def close_session_cost(size, rounds, calls):
    """close_session of sessions spread over the caller's open ones."""
    k = fresh()
    pid = k.register_agent("owner")
    sessions = [k.create_session(pid) for _ in range(size + rounds * calls)]
    step = len(sessions) // (rounds * calls)
    victims = sessions[::step][: rounds * calls]
    fill_audit_log(k)
    best = float("inf")
    for r in range(rounds):
        batch = victims[r * calls:(r + 1) * calls]
        best = min(best, timed([lambda s=s: k.close_session(pid, s) for s in batch]))
    return best


def remove_policy_cost(size, rounds, calls):
    """remove_policy of policies added after `size` others."""
    k = fresh()
    rule = [{"action_pattern": "never.*", "effect": "deny", "priority": 1}]
    for i in range(size):
        k.add_policy(f"held-{i}", "held", rule)
    best = float("inf")
    for r in range(rounds):
        ids = [f"gone-{r}-{i}" for i in range(calls)]
        for policy_id in ids:
            k.add_policy(policy_id, "gone", rule)
        best = min(best, timed([lambda p=p: k.remove_policy(p) for p in ids]))
    return best


def namespace_info_cost(size, rounds, calls):
    """namespace_info of a namespace one agent lives in, `size` agents elsewhere."""
    k = fresh()
    for i in range(size):
        k.register_agent(f"other-{i}")
    k.register_agent("target")
    fill_audit_log(k)
    call = lambda: k.namespace_info("ns:target")
    return min(timed([call] * calls) for _ in range(rounds))


def revoke_access_cost(size, rounds, calls):
    """revoke_access of one grant by the grantee, which holds `size` grants: the
    caller stays the same agent, as for close_session."""
    k = fresh()
    grantee = k.register_agent("grantee")
    owners = [(k.register_agent(f"owner-{i}"), f"ns:owner-{i}") for i in range(size)]
    for owner, ns in owners:
        k.grant_access(owner, ns, grantee)
    step = size // calls
    picked = owners[::step][:calls]
    fill_audit_log(k)
    best = float("inf")
    for _ in range(rounds):
        best = min(best, timed([lambda n=n: k.revoke_access(grantee, n, grantee)
                                for _, n in picked]))
        for owner, ns in picked:
            k.grant_access(owner, ns, grantee)
    return best


def close_in_opening_order(count, rounds):
    """Seconds to close `count` sessions of one agent in the order they were
    opened, the best of `rounds` kernels."""
    best = float("inf")
    for _ in range(rounds):
        k = fresh()
        pid = k.register_agent("owner")
        sessions = [k.create_session(pid) for _ in range(count)]
        best = min(best, timed([lambda s=s: k.close_session(pid, s) for s in sessions]) * count)
    return best


def us(seconds):
    return f"{seconds * 1e6:9.2f} us"


def goal(label, value, target, met):
    print(f"GOAL {label:<60} {value:8.2f}  (goal {target})  {'met' if met else 'NOT met'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--small", type=int, default=10_000)
    parser.add_argument("--large", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls", type=int, default=500)
    args = parser.parse_args()
    small, large = args.small, args.large

    calls = [("close_session", "open sessions of the caller", close_session_cost),
             ("remove_policy", "policies held", remove_policy_cost),
             ("namespace_info", "agents registered elsewhere", namespace_info_cost),
             ("revoke_access", "grants of the grantee", revoke_access_cost)]
    print(f"Per call, best of {args.rounds} rounds of {args.calls} calls")
    ratios = []
    for name, state, cost in calls:
        at_small = cost(small, args.rounds, args.calls)
        at_large = cost(large, args.rounds, args.calls)
        print(f"  {name} at {small:,} {state:<28} {us(at_small)}")
        print(f"  {name} at {large:,} {state:<28} {us(at_large)}")
        ratios.append((name, at_large / at_small))
    for name, ratio in ratios:
        goal(f"{name} at {large:,} / at {small:,}", ratio, "<= 1.5", ratio <= 1.5)

    few = close_in_opening_order(1_000, args.rounds)
    many = close_in_opening_order(20_000, args.rounds)
    print(f"Closing sessions in the order they were opened, best of {args.rounds} kernels")
    print(f"  1,000 sessions  {few * 1e3:10.2f} ms")
    print(f"  20,000 sessions {many * 1e3:10.2f} ms")
    goal("closing 20,000 sessions in opening order / 1,000", many / few, "<= 20",
         many / few <= 20)


if __name__ == "__main__":
    main()
