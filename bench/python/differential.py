"""Old against new: random call sequences of the kernel and the knowledge
graphs, run on the module of a base commit's build and on the current tree's,
every result and error text compared byte for byte.

Usage: .venv/bin/python bench/python/differential.py [--base 7aee87b] [--seeds 20]
           [--first-seed 0] [--calls 2000] [--no-build]

Builds both sides as compare_builds.py does (the base commit in a worktree
under build/, the current tree in build/release), then for each seed runs
the same seeded sequence of calls in one process per side: agents
registered, suspended, resumed and terminated; memory_write, memory_recall,
try_read, promote, demote and seal; sessions; grants and revocations; the
audit reads, kernel_export, integrity_check and the counts and listings;
knowledge_add_entity, knowledge_add_edge, knowledge_ingest, knowledge_query,
knowledge_neighbors and rag_retrieve on the object's graph; and
knowledge_ingest_full, knowledge_retrieve, knowledge_compile and
knowledge_contradictions on the binding engine's. Arguments come from what
earlier calls returned (identifiers, agents, sessions) and from small
vocabularies, so that calls meet each other's data, with some unknown or
malformed ones for the error texts.

Each call's line holds its arguments and its result, or its exception's type
and text. The children run with the wall clock stopped (frozen_clock.c,
preloaded), so that times, the packet identifiers and audit hashes made from
them, and session identifiers (and the order they set) are the same on both
sides; only what differs between runs by construction is normalised: UUIDs
become placeholders numbered in order of first appearance, and measured
durations <elapsed>. The first differing line of each seed is printed; the
exit status is 1 when any seed differs.
"""
import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile

import compare_builds

NAMES = ["alice", "bob", "carol", "dave", "erin"]
ENTITIES = ["Alice Brown", "Bob Stone", "Acme Corp", "Paris", "Project Zeta", "ref:000042",
            "Carol", "Delta Labs", "Berlin", "Zeta", "\u0130zmir", "\u03A3\u0391\u03A3 Stra\u00DFe"]
# Keywords that meet the entities' ids lowered, ASCII and not.
KEYWORDS = ["alice", "zeta", "\u03C3\u03B1\u03C2", "\u0130ZM"]
WORDS = ["meets", "visits", "owns", "reports", "about", "the", "budget", "today", "not",
         "launch", "is", "was", "approved", "denied", "blue", "sky"]
RELATIONS = ["links", "part_of", "knows", "owns"]
TAGS = ["t", "urgent", "finance", "travel"]
PACKET_TYPES = ["input", "output", "observation", "reasoning", "bogus"]


