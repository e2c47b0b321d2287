"""Throughput of the knowledge graph and the cognitive cycle, against floors.

Prints, in one run:
  - knowledge_add_entity calls per second, and the same adds on a pure-Python
    graph of dicts and sets (entities with type, tags, mention count and
    times, plus a tag index); goal: faster than the pure-Python graph;
  - knowledge_add_edge calls per second between entities already in the
    graph (two edges per entity), and the same adds on the pure-Python graph
    (an adjacency dict keyed by target and relation);
  - knowledge_query with one keyword that matches 1% of 100,000 entity ids,
    against a pure-Python `kw in id.lower()` loop over the same ids; goal:
    at least 5x faster;
  - one cognitive_cycle against its floor on the same object: three
    memory_write calls and two judgment() calls; goal: within 2x;
  - single-tag adds to one entity against the same number spread over as
    many entities; goal: within 1.2x; and re-adds of a tag held by an entity
    with that many tags against one with a single tag; goal: O(1);
  - at each graph size (one knowledge_add_entity and two knowledge_add_edge
    per entity), built in a child process per library: build time per
    entity against rustworkx (goal: at or below it at 100k and 1M), resident
    memory per entity (goal: at most 700 B at 1M), a keyword matching every
    entity and one matching 1% of ids, limit 20, against networkx and
    rustworkx doing the same lookups, scoring, stable sort and cut in Python
    (goal for the broad keyword: at most 0.5x networkx);
  - loading a grounding table of a million entries, from a str
    (load_grounding_json) and from a file (load_grounding_table), each in a
    child process: the peak resident memory the load adds, against the
    size of the table's text; goal: at most 5x.
The goals are printed, never asserted. networkx and rustworkx come from
scripts/requirements-bench.txt, installed into a benchmark environment only;
without them their columns are skipped.

Usage: python bench/python/bench_knowledge.py [--entities N] [--cycles N]
           [--tag-adds N] [--sizes N,N,...] [--grounding-entries N]
           [--only add,edge,query,cycle,tags,scale,grounding]
"""
import argparse
import gc
import json
import os
import subprocess
import sys
import time
from operator import itemgetter

from qel_ffi import Korvane


class PyGraph:
    """The same upsert as knowledge_add_entity, in plain Python."""

    def __init__(self):
        self.entities = {}
        self.tag_index = {}
        self.edges = {}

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

    def add_edge(self, source, target, relation, weight):
        self.edges.setdefault(source, {})[target, relation] = weight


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


