"""Costs of Korvane's memory path, each against a figure measured in the same run.

Prints, in one run:
  - memory_write and memory_recall per call, against a floor of two hashlib
    SHA-256 calls (one over a buffer the size of the packet's CBOR form, one
    over an audit hash text) plus one trivial builtin call;
  - the same against a pure-Python namespaced dict store doing put and get
    without hashing or audit (what a user might write instead);
  - write and recall cost with 1,000 and with --large packets stored (the reads
    at the large size spread over the whole store);
  - namespace_packet_count, search_namespace(limit=10), search_session(limit=10),
    list_namespaces and kernel_export with 1,000 and with 100,000 packets in
    one namespace and one session;
  - resident memory per packet at --large packets (60-byte texts), and the
    dict store's per item;
  - create_session among 1,000 and among 20,000 sessions made in one burst
    (their ids run ahead of the clock), on an object of their own;
  - memory_recall on an object whose audit log is full (past its 100,000
    entries, so each call also moves the oldest entry to the archive) against
    the same recall of the same packets on an object whose log is not yet
    full: once as the process finds its heap, where the log not yet full
    pays first-touch page faults for the slots it grows into, and once with
    the heap warm (memory touched and freed first, so neither side pays
    them).
Writes and dict store puts take texts made before their timed loop, so the
figures hold the call and not the formatting of its text.
The goals are printed, never asserted.

Usage: python bench/python/bench_memory.py [--large N] [--ops N]
           [--only core|full-log]  (core: all but the full-log figures)
"""
import argparse
import ctypes
import hashlib
import resource
import struct
import time

from qel_ffi import Korvane


# ---- the packet's CBOR size ----------------------------------------------

def _head(major, n):
    if n < 24:
        return bytes([major << 5 | n])
    for size, code in ((1, 24), (2, 25), (4, 26), (8, 27)):
        if n < 1 << (8 * size):
            return bytes([major << 5 | code]) + n.to_bytes(size, "big")
    raise ValueError(n)


def cbor(value):
    """A small CBOR encoder (maps in the order given) for sizing only."""
    if value is None:
        return b"\xf6"
    if isinstance(value, bool):
        return b"\xf5" if value else b"\xf4"
    if isinstance(value, int):
        return _head(0, value) if value >= 0 else _head(1, -1 - value)
    if isinstance(value, float):
        return b"\xfb" + struct.pack(">d", value)
    if isinstance(value, bytes):
        return _head(2, len(value)) + value
    if isinstance(value, str):
        data = value.encode()
        return _head(3, len(data)) + data
    if isinstance(value, list):
        return _head(4, len(value)) + b"".join(cbor(v) for v in value)
    if isinstance(value, dict):
        return _head(5, len(value)) + b"".join(cbor(k) + cbor(v) for k, v in value.items())
    raise TypeError(type(value))


def packet_cbor_size(text, user, pipeline, namespace):
    """The size of a text packet's CBOR form, rebuilt from its field names."""
    cid = bytes([1, 0, 0, 0])
    packet = {
        "type": "mem_packet", "version": 1,
        "content": {"packet_type": "input", "payload": {"text": text}, "payload_cid": cid,
                    "schema_version": "", "encoding": "json", "entities": [], "tags": [],
                    "chapter_hint": None},
        "provenance": {"source": {"kind": "user", "principal_id": user}, "trust_tier": 1,
                       "evidence_refs": [], "confidence": None, "epistemic": "observed",
                       "supersedes": None, "reasoning": None, "domain_code": None},
        "authority": {"vakya_id": None, "actor": None, "capability_ref": None,
                      "delegation": [], "signature": None, "policy_ref": None, "ttl_secs": 0},
        "index": {"packet_cid": cid, "block_no": -1, "prolly_key": b"", "merkle_proof": None,
                  "ts": 1_700_000_000_000, "seq_index": 0},
        "pipeline_id": pipeline, "subject_id": user, "tier": "hot", "scope": "working",
        "session_id": None, "namespace": namespace, "tool_interaction": None,
        "state_snapshot": None, "metadata": {},
    }
    return len(cbor(packet))


# ---- measurements ----------------------------------------------------------

