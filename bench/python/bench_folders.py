"""Costs of Korvane's folders and governance checks at size, each against a
figure measured in the same run.

Prints, in one run:
  - resident bytes per one-key folder with 100,000 folders against a dict of
    one-key dicts, and per key in a folder of --large keys against a dict of
    the same texts, each measured in a child interpreter of its own;
  - folder_get per call at 1k and at --large keys (values {"n": i, "s": "abc"}
    as json.dumps writes them), against dict.get of the stored text and, when
    sortedcontainers is installed, SortedDict.get;
  - folder_put overwriting an entry at 1k and at --large keys, against a dict
    store that validates the text with json.loads before it keeps it, and its
    own cost at --large over its cost at 1k;
  - folder_keys over a whole folder of 1k, 100k and --large keys against
    list(SortedDict.keys()), and a 100-key prefix listing at 1k and --large;
  - engine_stats with 1k and 100k folders;
  - authorize_tool and verify_capability when the agent holds 1k and 100k
    tokens, none of them covering the call: the cost per token at 100k over
    the cost per token at 1k;
  - evaluate_policy over 1k, 100k and --large one-rule policies of which none
    matches;
  - evaluate_policy when the first rule matches, against a plain Python loop
    over the same rules that returns the same dict; on an empty engine,
    against verify_capability of an unknown id;
  - delegate_capability from a token of 20k and 100k actions removing every
    other one, against the list comprehension over a set of the removals
    that a user would write and against list() of the actions.
Every loop calls a bound method over argument lists made before it is
timed, so the figures hold the call. The goals are printed, never asserted.

Usage: python bench/python/bench_folders.py [--large N] [--rounds N]
"""
import argparse
import functools
import gc
import json
import random
import subprocess
import sys
import time

from qel_ffi import Korvane

try:
    from sortedcontainers import SortedDict
except ImportError:  # a bench-only package (scripts/requirements-bench.txt)
    SortedDict = None


def fresh():
    """A Korvane object that makes no LLM call (none of the methods here do)."""
    return Korvane("p", "m", "k")


def best(run, n, rounds):
    """The lowest time per item of `rounds` runs of run() over n items."""
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append((time.perf_counter() - start) / n)
    return min(times)


def repeated(call, calls, rounds):
    """The lowest time per call of `rounds` runs of `calls` calls of call()."""
    return best(lambda: [call() for _ in range(calls)], calls, rounds)


def ns_text(seconds):
    if seconds >= 1e-3:
        return f"{seconds * 1e3:8.2f} ms"
    if seconds >= 1e-6:
        return f"{seconds * 1e6:8.2f} us"
    return f"{seconds * 1e9:8.1f} ns"


def line(label, seconds, peer=None, peer_label=""):
    text = f"  {label:<52} {ns_text(seconds)}"
    if peer is not None:
        text += f"   {peer_label} {ns_text(peer)}   ratio {seconds / peer:6.2f}x"
    print(text)


def goal(label, value, target, met):
    print(f"GOAL {label:<60} {value:8.2f}  (goal {target})  {'met' if met else 'NOT met'}")


def key_of(i):
    return f"key:{i:07d}"


def value_of(i):
    return json.dumps({"n": i, "s": "abc"})


