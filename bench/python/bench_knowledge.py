"""Throughput of the knowledge graph and the cognitive cycle, against floors.

Prints, in one run:
  - knowledge_add_entity calls per second, and the same adds on a pure-Python
    graph of dicts and sets (entities with type, tags, mention count and
    times, plus a tag index); goal: faster than the pure-Python graph;
  - knowledge_query with one keyword that matches 1% of 100,000 entity ids,
    against a pure-Python `kw in id.lower()` loop over the same ids; goal:
    at least 5x faster;
  - one cognitive_cycle against its floor on the same object: three
    memory_write calls and two judgment() calls; goal: within 2x.
The goals are printed, never asserted.

Usage: python bench/python/bench_knowledge.py [--entities N] [--cycles N]
"""
import argparse
import time

from qel_ffi import Korvane


class PyGraph:
    """The same upsert as knowledge_add_entity, in plain Python."""

    def __init__(self):
        self.entities = {}
        self.tag_index = {}

    def add_entity(self, entity_id, entity_type=None, tags=None):
        now = int(time.time() * 1000)
        entity = self.entities.get(entity_id)
        if entity is None:
            entity = {"type": entity_type, "tags": [], "tag_set": set(), "mentions": 1,
                      "first_seen": now, "last_seen": now, "epochs": [0]}
            self.entities[entity_id] = entity
        else:
            entity["mentions"] += 1
            entity["last_seen"] = max(entity["last_seen"], now)
            if entity_type is not None:
                entity["type"] = entity_type
        for tag in tags or ():
            if tag not in entity["tag_set"]:
                entity["tag_set"].add(tag)
                entity["tags"].append(tag)
                self.tag_index.setdefault(tag, set()).add(entity_id)


def rate(count, seconds):
    return count / seconds if seconds > 0 else float("inf")


def ids(count):
    # Every hundredth id holds the keyword.
    return [f"needle-{i:06d}" if i % 100 == 0 else f"entity-{i:06d}" for i in range(count)]


def bench_add_entity(count):
    names = ids(count)
    k = Korvane("p", "m", "k")
    start = time.perf_counter()
    for name in names:
        k.knowledge_add_entity(name, "thing", ["t"])
    native = time.perf_counter() - start
    graph = PyGraph()
    start = time.perf_counter()
    for name in names:
        graph.add_entity(name, "thing", ["t"])
    python = time.perf_counter() - start
    print(f"knowledge_add_entity: {rate(count, native):,.0f}/s; pure-Python graph "
          f"{rate(count, python):,.0f}/s; speed-up {python / native:.2f}x (goal: > 1x)")
    return k, names


def bench_query(k, names, rounds=7):
    """Best of `rounds` timed calls on each side, so that a busy machine
    slows neither figure more than the other."""
    expected = len([n for n in names if "needle" in n])
    native = python = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        hits = k.knowledge_query(keywords=["needle"], limit=len(names))
        native = min(native, time.perf_counter() - start)
        assert len(hits) == expected
        start = time.perf_counter()
        found = [n for n in names if "needle" in n.lower()]
        python = min(python, time.perf_counter() - start)
        assert len(found) == expected
    print(f"knowledge_query (1 keyword, {expected:,} of {len(names):,} ids): "
          f"{native * 1e3:.2f} ms; Python loop {python * 1e3:.2f} ms; "
          f"speed-up {python / native:.2f}x (goal: >= 5x)")


def bench_cycle(cycles):
    k = Korvane("p", "m", "k")
    agent = k.register_agent("bench")
    text = "Meet Alice Brown today about ref:000042"
    cycle_time = floor_time = 0.0
    # Alternate so both see a kernel of the same size.
    for _ in range(cycles):
        start = time.perf_counter()
        k.cognitive_cycle(agent, text, "u", "pipe")
        cycle_time += time.perf_counter() - start
        start = time.perf_counter()
        for _ in range(3):
            k.memory_write(agent, text, "u", "pipe")
        k.judgment()
        k.judgment()
        floor_time += time.perf_counter() - start
    print(f"cognitive_cycle: {cycle_time / cycles * 1e6:.1f} us; floor (3 memory_write + "
          f"2 judgment) {floor_time / cycles * 1e6:.1f} us; ratio "
          f"{cycle_time / floor_time:.2f}x (goal: <= 2x)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--entities", type=int, default=100_000)
    parser.add_argument("--cycles", type=int, default=300)
    args = parser.parse_args()
    k, names = bench_add_entity(args.entities)
    bench_query(k, names)
    bench_cycle(args.cycles)


if __name__ == "__main__":
    main()