def per_op(fn, n, prepare):
    argument = prepare(n)
    start = time.perf_counter()
    fn(argument)
    return (time.perf_counter() - start) / n


def best_of(fn, n, rounds=3, prepare=lambda n: n):
    """The least time per operation of `rounds` runs of fn(prepare(n));
    prepare runs outside the timed part."""
    return min(per_op(fn, n, prepare) for _ in range(rounds))


def interleaved_best(measures, rounds=3):
    """best_of for several measures at once, {name: (fn, n, prepare)}: the
    rounds take turns, so a change in the machine's load falls on each alike
    and their ratios hold."""
    best = dict.fromkeys(measures, float("inf"))
    for _ in range(rounds):
        for name, (fn, n, prepare) in measures.items():
            best[name] = min(best[name], per_op(fn, n, prepare))
    return best


def floor_per_write(cbor_size, audit_text):
    buffer = b"\x00" * cbor_size
    audit = audit_text.encode()
    sha = hashlib.sha256
    noop = len

    def run(n):
        for _ in range(n):
            sha(buffer).digest()
            sha(audit).hexdigest()
            noop(buffer)
    return run


class DictStore:
    """A namespaced in-memory store in pure Python: no hashing, no audit."""

    def __init__(self):
        self.spaces = {}
        self.last_key = 0

    def put(self, namespace, text, user, pipeline):
        self.last_key += 1
        key = f"k{self.last_key}"
        self.spaces.setdefault(namespace, {})[key] = {
            "text": text, "user": user, "pipeline": pipeline, "ts": time.time_ns()}
        return key

    def get(self, namespace, key):
        return self.spaces[namespace][key]["text"]


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


def text_of(n):
    """A 60-byte text, distinct per n."""
    return f"benchmark packet {n:012d} ".ljust(60, "x")


def goal(label, value, met):
    print(f"goal: {label:<44} {value:8.2f}  {'met' if met else 'NOT met'}")


def session_costs(small=1_000, large=20_000, rounds=10, calls=200):
    """create_session per call on an object that holds `small` sessions and
    on one that holds `large`, each made in one burst: the least of `rounds`
    runs of `calls` calls, the two objects taking turns so that a change in
    the machine's load falls on both alike."""
    def holding(n):
        k = Korvane("p", "m", "k")
        pid = k.register_agent("sessions")
        make = k.create_session

        def create(count):
            for _ in range(count):
                make(pid)
        create(n)
        return create

    best = interleaved_best({"small": (holding(small), calls, lambda n: n),
                             "large": (holding(large), calls, lambda n: n)}, rounds)
    return best["small"], best["large"]


AUDIT_LOG_CAP = 100_000  # entries the live audit log holds before it archives


# glibc's mallopt parameters.
M_TRIM_THRESHOLD = -1
M_MMAP_THRESHOLD = -3