class Sequence:
    """The calls of one seed. Pools hold what earlier calls returned; a call
    picks from them by position, so both sides pick alike."""

    def __init__(self, k, rng):
        self.k, self.rng = k, rng
        self.agents, self.cids, self.sessions = [], [], []
        self.writers = {}  # identifier -> the agent that wrote it

    def pick(self, pool, unknown):
        if not pool or self.rng.random() < 0.05:
            return unknown
        return self.rng.choice(pool)

    def agent(self):
        return self.pick(self.agents, "pid:999999")

    def cid(self):
        return self.pick(self.cids, self.rng.choice(["bafybad", "", "not a cid"]))

    def reader_and_cid(self):
        """An identifier, and most often the agent that wrote it."""
        cid = self.cid()
        if cid in self.writers and self.rng.random() < 0.7:
            return self.writers[cid], cid
        return self.agent(), cid

    def namespace(self):
        return self.rng.choice(["ns:" + n for n in NAMES] + ["ns:shared", "ns:", "bad space"])

    def text(self):
        r = self.rng
        words = [r.choice(ENTITIES) if r.random() < 0.3 else r.choice(WORDS)
                 for _ in range(r.randint(1, 12))]
        return " ".join(words)

    def entity(self):
        return self.rng.choice(ENTITIES + ["unknown-entity"])

    def some(self, choices, most=3):
        return self.rng.sample(choices, self.rng.randint(0, most))

    def next_call(self):
        r, k = self.rng, self.k
        calls = [
            (3, "register_agent", lambda: (r.choice(NAMES + ["", "x" * 70]),)),
            (12, "memory_write", lambda: (self.agent(), self.text(), "user", "pipe:p",
                                          r.choice(PACKET_TYPES),
                                          self.pick(self.sessions, None) if r.random() < 0.3 else None,
                                          self.some(ENTITIES) or None, self.some(TAGS) or None)),
            (8, "memory_recall", self.reader_and_cid),
            (2, "try_read", lambda: (self.agent(), self.cid())),
            (1, "memory_promote", lambda: (self.agent(), self.cid())),
            (1, "memory_demote", lambda: (self.agent(), self.cid())),
            (1, "memory_seal", lambda: (self.agent(), self.cid())),
            (2, "create_session", lambda: (self.agent(), r.choice([None, "label"]))),
            (1, "close_session", lambda: (self.agent(), self.pick(self.sessions, "sess-x"))),
            (2, "search_namespace", lambda: (self.namespace(), r.choice([0, 1, 5, 50]))),
            (1, "search_session", lambda: (self.pick(self.sessions, "sess-x"), r.choice([1, 50]))),
            (2, "grant_access", lambda: (self.agent(), self.namespace(), self.agent())),
            (1, "grant_read", lambda: (self.agent(), self.namespace(), self.agent())),
            (1, "revoke_access", lambda: (self.agent(), self.namespace(), self.agent())),
            (1, "suspend_agent", lambda: (self.agent(),)),
            (1, "resume_agent", lambda: (self.agent(),)),
            (0.3, "terminate_agent", lambda: (self.agent(), "done")),
            (2, "audit_tail", lambda: (r.choice([0, 1, 3, 50]),)),
            (1, "audit_by_agent", lambda: (self.agent(), r.choice([1, 5, 50]))),
            (0.5, "kernel_export", lambda: (r.choice([0, 5, 100]),)),
            (1, "integrity_check", lambda: ()),
            (1, "kernel_stats", lambda: ()),
            (0.5, "list_namespaces", lambda: ()),
            (0.5, "list_sessions", lambda: ()),
            (0.5, "list_agents", lambda: ()),
            (0.5, "agent_detail", lambda: (self.agent(),)),
            (0.5, "namespace_info", lambda: (self.namespace(),)),
            (0.5, "packet_count", lambda: ()),
            (0.5, "audit_count", lambda: ()),
            (0.5, "denied_count", lambda: ()),
            (6, "knowledge_add_entity", lambda: (self.entity(), r.choice([None, "person", "place"]),
                                                 self.some(TAGS) or None)),
            (6, "knowledge_add_edge", lambda: (self.entity(), self.entity(), r.choice(RELATIONS),
                                               r.choice([0.0, 0.5, 1.0, 2.5]))),
            (1, "knowledge_ingest", lambda: (self.namespace(),)),
            (3, "knowledge_query", lambda: (self.some(ENTITIES) or None,
                                            self.some(WORDS + KEYWORDS) or None,
                                            r.choice([1, 5, 20]))),
            (2, "knowledge_neighbors", lambda: (self.entity(),)),
            (0.5, "knowledge_entity_ids", lambda: ()),
            (0.5, "knowledge_entity_count", lambda: ()),
            (2, "rag_retrieve", lambda: (self.some(ENTITIES) or None, self.some(WORDS) or None,
                                         r.choice([16, 256, 4096]), r.choice([1, 5, 20]))),
            (1, "knowledge_ingest_full", lambda: (self.agent(), self.namespace())),
            (1, "knowledge_retrieve", lambda: (self.some(ENTITIES) or None,
                                               self.some(WORDS) or None,
                                               r.choice([16, 4096]), r.choice([1, 20]))),
            (1, "knowledge_compile", lambda: (self.agent(), self.text(),
                                              [self.cid() for _ in range(r.randint(0, 2))],
                                              self.some(ENTITIES), r.choice([0.1, 0.9, 1.5]),
                                              r.choice([0, 1, 3]))),
            (0.5, "knowledge_contradictions", lambda: (self.agent(), self.namespace())),
        ]
        weights = [c[0] for c in calls]
        _, name, make_args = r.choices(calls, weights)[0]
        args = make_args()
        try:
            result = getattr(k, name)(*args)
            outcome = {"ok": result}
            if name == "register_agent":
                self.agents.append(result)
            elif name == "memory_write":
                self.cids.append(result)
                self.writers.setdefault(result, args[0])
            elif name == "create_session":
                self.sessions.append(result)
        except Exception as e:  # noqa: BLE001 - every error text is compared
            outcome = {"error": f"{type(e).__name__}: {e}"}
        return json.dumps([name, args, outcome], default=repr, ensure_ascii=False)


