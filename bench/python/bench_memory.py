"""Throughput of Korvane.memory_write and memory_recall, against a floor.

Prints, in one run:
  - memory_write and memory_recall operations per second;
  - the floor for one write, measured in this run: two hashlib SHA-256 calls
    (one over a buffer the size of the packet's CBOR form, one over an audit
    hash text) plus one trivial builtin call;
  - the cost per write with 1,000 and with 1,000,000 packets stored;
  - the same workload on a pure-Python dict-based store doing the same
    hashing.
The goals are printed, never asserted: writes within 3x of the floor, cost
flat with size (ratio <= 1.2), faster than the dict-based store.

Usage: python bench/python/bench_memory.py [--large N] [--ops N]
"""
import argparse
import hashlib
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

def per_op(fn, n):
    start = time.perf_counter()
    fn(n)
    return (time.perf_counter() - start) / n


def best_of(fn, n, rounds=3):
    return min(per_op(fn, n) for _ in range(rounds))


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
    """The same work in pure Python: identify, store, index, chain an audit entry."""

    def __init__(self, cbor_size):
        self.packets = {}
        self.namespaces = {}
        self.audit = []
        self.last_hash = ""
        self.cbor_size = cbor_size

    def write(self, agent, text, user, pipeline):
        packet = {"text": text, "user": user, "pipeline": pipeline, "ts": time.time_ns()}
        body = text.encode().ljust(self.cbor_size, b"\x00")
        cid = "b" + hashlib.sha256(body).hexdigest()
        self.packets[cid] = packet
        self.namespaces.setdefault("ns:" + agent, []).append(cid)
        entry = f"{len(self.audit) + 1}|MemWrite|{agent}|{cid}|Success|{self.last_hash}"
        self.last_hash = hashlib.sha256(entry.encode()).hexdigest()
        self.audit.append((entry, self.last_hash))
        return cid


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--large", type=int, default=1_000_000,
                        help="packets stored before the large-size measurement")
    parser.add_argument("--ops", type=int, default=20_000, help="operations per measurement")
    args = parser.parse_args()

    user, pipeline = "bench-user", "pipe:bench"
    k = Korvane("p", "m", "k")
    pid = k.register_agent("bench")
    counter = iter(range(10**12))

    def write(n):
        w = k.memory_write
        for _ in range(n):
            w(pid, f"benchmark packet {next(counter)}", user, pipeline)

    sample = f"benchmark packet {10**6}"
    cbor_size = packet_cbor_size(sample, user, pipeline, "ns:bench")
    audit_text = ("audit:00000001|1700000000000|MemWrite|" + pid + "|" + "b" * 59 +
                  "|Success|" + "0" * 64)

    floor = best_of(floor_per_write(cbor_size, audit_text), args.ops)
    write(1000)  # warm up, and the 1,000-packet state
    small = best_of(write, 1000)
    write_cost = best_of(write, args.ops)

    cids = [p["cid"] for p in k.search_namespace("ns:bench", 1000)]

    def recall(n):
        r = k.memory_recall
        for i in range(n):
            r(pid, cids[i % len(cids)])
    recall_cost = best_of(recall, args.ops)

    store = DictStore(cbor_size)
    dict_counter = iter(range(10**12))

    def dict_write(n):
        w = store.write
        for _ in range(n):
            w("bench", f"benchmark packet {next(dict_counter)}", user, pipeline)
    dict_cost = best_of(dict_write, args.ops)

    remaining = args.large - k.packet_count()
    while remaining > 0:
        step = min(remaining, 100_000)
        write(step)
        remaining -= step
    large = best_of(write, 1000)

    print(f"packet CBOR size (estimated)  {cbor_size} bytes")
    print(f"memory_write                  {1 / write_cost:12,.0f} ops/s  {write_cost * 1e6:8.2f} us")
    print(f"memory_recall                 {1 / recall_cost:12,.0f} ops/s  {recall_cost * 1e6:8.2f} us")
    print(f"floor (2x sha256 + builtin)   {1 / floor:12,.0f} ops/s  {floor * 1e6:8.2f} us")
    print(f"dict-based Python store       {1 / dict_cost:12,.0f} ops/s  {dict_cost * 1e6:8.2f} us")
    print(f"write cost at {1000:>9,} packets  {small * 1e6:8.2f} us")
    print(f"write cost at {k.packet_count():>9,} packets  {large * 1e6:8.2f} us")
    ratio_floor = write_cost / floor
    ratio_size = large / small
    ratio_dict = write_cost / dict_cost
    print(f"goal: write / floor <= 3.0        {ratio_floor:6.2f}  {'met' if ratio_floor <= 3 else 'NOT met'}")
    print(f"goal: large / small <= 1.2        {ratio_size:6.2f}  {'met' if ratio_size <= 1.2 else 'NOT met'}")
    print(f"goal: write / dict store < 1.0    {ratio_dict:6.2f}  {'met' if ratio_dict < 1 else 'NOT met'}")


if __name__ == "__main__":
    main()