def warm_heap(megabytes=128):
    """Touches `megabytes` of the C heap and frees it, leaving it to the
    allocator for what the process allocates next, so that no later
    allocation pays first-touch page faults. glibc is told to keep the
    freed memory at the top of its heap instead of giving it back, and the
    blocks are below its mmap threshold, so they come from that heap."""
    libc = ctypes.CDLL(None)
    if not (libc.mallopt(M_TRIM_THRESHOLD, 2**31 - 1) and
            libc.mallopt(M_MMAP_THRESHOLD, 1024 * 1024)):
        raise RuntimeError("mallopt refused")
    block = 64 * 1024
    touched = [b"\x01" * block for _ in range(megabytes * 1024 * 1024 // block)]
    del touched


def minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def full_log_recall_costs(ops, warm=False, rounds=5, packets=1_000):
    """memory_recall per call on an object whose audit log has passed its cap
    and on one holding the same packets whose log is not yet full: the least
    of `rounds` runs, the two objects taking turns, and the minor page faults
    per call over all the runs. Each recall adds an audit entry, so the
    calls per run are few enough to keep the second log below its cap to
    the end. With `warm`, the heap is warmed once both objects are made."""
    def holding(filler_calls):
        k = Korvane("p", "m", "k")
        pid = k.register_agent("bench")
        write = k.memory_write
        cids = [write(pid, text_of(i), "bench-user", "pipe:bench") for i in range(packets)]
        r = k.memory_recall
        for i in range(filler_calls):
            r(pid, cids[i % packets])

        def recall(n):
            for i in range(n):
                r(pid, cids[i * 7919 % packets])
        return recall

    calls = min(ops, (AUDIT_LOG_CAP - packets - 10) // (rounds + 1))
    not_full, full = holding(0), holding(AUDIT_LOG_CAP)
    if warm:
        warm_heap()
    faults = minor_faults()
    best = interleaved_best({"not full": (not_full, calls, lambda n: n),
                             "full": (full, calls, lambda n: n)}, rounds)
    faults_per_call = (minor_faults() - faults) / (2 * rounds * calls)
    return best["not full"], best["full"], faults_per_call


def print_full_log_recall(ops):
    # The fresh heap first: the warm one stays warm for the rest of the
    # process.
    for label, warm in (("", False), (", warm heap", True)):
        not_full, full, faults = full_log_recall_costs(ops, warm)
        for name, cost in ((f"audit log not yet full{label}", not_full),
                           (f"audit log full (past {AUDIT_LOG_CAP:,}){label}", full)):
            print(f"recall cost, {name:<45} {cost * 1e6:8.2f} us")
        print(f"minor page faults per recall{label}: {faults:.3f}")
        goal(f"recall at a full log / not yet full{label} <= 1.05", full / not_full,
             full / not_full <= 1.05)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--large", type=int, default=1_000_000,
                        help="packets stored before the large-size measurements")
    parser.add_argument("--ops", type=int, default=20_000, help="operations per measurement")
    parser.add_argument("--only", choices=("core", "full-log"),
                        help="print only these figures (default: all)")
    args = parser.parse_args()
    if args.only != "full-log":
        core_figures(args)
    if args.only != "core":
        print_full_log_recall(args.ops)


def core_figures(args):

    user, pipeline = "bench-user", "pipe:bench"
    base_rss = resident_bytes()
    k = Korvane("p", "m", "k")
    pid = k.register_agent("bench")
    session = k.create_session(pid)
    counter = iter(range(10**12))

    def fresh_texts(n):
        return [text_of(next(counter)) for _ in range(n)]

    def write_texts(texts):
        w = k.memory_write
        for text in texts:
            w(pid, text, user, pipeline, session_id=session)

    # About 20,000 identifiers spread over everything the fill writes: the
    # reads at the large size reach the whole store, not a few packets that
    # stay in the cache. (They add about 2 MB to the resident size.)
    spread = []
    every = max(1, args.large // 20_000)

    def write(n):  # untimed: fills the store without holding a list of texts
        w = k.memory_write
        for _ in range(n):
            i = next(counter)
            cid = w(pid, text_of(i), user, pipeline, session_id=session)
            if i % every == 0:
                spread.append(cid)

    cbor_size = packet_cbor_size(text_of(10**6), user, pipeline, "ns:bench")
    audit_text = ("audit:00000001|1700000000000|MemWrite|" + pid + "|" + "b" * 59 +
                  "|Success|" + "0" * 64)

    def recall_cost(cids):
        r = k.memory_recall

        def recall(n):
            for i in range(n):
                r(pid, cids[i * 7919 % len(cids)])
        return best_of(recall, args.ops)

    queries = {
        "namespace_packet_count": lambda: k.namespace_packet_count("ns:bench"),
        "search_namespace(limit=10)": lambda: k.search_namespace("ns:bench", 10),
        "search_session(limit=10)": lambda: k.search_session(session, 10),
        "list_namespaces": k.list_namespaces,
        "kernel_export": k.kernel_export,
    }

    def query_costs(rounds=200):
        costs = {}
        for name, fn in queries.items():
            costs[name] = best_of(lambda n: [fn() for _ in range(n)], rounds)
        return costs

    write(1000)  # warm up, and the 1,000-packet state
    small_write = best_of(write_texts, 1000, rounds=5, prepare=fresh_texts)
    small_recall = recall_cost([p["cid"] for p in k.search_namespace("ns:bench", 1000)])
    small_queries = query_costs()

    store = DictStore()
    keys = []

    def dict_put(texts):
        put = store.put
        for text in texts:
            keys.append(put("ns:bench", text, user, pipeline))

    # The floor, the writes and the dict store's puts take turns.
    same_run = interleaved_best({
        "floor": (floor_per_write(cbor_size, audit_text), args.ops, lambda n: n),
        "write": (write_texts, args.ops, fresh_texts),
        "dict put": (dict_put, args.ops, fresh_texts),
    })
    floor, write_cost, dict_put_cost = (same_run[name] for name in ("floor", "write", "dict put"))

    def dict_get(n):
        get = store.get
        for i in range(n):
            get("ns:bench", keys[i * 7919 % len(keys)])
    dict_get_cost = best_of(dict_get, args.ops)

    def fill(target):
        remaining = target - k.packet_count()
        while remaining > 0:
            step = min(remaining, 100_000)
            write(step)
            remaining -= step

    fill(100_000)
    mid_queries = query_costs()
    fill(args.large)
    large_write = best_of(write_texts, 1000, rounds=5, prepare=fresh_texts)
    large_recall = recall_cost(spread)
    stored = k.packet_count()
    per_packet = (resident_bytes() - base_rss) / stored

    del store, keys
    dict_base = resident_bytes()
    items = DictStore()
    for n in range(stored):
        items.put("ns:bench", text_of(n), user, pipeline)
    per_item = (resident_bytes() - dict_base) / stored
    session_small, session_large = session_costs()  # after the memory figures

    print(f"packet CBOR size (estimated)  {cbor_size} bytes")
    print(f"memory_write                  {1 / write_cost:12,.0f} ops/s  {write_cost * 1e6:8.2f} us")
    print(f"memory_recall                 {1 / small_recall:12,.0f} ops/s  {small_recall * 1e6:8.2f} us")
    print(f"floor (2x sha256 + builtin)   {1 / floor:12,.0f} ops/s  {floor * 1e6:8.2f} us")
    print(f"dict store put                {1 / dict_put_cost:12,.0f} ops/s  {dict_put_cost * 1e6:8.2f} us")
    print(f"dict store get                {1 / dict_get_cost:12,.0f} ops/s  {dict_get_cost * 1e6:8.2f} us")
    print(f"write cost  at {1000:>9,} packets  {small_write * 1e6:8.2f} us")
    print(f"write cost  at {stored:>9,} packets  {large_write * 1e6:8.2f} us")
    print(f"recall cost at {1000:>9,} packets  {small_recall * 1e6:8.2f} us")
    print(f"recall cost at {stored:>9,} packets  {large_recall * 1e6:8.2f} us")
    for name in queries:
        print(f"{name:<28} at 1,000: {small_queries[name] * 1e6:9.2f} us"
              f"   at 100,000: {mid_queries[name] * 1e6:9.2f} us")
    print(f"create_session among  1,000 sessions  {session_small * 1e6:8.2f} us")
    print(f"create_session among 20,000 sessions  {session_large * 1e6:8.2f} us")
    print(f"resident memory per packet at {stored:,}: {per_packet:8.0f} bytes")
    print(f"dict store memory per item at {stored:,}: {per_item:8.0f} bytes")
    goal("write / floor <= 3.0", write_cost / floor, write_cost / floor <= 3)
    goal("write at large / at 1k <= 1.2", large_write / small_write,
         large_write / small_write <= 1.2)
    goal("recall at large / at 1k <= 1.2", large_recall / small_recall,
         large_recall / small_recall <= 1.2)
    goal("write / dict store put < 1.0", write_cost / dict_put_cost,
         write_cost / dict_put_cost < 1)
    goal("recall / dict store get < 1.0", small_recall / dict_get_cost,
         small_recall / dict_get_cost < 1)
    for name in queries:
        ratio = mid_queries[name] / small_queries[name]
        goal(f"{name} at 100k / at 1k <= 1.2", ratio, ratio <= 1.2)
    goal("create_session at 20k / at 1k <= 1.5", session_large / session_small,
         session_large / session_small <= 1.5)
    goal("resident KB per packet <= 1.0", per_packet / 1024, per_packet <= 1024)


if __name__ == "__main__":
    main()