class Normaliser:
    """Placeholders for what differs between runs by construction: UUIDs
    (random), numbered in order of first appearance, and measured durations."""

    PATTERN = re.compile(r"(?P<uuid>\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                         r"[0-9a-f]{12}\b)|(?P<elapsed>duration_us\\?\": ?\d+)")

    def __init__(self):
        self.uuids = {}

    def __call__(self, line):
        def replace(match):
            if match.lastgroup == "elapsed":
                return re.sub(r"\d+$", "<elapsed>", match.group())
            return "<uuid#%d>" % self.uuids.setdefault(match.group(), len(self.uuids) + 1)
        return self.PATTERN.sub(replace, line)


def frozen_clock():
    """The library that stops the wall clock in the children (frozen_clock.c),
    built once under build/."""
    source = compare_builds.ROOT / "bench" / "python" / "frozen_clock.c"
    library = compare_builds.ROOT / "build" / "frozen_clock.so"
    if not library.exists() or library.stat().st_mtime < source.stat().st_mtime:
        compare_builds.run(["cc", "-shared", "-fPIC", "-O2", "-o", library, source, "-ldl"])
    return library


def child(seed, calls, out):
    from qel_ffi import Korvane
    k = Korvane("p", "m", "k")  # no call here reaches an LLM provider
    sequence = Sequence(k, random.Random(seed))
    normalise = Normaliser()
    with open(out, "w") as f:
        for i in range(calls):
            f.write(f"{i} {normalise(sequence.next_call())}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base", default="7aee87b")
    parser.add_argument("--seeds", type=int, default=20)
    parser.add_argument("--first-seed", type=int, default=0)
    parser.add_argument("--calls", type=int, default=2000, help="calls per seed")
    parser.add_argument("--no-build", action="store_true", help="use the builds as they are")
    parser.add_argument("--child", nargs=3, metavar=("SEED", "CALLS", "OUT"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(int(args.child[0]), int(args.child[1]), args.child[2])
        return 0

    old_tree = compare_builds.base_tree(args.base)
    if args.no_build:
        builds = {"old": old_tree / "build" / "release",
                  "new": compare_builds.ROOT / "build" / "release"}
    else:
        builds = {"old": compare_builds.build(old_tree, tests=False),
                  "new": compare_builds.build(compare_builds.ROOT, tests=True)}
    clock = frozen_clock()
    differing = 0
    with tempfile.TemporaryDirectory() as directory:
        for seed in range(args.first_seed, args.first_seed + args.seeds):
            lines = {}
            for side, build_dir in builds.items():
                out = os.path.join(directory, f"{side}-{seed}.txt")
                env = dict(os.environ, PYTHONPATH=str(build_dir / "src" / "python"),
                           LD_PRELOAD=str(clock))
                subprocess.run([sys.executable, __file__, "--child", str(seed), str(args.calls), out],
                               env=env, check=True)
                with open(out, encoding="utf-8") as f:
                    lines[side] = f.read().splitlines()
            first = next((i for i, (a, b) in enumerate(zip(lines["old"], lines["new"])) if a != b),
                         None)
            if first is None and len(lines["old"]) != len(lines["new"]):
                first = min(len(lines["old"]), len(lines["new"]))
            if first is None:
                print(f"seed {seed}: {len(lines['new'])} calls, no difference")
                continue
            differing += 1
            print(f"seed {seed}: first difference at call {first}")
            for side in ("old", "new"):
                print(f"  {side}: {lines[side][first] if first < len(lines[side]) else '(none)'}")
    print(f"{args.seeds} seeds of {args.calls} calls: "
          f"{'no difference' if differing == 0 else f'{differing} seeds differ'}")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