def folder_costs(sizes, rounds, reads):
    results = {}
    for size in sizes:
        k = fresh()
        ns = "agent:pid:000001/notes"
        put = k.folder_put
        texts = {}
        for i in range(size):
            text = value_of(i)
            put(ns, key_of(i), text)
            texts[key_of(i)] = text
        stored = {key: k.folder_get(ns, key) for key in texts}
        rng = random.Random(size)
        sample = [key_of(rng.randrange(size)) for _ in range(reads)]
        put_args = [(key, texts[key]) for key in sample]

        get = k.folder_get
        plain = dict(stored)
        dget = plain.get

        def qel_get():
            for key in sample:
                get(ns, key)

        def dict_get():
            for key in sample:
                dget(key)

        def qel_put():
            for key, text in put_args:
                put(ns, key, text)

        loads = json.loads
        validated = dict(texts)

        def dict_put():
            for key, text in put_args:
                loads(text)
                validated[key] = text

        r = {"get": best(qel_get, reads, rounds), "dict_get": best(dict_get, reads, rounds),
             "put": best(qel_put, reads, rounds), "dict_put": best(dict_put, reads, rounds)}
        if SortedDict is not None:
            sorted_store = SortedDict(stored)
            sget = sorted_store.get

            def sorted_get():
                for key in sample:
                    sget(key)

            r["sorted_get"] = best(sorted_get, reads, rounds)
        list_rounds = max(1, min(rounds, 2_000_000 // size))
        keys = k.folder_keys
        r["keys"] = best(lambda: [keys(ns) for _ in range(list_rounds)], list_rounds, rounds)
        if SortedDict is not None:
            r["sorted_keys"] = best(lambda: [list(sorted_store.keys()) for _ in range(list_rounds)],
                                    list_rounds, rounds)
        prefixes = [key_of(rng.randrange(size) // 100 * 100)[:-2] for _ in range(200)]
        r["prefix"] = best(lambda: [keys(ns, p) for p in prefixes], len(prefixes), rounds)
        results[size] = r
        del k, plain, validated, stored
    return results


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


def resident_cost(what, n):
    """Resident bytes per item that `what` adds, measured in this process
    (run as a child of its own, so that no earlier phase's freed memory is
    reused). Every name and text is made inside the loop, so the dicts hold
    text objects of their own, as the folders hold their own copies."""
    k = fresh()
    gc.collect()
    before = resident_bytes()
    if what == "one_key_folders":
        put = k.folder_put
        for i in range(n):
            put(f"ns:{i:06d}", "k", "1")
    elif what == "one_key_dicts":
        store = {}
        for i in range(n):
            store[f"ns:{i:06d}"] = {"k": 1}
    elif what == "large_folder":
        put = k.folder_put
        for i in range(n):
            put("big", key_of(i), value_of(i))
    elif what == "large_dict":
        store = {}
        for i in range(n):
            store[key_of(i)] = value_of(i)
    gc.collect()
    return (resident_bytes() - before) / n


def resident_costs(large):
    def child(what, n):
        out = subprocess.run([sys.executable, __file__, "--resident", what, str(n)],
                             check=True, capture_output=True, text=True)
        return float(out.stdout)

    return {"folders": child("one_key_folders", 100_000),
            "dicts": child("one_key_dicts", 100_000),
            "large_folder": child("large_folder", large),
            "large_dict": child("large_dict", large)}


def stats_costs(counts, rounds):
    results = {}
    for count in counts:
        k = fresh()
        for i in range(count):
            k.folder_put(f"ns:{i:06d}", "k", "1")
        results[count] = repeated(k.engine_stats, 100, rounds)
    return results


def token_costs(counts, rounds):
    results = {}
    for count in counts:
        k = fresh()
        ids = [k.issue_capability("root", "pid:000001", [f"tool{i}.*"], ["res:*"])["token_id"]
               for i in range(count)]
        calls = max(20, 200_000 // count)
        authorize = functools.partial(k.authorize_tool, "pid:000001", "run.x", "res:1")
        verify = functools.partial(k.verify_capability, ids[-1])
        results[count] = {"authorize": repeated(authorize, calls, rounds),
                          "verify": repeated(verify, calls, rounds)}
    return results


def policy_costs(counts, rounds):
    results = {}
    for count in counts:
        k = fresh()
        for i in range(count):
            k.add_policy(f"p{i}", f"P{i}", [{"effect": "deny", "action_pattern": f"tool{i}.*"}])
        evaluate = functools.partial(k.evaluate_policy, "run.x", "res:1")
        results[count] = repeated(evaluate, max(5, 200_000 // count), rounds)
    return results


def first_match_costs(rounds):
    rules = [{"effect": "allow", "action_pattern": "tool.*", "resource_pattern": None,
              "roles": [], "priority": 10},
             {"effect": "deny", "action_pattern": "*.delete", "resource_pattern": "ehr:*",
              "roles": [], "priority": 5}]
    k = fresh()
    k.add_policy("p", "Tools", rules)
    ordered = sorted(rules, key=lambda r: -r["priority"])

    def match(pattern, text):
        if pattern == "*" or pattern == text:
            return True
        if not pattern:
            return False
        if pattern.endswith("*"):
            return text.startswith(pattern[:-1])
        if pattern.startswith("*"):
            return text.endswith(pattern[1:])
        return False

    def python_evaluate(action, resource, role=None):
        for rule in ordered:
            if not match(rule["action_pattern"], action):
                continue
            if rule["resource_pattern"] is not None and not match(rule["resource_pattern"],
                                                                  resource):
                continue
            if rule["roles"] and role not in rule["roles"]:
                continue
            effect = rule["effect"]
            return {"allowed": effect == "allow", "effect": effect,
                    "reason": f"{effect} by 'Tools'", "matched_rule": rule["action_pattern"],
                    "requires_approval": effect == "require_approval"}
        return {"allowed": True, "effect": "allow", "reason": "default", "matched_rule": None,
                "requires_approval": False}

    assert python_evaluate("tool.run", "res") == k.evaluate_policy("tool.run", "res")
    calls = 100_000
    empty = fresh()
    return {
        "qel": repeated(functools.partial(k.evaluate_policy, "tool.run", "res"), calls, rounds),
        "python": repeated(functools.partial(python_evaluate, "tool.run", "res"), calls, rounds),
        "empty": repeated(functools.partial(empty.evaluate_policy, "tool.run", "res"), calls,
                          rounds),
        "verify": repeated(functools.partial(empty.verify_capability, "no-such-id"), calls,
                           rounds),
    }


def delegation_costs(counts, rounds):
    results = {}
    for count in counts:
        k = fresh()
        actions = [f"ehr.read_field_{i}" for i in range(count)]
        removed = actions[::2]
        parent = k.issue_capability("root", "pid:000001", actions, ["*"])["token_id"]
        delegate = functools.partial(k.delegate_capability, parent, "pid:000002", removed)

        def python_filter():
            gone = set(removed)
            return [action for action in actions if action not in gone]

        assert delegate()["actions"] == python_filter()
        results[count] = {"qel": best(delegate, 1, rounds),
                          "python": best(python_filter, 1, rounds),
                          "copy": best(functools.partial(list, actions), 1, rounds)}
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--large", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--resident", nargs=2, metavar=("WHAT", "N"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.resident:
        print(resident_cost(args.resident[0], int(args.resident[1])))
        return
    large, rounds = args.large, args.rounds
    if SortedDict is None:
        print("sortedcontainers is not installed: the SortedDict figures are left out "
              "(it is in scripts/requirements-bench.txt)")

    resident = resident_costs(large)
    print("Resident bytes")
    print(f"  {'per one-key folder, 100,000 folders':<52} {resident['folders']:8.0f} B"
          f"   dict of one-key dicts {resident['dicts']:6.0f} B"
          f"   ratio {resident['folders'] / resident['dicts']:6.2f}x")
    print(f"  {f'per key, one folder of {large:,} keys':<52} {resident['large_folder']:8.1f} B"
          f"   dict of texts {resident['large_dict']:6.1f} B")

    sizes = sorted({1000, 100_000, large})
    print(f"Folders (values {value_of(7)!r}), {rounds} rounds, best per call")
    folders = folder_costs(sizes, rounds, reads=200_000)
    for size in sizes:
        r = folders[size]
        print(f" {size:,} keys")
        line("folder_get", r["get"], r["dict_get"], "dict.get")
        if "sorted_get" in r:
            line("  SortedDict.get", r["sorted_get"])
        line("folder_put (overwrite)", r["put"], r["dict_put"], "dict+json.loads")
        line("folder_keys (whole folder)", r["keys"], r.get("sorted_keys"),
             "SortedDict" if "sorted_keys" in r else "")
        line("folder_keys (100-key prefix)", r["prefix"])

    counts = sorted({1000, 100_000})
    stats = stats_costs(counts, rounds)
    print("engine_stats")
    for count in counts:
        line(f"{count:,} folders", stats[count])

    tokens = token_costs([1000, 100_000], rounds)
    print("Tokens held by the agent, none covering the call")
    for count in (1000, 100_000):
        line(f"authorize_tool, {count:,} tokens", tokens[count]["authorize"])
        line(f"verify_capability, {count:,} tokens", tokens[count]["verify"])

    policy_counts = sorted({1000, 100_000, large})
    policies = policy_costs(policy_counts, rounds)
    print("evaluate_policy over one-rule policies, none matching")
    for count in policy_counts:
        line(f"{count:,} policies", policies[count])

    first = first_match_costs(rounds)
    print("evaluate_policy, first rule matches")
    line("evaluate_policy", first["qel"], first["python"], "Python loop")
    line("evaluate_policy, empty engine", first["empty"], first["verify"], "verify_capability")

    delegations = delegation_costs([20_000, 100_000], rounds)
    print("delegate_capability removing every other action")
    for count in (20_000, 100_000):
        r = delegations[count]
        line(f"{count // 2:,} of {count:,} actions", r["qel"], r["python"], "set filter")
        line("  list() of the actions", r["copy"])

    print()
    ratio = resident["folders"] / resident["dicts"]
    goal("resident bytes per one-key folder / dict of one-key dicts", ratio, "<= 1.5",
         ratio <= 1.5)
    small = folders[1000]
    big = folders[large]
    for size, r in ((1000, small), (large, big)):
        ratio = r["get"] / r["dict_get"]
        goal(f"folder_get / dict.get at {size:,}", ratio, "<= 1.5", ratio <= 1.5)
    for size, r in ((1000, small), (large, big)):
        ratio = r["put"] / r["dict_put"]
        goal(f"folder_put / dict+json.loads at {size:,}", ratio, "<= 1.0", ratio <= 1.0)
    ratio = big["put"] / small["put"]
    goal(f"folder_put at {large:,} / at 1,000", ratio, "<= 1.2", ratio <= 1.2)
    if SortedDict is not None:
        for size in sizes:
            r = folders[size]
            ratio = r["keys"] / r["sorted_keys"]
            goal(f"folder_keys / list(SortedDict.keys()) at {size:,}", ratio, "<= 1.5",
                 ratio <= 1.5)
    ratio = big["prefix"] / small["prefix"]
    goal(f"folder_keys 100-key prefix at {large:,} / at 1,000", ratio, "<= 2 (log n + hits)",
         ratio <= 2.0)
    ratio = stats[100_000] / stats[1000]
    goal("engine_stats at 100k folders / at 1k", ratio, "<= 1.5 (O(1))", ratio <= 1.5)
    for what in ("authorize", "verify"):
        per_token = (tokens[100_000][what] / 100_000) / (tokens[1000][what] / 1000)
        name = "authorize_tool" if what == "authorize" else "verify_capability"
        goal(f"{name} per token, 100k / 1k tokens", per_token, "<= 1.3", per_token <= 1.3)
    ratio = policies[100_000] / policies[1000]
    goal("evaluate_policy 100k / 1k one-rule policies", ratio, "<= 110", ratio <= 110)
    if large != 100_000:
        ratio = policies[large] / policies[100_000]
        goal(f"evaluate_policy {large:,} / 100k one-rule policies", ratio, "<= 11", ratio <= 11)
    ratio = first["qel"] / first["python"]
    goal("evaluate_policy first match / Python loop", ratio, "<= 1.0", ratio <= 1.0)
    half = delegations[100_000]["qel"]
    goal("delegate_capability 50k of 100k actions, ms", half * 1e3, "< 50", half < 0.05)
    ratio = half / delegations[20_000]["qel"]
    goal("delegate_capability 50k of 100k / 10k of 20k", ratio, "<= 8 (linear: 5)", ratio <= 8)


if __name__ == "__main__":
    main()