def bench_add_edge(count):
    """Two edges per entity, each to an entity already in the graph."""
    names = ids(count)
    pairs = [(name, names[max(i - 1, 0)], names[i // 2]) for i, name in enumerate(names)]
    k = Korvane("p", "m", "k")
    graph = PyGraph()
    for name in names:
        k.knowledge_add_entity(name, "thing", ["t"])
        graph.add_entity(name, "thing", ["t"])
    add = k.knowledge_add_edge
    start = time.perf_counter()
    for name, previous, parent in pairs:
        add(name, previous, "links", 1.0)
        add(name, parent, "part_of", 0.5)
    native = time.perf_counter() - start
    add = graph.add_edge
    start = time.perf_counter()
    for name, previous, parent in pairs:
        add(name, previous, "links", 1.0)
        add(name, parent, "part_of", 0.5)
    python = time.perf_counter() - start
    print(f"knowledge_add_edge: {rate(2 * count, native):,.0f}/s; pure-Python graph "
          f"{rate(2 * count, python):,.0f}/s; speed-up {python / native:.2f}x")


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


def bench_tag_adds(count):
    """Single-tag adds, each a new tag, to one entity or spread over as many
    entities; then re-adds of a tag held all along."""

    def to_one_entity(n):
        k = Korvane("p", "m", "k")
        start = time.perf_counter()
        for i in range(n):
            k.knowledge_add_entity("e", tags=[f"t{i}"])
        return time.perf_counter() - start, k

    def spread(n):
        k = Korvane("p", "m", "k")
        start = time.perf_counter()
        for i in range(n):
            k.knowledge_add_entity(f"e{i}", tags=[f"t{i}"])
        return time.perf_counter() - start

    quarter, _ = to_one_entity(count // 4)
    one, heavy = to_one_entity(count)
    spread_time = spread(count)
    print(f"tag adds: {count:,} to one entity {one:.3f} s ({count // 4:,}: {quarter:.3f} s, "
          f"x{one / quarter:.1f} for x4 the adds); spread over {count:,} entities "
          f"{spread_time:.3f} s; ratio {one / spread_time:.2f}x (goal: within 1.2x)")

    readds = 2000
    light = Korvane("p", "m", "k")
    light.knowledge_add_entity("e", tags=["t7"])
    times = {}
    for name, k in (("heavy", heavy), ("light", light)):
        start = time.perf_counter()
        for _ in range(readds):
            k.knowledge_add_entity("e", tags=["t7"])
        times[name] = time.perf_counter() - start
    print(f"re-adding a held tag: {times['heavy'] / readds * 1e6:.2f} us with {count:,} tags "
          f"held, {times['light'] / readds * 1e6:.2f} us with 1; ratio "
          f"{times['heavy'] / times['light']:.2f}x (goal: O(1), whatever the entity holds)")


# --- graph size scaling, one child process per library and size -------------

LIBRARIES = ("qel_ffi", "networkx", "rustworkx")
BROAD, NARROW = "item", "needle"  # every id holds the first, 1% the second


def item_id(i):
    return f"item-needle-{i:07d}" if i % 100 == 0 else f"item-{i:07d}"


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def python_query(items, keyword, limit):
    """The keyword channel's lookups in Python: an exact tag scores 1.0, an
    id holding the keyword 0.8; a stable sort by score, then the cut."""
    scored = []
    for entity_id, tags in items:
        score = 0.0
        if keyword in tags:
            score += 1.0
        if keyword in entity_id.lower():
            score += 0.8
        if score:
            scored.append((score, entity_id))
    scored.sort(key=itemgetter(0), reverse=True)
    return scored[:limit]


def scale_child(library, size):
    """Builds a graph of `size` entities with `library`, each with one tag
    and two edges to earlier entities, and prints its figures as JSON."""
    if library == "networkx":
        import networkx as nx
    elif library == "rustworkx":
        import rustworkx as rx
    k = Korvane("p", "m", "k")
    gc.collect()
    base = resident_bytes()
    start = time.perf_counter()
    if library == "qel_ffi":
        for i in range(size):
            name = item_id(i)
            k.knowledge_add_entity(name, "thing", ["t"])
            k.knowledge_add_edge(name, item_id(max(i - 1, 0)), "links", 1.0)
            k.knowledge_add_edge(name, item_id(i // 2), "part_of", 0.5)
        query = lambda kw: k.knowledge_query(keywords=[kw], limit=20)
    elif library == "networkx":
        g = nx.DiGraph()
        for i in range(size):
            name = item_id(i)
            g.add_node(name, type="thing", tags=["t"])
            g.add_edge(name, item_id(max(i - 1, 0)), relation="links", weight=1.0)
            g.add_edge(name, item_id(i // 2), relation="part_of", weight=0.5)
        query = lambda kw: python_query(((n, d["tags"]) for n, d in g.nodes(data=True)), kw, 20)
    else:
        g = rx.PyDiGraph()
        index = {}
        for i in range(size):
            name = item_id(i)
            node = g.add_node({"id": name, "type": "thing", "tags": ["t"]})
            index[name] = node
            g.add_edge(node, index[item_id(max(i - 1, 0))], {"relation": "links", "weight": 1.0})
            g.add_edge(node, index[item_id(i // 2)], {"relation": "part_of", "weight": 0.5})
        query = lambda kw: python_query(((p["id"], p["tags"]) for p in g.nodes()), kw, 20)
    build = time.perf_counter() - start
    gc.collect()
    memory = resident_bytes() - base
    rounds = 3 if size >= 1_000_000 else 7
    best = {}
    for keyword in (BROAD, NARROW):
        times = []
        for _ in range(rounds):
            start = time.perf_counter()
            hits = query(keyword)
            times.append(time.perf_counter() - start)
        assert len(hits) == min(20, size if keyword == BROAD else (size + 99) // 100)
        best[keyword] = min(times)
    print(json.dumps({"build": build / size, "memory": memory / size,
                      "broad": best[BROAD], "narrow": best[NARROW]}))


def available(library):
    if library == "qel_ffi":
        return True
    try:
        __import__(library)
        return True
    except ImportError:
        return False


def bench_scale(sizes):
    libraries = [lib for lib in LIBRARIES if available(lib)]
    for lib in LIBRARIES:
        if lib not in libraries:
            print(f"{lib} is not installed (scripts/requirements-bench.txt): its figures are skipped")
    figures = {}
    for size in sizes:
        for lib in libraries:
            out = subprocess.run([sys.executable, __file__, "--scale-child", lib, str(size)],
                                 check=True, capture_output=True, text=True).stdout
            figures[lib, size] = json.loads(out.strip().splitlines()[-1])

    def row(what, key, scale, unit):
        for size in sizes:
            cells = [f"{lib} {figures[lib, size][key] * scale:,.2f} {unit}" for lib in libraries]
            print(f"  {what} at {size:,}: " + "; ".join(cells))

    def ratio(what, key, other, size, goal):
        if ("qel_ffi", size) in figures and (other, size) in figures:
            value = figures["qel_ffi", size][key] / figures[other, size][key]
            print(f"  {what} at {size:,} / {other}: {value:.2f}x (goal: {goal})")

    print("graph of one entity with one tag and two edges per entity:")
    row("build per entity", "build", 1e6, "us")
    for size in sizes:
        if size >= 100_000:
            ratio("build per entity", "build", "rustworkx", size, "<= 1.0x")
    row("resident memory per entity", "memory", 1, "B")
    largest = max(sizes)
    print(f"  memory per entity at {largest:,}: {figures['qel_ffi', largest]['memory']:,.0f} B "
          f"(goal at 1,000,000: <= 700 B)")
    row("keyword matching every entity, limit 20", "broad", 1e3, "ms")
    for size in sizes:
        ratio("broad keyword", "broad", "networkx", size, "<= 0.5x")
        ratio("broad keyword", "broad", "rustworkx", size, "none")
    row("keyword matching 1% of ids, limit 20", "narrow", 1e3, "ms")
    for a, b in zip(sizes, sizes[1:]):
        grow = figures["qel_ffi", b]["narrow"] / figures["qel_ffi", a]["narrow"]
        broad = figures["qel_ffi", b]["broad"] / figures["qel_ffi", a]["broad"]
        print(f"  qel_ffi {a:,} -> {b:,} entities (x{b // a:,}): broad keyword x{broad:.1f}, "
              f"1% keyword x{grow:.1f}")


def grounding_text(entries):
    """A grounding table of `entries` entries in one category, besides one
    other, as its JSON text."""
    table = {"conditions": {"diabetes": {"icd10": "E11.9", "desc": "d"}},
             "big": {"e%07d" % i: {"code": "C%07d" % i, "desc": "d%d" % i}
                     for i in range(entries)}}
    return json.dumps(table)


def peak_resident_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM in /proc/self/status")


def grounding_child(how, path):
    """Loads the table at `path` (read into a str first for "json") and
    prints the peak resident memory the load added, as JSON."""
    k = Korvane("p", "m", "k")
    text = None
    if how == "json":
        with open(path) as f:
            text = f.read()
    gc.collect()
    base = resident_bytes()
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # the peak starts again from what is resident now
    start = time.perf_counter()
    if how == "json":
        k.load_grounding_json(text)
    else:
        k.load_grounding_table(path)
    seconds = time.perf_counter() - start
    assert k.lookup_code("big", "e0000001")["code"] == "C0000001"
    print(json.dumps({"peak": peak_resident_bytes() - base, "seconds": seconds}))


def bench_grounding(entries):
    import tempfile
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "table.json")
        text = grounding_text(entries)
        size = len(text.encode())
        with open(path, "w") as f:
            f.write(text)
        del text
        print(f"grounding table of {entries:,} entries ({size / 1e6:,.1f} MB of text):")
        for how, method in (("json", "load_grounding_json"), ("file", "load_grounding_table")):
            out = subprocess.run([sys.executable, __file__, "--grounding-child", how, path],
                                 check=True, capture_output=True, text=True).stdout
            figures = json.loads(out.strip().splitlines()[-1])
            print(f"  {method}: {figures['seconds']:.2f} s, peak +{figures['peak'] / 1e6:,.0f} MB"
                  f" = {figures['peak'] / size:.1f}x the text (goal: <= 5x)")


SECTIONS = ("add", "query", "edge", "cycle", "tags", "scale", "grounding")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--entities", type=int, default=100_000)
    parser.add_argument("--cycles", type=int, default=300)
    parser.add_argument("--tag-adds", type=int, default=20_000)
    parser.add_argument("--sizes", default="1000,100000,1000000",
                        help="graph sizes for the scaling figures, comma-separated")
    parser.add_argument("--grounding-entries", type=int, default=1_000_000)
    parser.add_argument("--only", default=",".join(SECTIONS),
                        help="the figures to print, comma-separated among " + ",".join(SECTIONS))
    parser.add_argument("--scale-child", nargs=2, metavar=("LIBRARY", "SIZE"),
                        help=argparse.SUPPRESS)
    parser.add_argument("--grounding-child", nargs=2, metavar=("HOW", "PATH"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.scale_child:
        scale_child(args.scale_child[0], int(args.scale_child[1]))
        return
    if args.grounding_child:
        grounding_child(*args.grounding_child)
        return
    only = set(args.only.split(","))
    if not only <= set(SECTIONS):
        parser.error(f"--only takes {','.join(SECTIONS)}")
    if only & {"add", "query"}:  # the query runs on the graph the adds built
        k, names = bench_add_entity(args.entities)
    if "query" in only:
        bench_query(k, names)
    if "edge" in only:
        bench_add_edge(args.entities)
    if "cycle" in only:
        bench_cycle(args.cycles)
    if "tags" in only:
        bench_tag_adds(args.tag_adds)
    if "scale" in only:
        bench_scale(sorted(int(size) for size in args.sizes.split(",")))
    if "grounding" in only:
        bench_grounding(args.grounding_entries)


if __name__ == "__main__":
    main()
