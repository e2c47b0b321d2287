"""Cost of Agent.run over the bare HTTP request it makes, against the fake
LLM provider (tests/support/fake_provider.py, started here on 127.0.0.1).

Prints, in one run:
  - a bare libcurl POST of the same body (a fresh easy handle per request,
    through ctypes) and Agent.run, in alternating batches;
  - the per-run overhead (run minus bare) as a ratio to the bare request,
    on a fresh kernel and on one whose audit log holds 100,000 entries;
  - the result-build cost per audit entry: the difference between the two
    run times divided by the entries added;
  - the run at 100,000 entries as a ratio to the run on a fresh object;
  - the heap bytes a held PipelineResult keeps at 100,000 entries (what
    dropping --held results gives back to malloc, per result, less its
    answer text), and the time of to_otel on such a result;
  - a run whose endpoint names the provider's host by a name from
    /etc/hosts that stands for 127.0.0.1 (not "localhost", which libcurl
    answers itself) against the same run by the address, taking turns.
Goals, printed and never asserted: overhead ratio <= 0.5 on a fresh kernel,
result build <= 1 us per audit entry, the run at 100,000 entries within
1.2x of a fresh one, <= 4096 bytes per held result, the run by host name
within 1.05x of the run by address.

Usage: python bench/python/bench_runs.py [--batch N] [--rounds N] [--entries N]
                                         [--held N]
"""
import argparse
import ctypes
import ctypes.util
import gc
import json
import pathlib
import subprocess
import sys
import time

from qel_ffi import Korvane

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from fake_provider import loopback_name  # noqa: E402
REPLY = json.dumps({"choices": [{"message": {"content": "Hello!"}}]})
BODY = (b'{"model":"m","messages":[{"role":"system","content":"Be brief."},'
        b'{"role":"user","content":"hi"}],"max_tokens":4096,"temperature":0.7}')

CURLOPT_URL = 10002
CURLOPT_POSTFIELDS = 10015
CURLOPT_POSTFIELDSIZE = 60
CURLOPT_HTTPHEADER = 10023
CURLOPT_WRITEFUNCTION = 20011
CURLOPT_NOSIGNAL = 99
WRITE_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                  ctypes.c_size_t, ctypes.c_void_p)


class BareCurl:
    """One POST per call on a fresh libcurl easy handle, the body discarded."""

    def __init__(self, url):
        self.lib = ctypes.CDLL(ctypes.util.find_library("curl") or "libcurl.so.4")
        self.lib.curl_easy_init.restype = ctypes.c_void_p
        self.lib.curl_easy_setopt.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
        self.lib.curl_easy_perform.argtypes = [ctypes.c_void_p]
        self.lib.curl_easy_cleanup.argtypes = [ctypes.c_void_p]
        self.lib.curl_slist_append.restype = ctypes.c_void_p
        self.lib.curl_slist_append.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        self.url = url.encode()
        self.body = ctypes.create_string_buffer(BODY, len(BODY))
        headers = None
        for h in (b"Authorization: Bearer k", b"content-type: application/json", b"Expect:"):
            headers = self.lib.curl_slist_append(headers, h)
        self.headers = headers
        self.sink = WRITE_CALLBACK(lambda data, size, count, user: size * count)

    def post(self):
        h = self.lib.curl_easy_init()
        self.lib.curl_easy_setopt(h, CURLOPT_URL, self.url)
        self.lib.curl_easy_setopt(h, CURLOPT_NOSIGNAL, ctypes.c_void_p(1))
        self.lib.curl_easy_setopt(h, CURLOPT_HTTPHEADER, ctypes.c_void_p(self.headers))
        self.lib.curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, ctypes.c_void_p(len(BODY)))
        self.lib.curl_easy_setopt(h, CURLOPT_POSTFIELDS, ctypes.cast(self.body, ctypes.c_void_p))
        self.lib.curl_easy_setopt(h, CURLOPT_WRITEFUNCTION,
                                  ctypes.cast(self.sink, ctypes.c_void_p))
        code = self.lib.curl_easy_perform(h)
        self.lib.curl_easy_cleanup(h)
        if code != 0:
            raise RuntimeError(f"curl_easy_perform failed: {code}")


class MallocInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
                 "uordblks", "fordblks", "keepcost")]


def heap_in_use():
    """Bytes handed out by malloc: small blocks in use plus mmapped blocks."""
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallocInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def held_result_bytes(agent, held):
    """Heap bytes per result that dropping `held` results of runs gives
    back, less the answer text each keeps."""
    results = [agent.run("hi", "u") for _ in range(held)]
    gc.collect()
    with_results = heap_in_use()
    text_bytes = sum(len(r.text.encode()) for r in results) / held
    del results
    gc.collect()
    return (with_results - heap_in_use()) / held - text_bytes


def control(port, method, path, body):
    import http.client
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request(method, path, body=json.dumps(body))
    connection.getresponse().read()
    connection.close()


def timed(fn, n):
    start = time.perf_counter()
    for _ in range(n):
        fn()
    return (time.perf_counter() - start) / n


def alternate(bare, make_run, batch, rounds):
    """Best-of-rounds seconds per call for the bare POST and for the run
    that make_run() gives for each round."""
    bare_best = run_best = float("inf")
    for _ in range(rounds):
        bare_best = min(bare_best, timed(bare, batch))
        run_best = min(run_best, timed(make_run(), batch))
    return bare_best, run_best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--batch", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--entries", type=int, default=100_000)
    parser.add_argument("--held", type=int, default=200)
    args = parser.parse_args()

    process = subprocess.Popen([sys.executable, str(ROOT / "tests" / "support" / "fake_provider.py")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        port = int(process.stdout.readline())
        base = f"http://127.0.0.1:{port}"
        control(port, "POST", "/_next", {"body": REPLY, "times": 0})
        bare = BareCurl(base + "/chat/completions").post

        def fresh_run():
            """Runs of one agent on a new kernel (each run adds 2 entries)."""
            agent = Korvane("openai", "m", "k", endpoint=base).agent("a", "Be brief.")
            agent.pid()
            return lambda: agent.run("hi", "u")

        bare_s, fresh_s = alternate(bare, fresh_run, args.batch, args.rounds)

        full = Korvane("openai", "m", "k", endpoint=base)
        writer = full.register_agent("w")
        while full.audit_count() < args.entries:
            full.memory_write(writer, "x", "u", "p")
        agent = full.agent("a", "Be brief.")
        agent.run("hi", "u")  # registers the agent once
        bare_full_s, full_s = alternate(bare, lambda: lambda: agent.run("hi", "u"), args.batch,
                                        args.rounds)
        entries = full.audit_count()
        # The two runs once more, taking turns, for their ratio.
        fresh_turn_s = full_turn_s = float("inf")
        for _ in range(args.rounds):
            fresh_turn_s = min(fresh_turn_s, timed(fresh_run(), args.batch))
            full_turn_s = min(full_turn_s, timed(lambda: agent.run("hi", "u"), args.batch))
        entries = full.audit_count()
        held_bytes = held_result_bytes(agent, args.held)
        result = agent.run("hi", "u")
        otel_s = min(timed(result.to_otel, 1) for _ in range(args.rounds))
        spans = result.span_count

        # By host name and by address, one object each, taking turns.
        name = loopback_name()
        if name is not None:
            by_address = Korvane("openai", "m", "k", endpoint=base).agent("a", "Be brief.")
            by_name = Korvane("openai", "m", "k",
                              endpoint=f"http://{name}:{port}").agent("a", "Be brief.")
            address_s = name_s = float("inf")
            for run in (by_address.run, by_name.run):
                if not run("hi", "u").ok:
                    raise RuntimeError("a run failed")
            for _ in range(args.rounds):
                address_s = min(address_s, timed(lambda: by_address.run("hi", "u"), args.batch))
                name_s = min(name_s, timed(lambda: by_name.run("hi", "u"), args.batch))
    finally:
        process.stdin.close()
        process.wait(timeout=30)

    fresh_overhead = fresh_s - bare_s
    full_overhead = full_s - bare_full_s
    print(f"bare libcurl POST          {bare_s * 1e6:9.1f} us")
    print(f"Agent.run, fresh kernel    {fresh_s * 1e6:9.1f} us   overhead ratio "
          f"{fresh_overhead / bare_s:5.2f} (goal <= 0.5)")
    print(f"Agent.run, {entries} entries {full_s * 1e6:9.1f} us   overhead ratio "
          f"{full_overhead / bare_full_s:5.2f}")
    per_entry = (full_overhead - fresh_overhead) / max(entries - 4, 1)
    print(f"result build per audit entry {per_entry * 1e9:7.1f} ns (goal <= 1000 ns)")
    print(f"run at {entries} entries / fresh run {full_turn_s / fresh_turn_s:5.2f}x "
          f"(goal <= 1.2x; the two taking turns)")
    print(f"held result at {entries} entries {held_bytes:11.0f} bytes (goal <= 4096, "
          f"answer text excluded; {args.held} held)")
    print(f"to_otel at {spans} spans      {otel_s * 1e3:9.1f} ms")
    if name is None:
        print("run by host name: skipped, no name in /etc/hosts stands for 127.0.0.1 alone")
    else:
        print(f"Agent.run by address       {address_s * 1e6:9.1f} us")
        print(f"Agent.run by host name     {name_s * 1e6:9.1f} us   by name / by address "
              f"{name_s / address_s:5.2f}x (goal <= 1.05x; the two taking turns)")


if __name__ == "__main__":
    main()
