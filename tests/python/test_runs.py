"""Agent and Pipeline runs against the fake LLM provider, and the
PipelineResult they return: getters, renderings, display."""
import base64
import json
import pathlib
import re
import secrets
import socket
import sys
from urllib.parse import parse_qs, quote, urlsplit

import pytest

from qel_ffi import Agent, Korvane, Pipeline, PipelineResult

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from fake_provider import answer_body, loopback_name  # noqa: E402

LLM_VARIABLES = ["KORVANE_LLM_PROVIDER", "KORVANE_LLM_MODEL", "KORVANE_LLM_API_KEY",
                 "KORVANE_LLM_ENDPOINT"]


def openai_reply(text):
    return json.dumps({"choices": [{"message": {"content": text}}]})


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def provider(fake_provider):
    """The fake provider, answering "Hello!" in the OpenAI-compatible protocol."""
    fake_provider.queue(body=openai_reply("Hello!"), times=0)
    return fake_provider


@pytest.fixture
def k(provider):
    return Korvane("openai", "m", "k", endpoint=provider.base_url)


def pretty(text):
    """The text as it reads when pretty-printed with sorted keys."""
    return json.dumps(json.loads(text), indent=2, ensure_ascii=False, sort_keys=True)


def otel_spans(result):
    doc = json.loads(result.to_otel())
    return doc["resource_spans"][0]["scope_spans"][0]["spans"]


def test_agent_run_end_to_end(k, provider):
    result = k.agent("a", "Be brief.").run("hi", "u")
    assert isinstance(result, PipelineResult)
    assert result.text == "Hello!"
    assert (result.trust, result.trust_grade, result.ok) == (80, "B", True)
    assert (result.actors, result.steps, result.event_count, result.span_count) == (1, 4, 4, 4)
    assert result.trace_id == "pipe:a"
    assert result.warnings == [] and result.errors == []
    assert result.is_verified() is True

    [request] = provider.requests()
    assert request["head"].startswith(b"POST /chat/completions HTTP/1.1\r\n")
    assert b"\r\nAuthorization: Bearer k\r\n" in request["head"]
    assert request["body"] == (b'{"model":"m","messages":[{"role":"system","content":"Be brief."},'
                               b'{"role":"user","content":"hi"}],"max_tokens":4096,'
                               b'"temperature":0.7}')

    spans = otel_spans(result)
    [input_cid, answer_cid] = [p["cid"] for p in k.search_namespace("ns:a")]
    assert [s["name"] for s in spans] == [
        "Registered agent: pid:000001", "Started agent: pid:000001",
        f"Stored memory: {input_cid[:8]}...{input_cid[-4:]}",
        f"Stored memory: {answer_cid[:8]}...{answer_cid[-4:]}"]
    assert [s["attributes"].get("korvane.cid_label") for s in spans] == \
        ["agent", "agent", "memory", "memory"]
    assert [s["span_id"] for s in spans] == ["span_0000", "span_0001", "span_0002", "span_0003"]

    summary = json.loads(result.to_llm())
    d = result.duration_ms
    assert summary["trust"]["explanation"] == (
        "20/20 memory integrity, 20/20 audit completeness, 0/20 authorization coverage, "
        "20/20 decision provenance, 20/20 operational health")
    assert summary["summary"] == f"actor_0 ran in {d}ms. Trust: 80/100 (B). 4 authorized, 0 denied, 0 pending"
    assert str(result) == repr(result) == (
        "\n  \u2705 Agent complete \u2014 Trust: 80/100 (B) \U0001F535\n\n  \u2502 Hello!\n\n"
        f"  1 agent \u00b7 {d}ms \u00b7 2 memories \u00b7 4 steps\n"
        "  \U0001F512 4/4 events verified \u00b7 zero-fake: \u2705\n\n"
        "  \u21b3 .dashboard() .explain() .security_view() .share() for more\n")


def test_run_packets_land_in_the_agents_namespace(k):
    k.agent("a", "Be brief.").run("hi", "u")
    packets = k.search_namespace("ns:a")
    assert [(p["text"], p["packet_type"]) for p in packets] == [("hi", "Input"), ("Hello!", "LlmRaw")]
    assert all(p["namespace"] == "ns:a" for p in packets)


@pytest.mark.parametrize("provider_name, path, body", [
    ("openai", "/chat/completions",
     b'{"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"hi"}],'
     b'"max_tokens":4096,"temperature":0.7}'),
    ("anthropic", "/messages",
     b'{"model":"m","messages":[{"role":"user","content":"hi"}],"max_tokens":4096,"system":"S"}'),
    ("gemini", "/models/m:generateContent?key=k",
     b'{"contents":[{"role":"user","parts":[{"text":"hi"}]}],'
     b'"system_instruction":{"parts":[{"text":"S"}]},'
     b'"generationConfig":{"maxOutputTokens":4096,"temperature":0.7}}'),
])
def test_each_protocol_from_the_environment(fake_provider, monkeypatch, provider_name, path, body):
    for name in LLM_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("KORVANE_LLM_PROVIDER", provider_name)
    monkeypatch.setenv("KORVANE_LLM_MODEL", "m")
    monkeypatch.setenv("KORVANE_LLM_API_KEY", "k")
    monkeypatch.setenv("KORVANE_LLM_ENDPOINT", fake_provider.base_url)
    result = Korvane.from_env().agent("a", "S").run("hi", "u")
    assert result.text == "fake answer"  # the fake's default reply reads in every protocol
    [request] = fake_provider.requests()
    assert request["head"].startswith(f"POST {path} HTTP/1.1\r\n".encode())
    assert request["body"] == body


def test_custom_endpoint_speaks_the_openai_protocol(fake_provider):
    result = Korvane.custom(fake_provider.base_url, "m", "t").agent("a", "S").run("hi", "u")
    assert result.text == "fake answer"
    [request] = fake_provider.requests()
    assert request["head"].startswith(b"POST /chat/completions HTTP/1.1\r\n")
    assert b"\r\nAuthorization: Bearer t\r\n" in request["head"]


def test_pipeline_passes_each_answer_on(fake_provider):
    fake_provider.queue(body=openai_reply("first answer"))
    fake_provider.queue(body=openai_reply("second answer"))
    k = Korvane("openai", "m", "k", endpoint=fake_provider.base_url)
    pipeline = k.pipeline("p").agent("x", "X prompt").agent("y", "Y prompt")
    result = pipeline.run("hi", "u")
    assert result.text == "second answer"
    assert (result.actors, result.steps, result.trace_id) == (2, 8, "pipe:p")
    bodies = [json.loads(r["body"]) for r in fake_provider.requests()]
    assert [b["messages"] for b in bodies] == [
        [{"role": "system", "content": "X prompt"}, {"role": "user", "content": "hi"}],
        [{"role": "system", "content": "Y prompt"}, {"role": "user", "content": "first answer"}]]
    summary = json.loads(result.to_llm())
    assert summary["summary"].startswith("actor_0 \u2192 actor_1 ran in ")
    assert [s["agent"] for s in summary["steps"]] == ["actor_0", "actor_1"]
    assert [p["text"] for p in k.search_namespace("ns:y")] == ["first answer", "second answer"]


def test_runs_of_one_korvane_share_one_connection(k, provider):
    agent = k.agent("a", "S")
    for _ in range(3):
        agent.run("hi", "u")
    k.agent("b", "S").run("hi", "u")
    k.pipeline("p").agent("x", "X").agent("y", "Y").run("hi", "u")
    other = Korvane("openai", "m", "k", endpoint=provider.base_url)
    other.agent("a", "S").run("hi", "u")
    connections = [r["connection"] for r in provider.requests()]
    assert len(connections) == 7
    assert len(set(connections[:6])) == 1  # every run of k, agents and pipeline alike
    assert connections[6] != connections[0]  # another object, its own connection


def echoed_question(result):
    """The question that the echoing provider answered (its answer is the
    request's body), or the failure."""
    if not result.ok:
        return "failed: " + result.text
    return json.loads(result.text)["messages"][-1]["content"]


FORKED = {}  # what the forked children run with


def ask_in_child(question):
    return echoed_question(FORKED["agent"].run(question, "u"))


def answers_of_forked_children(questions_per_child):
    """Forks a child (os.fork) per list of questions; each asks its own, while
    the parent goes on, and reports what was answered."""
    import os
    read_end, write_end = os.pipe()
    pids = []
    for questions in questions_per_child:
        pid = os.fork()
        if pid == 0:
            try:
                os.write(write_end, (json.dumps([ask_in_child(q) for q in questions]) +
                                     "\n").encode())
            finally:
                os._exit(0)
        pids.append(pid)
    os.close(write_end)

    def collect():
        for pid in pids:
            os.waitpid(pid, 0)
        with os.fdopen(read_end) as pipe:
            return sorted(a for line in pipe for a in json.loads(line))
    return collect


@pytest.mark.parametrize("fork_with", ["multiprocessing pool", "os.fork"])
def test_forked_children_never_use_the_parents_connection(fake_provider, fork_with):
    import multiprocessing
    fake_provider.queue(echo=True, times=0)
    k = Korvane("openai", "m", "k", endpoint=fake_provider.base_url)
    FORKED["agent"] = agent = k.agent("a", "S")
    assert echoed_question(agent.run("parent-first", "u")) == "parent-first"
    children = [["child-%d-%02d" % (c, i) for i in range(10)] for c in range(4)]
    parent = ["parent-%02d" % i for i in range(20)]
    try:
        if fork_with == "os.fork":
            collect = answers_of_forked_children(children)
            parent_answers = [ask_in_child(q) for q in parent]
            child_answers = collect()
        else:
            with multiprocessing.get_context("fork").Pool(len(children)) as pool:
                pending = pool.map_async(ask_in_child, sum(children, []), chunksize=1)
                parent_answers = [ask_in_child(q) for q in parent]
                child_answers = sorted(pending.get(timeout=120))
    finally:
        FORKED.clear()
    assert parent_answers == parent
    assert child_answers == sum(children, [])
    assert echoed_question(agent.run("parent-last", "u")) == "parent-last"
    connections = {json.loads(r["body"])["messages"][-1]["content"]: r["connection"]
                   for r in fake_provider.requests()}
    parent_connections = {c for q, c in connections.items() if q.startswith("parent-")}
    child_connections = {c for q, c in connections.items() if q.startswith("child-")}
    assert len(parent_connections) == 1  # before, during and after the children's calls
    assert not parent_connections & child_connections


# Timed by pytest-timeout's thread: the test's own SIGALRM timer would cancel
# the one pytest-timeout's signal method sets.
@pytest.mark.timeout(method="thread")
@pytest.mark.filterwarnings("ignore:.*multi-threaded.*:DeprecationWarning")  # the timer thread
def test_a_child_forked_during_a_run_does_not_go_on_with_it(fake_provider, tmp_path):
    """A SIGALRM handler, run while a call waits for its reply, forks; the
    child opens a file (on a number the client may have held) and returns
    from the handler into the call."""
    import os
    import signal
    k = Korvane("openai", "m", "k", endpoint=fake_provider.base_url)
    agent = k.agent("a", "S")
    assert agent.run("warm", "u").ok  # the connection that the child inherits
    fake_provider.queue(body=openai_reply("Hello!"), hold=True)
    parent_pid = os.getpid()
    read_end, write_end = os.pipe()
    forked = {}

    def fork_once_the_call_waits(signum, frame):
        if forked or len(fake_provider.requests()) < 2:
            return
        signal.setitimer(signal.ITIMER_REAL, 0)
        pid = os.fork()
        if pid == 0:
            forked["file"] = open(tmp_path / "child.txt", "w")
            return
        forked["pid"] = pid
        fake_provider.release()

    previous = signal.signal(signal.SIGALRM, fork_once_the_call_waits)
    signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
    try:
        try:
            result = agent.run("held", "u")
            outcome = {"ok": result.ok, "text": result.text}
        except BaseException as e:  # reported by the child, never raised in it
            outcome = {"raised": repr(e)}
        if os.getpid() != parent_pid:
            try:
                forked["file"].write("the child's own line\n")
                forked["file"].close()
                os.write(write_end, json.dumps(outcome).encode())
            finally:
                os._exit(0)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    os.close(write_end)
    os.waitpid(forked["pid"], 0)
    with os.fdopen(read_end) as pipe:
        child = json.loads(pipe.read())
    assert outcome == {"ok": True, "text": "Hello!"}
    assert child["ok"] is False
    assert child["text"] == (
        "[LLM error: LLM[custom]: error sending request for url (%s/chat/completions): "
        "the process forked during the call: the forked process does not go on with its "
        "parent's transfer]" % fake_provider.base_url)
    assert (tmp_path / "child.txt").read_text() == "the child's own line\n"
    assert [json.loads(r["body"])["messages"][-1]["content"]
            for r in fake_provider.requests()] == ["warm", "held"]
    assert agent.run("after", "u").ok


def test_programs_the_process_starts_inherit_no_socket(k):
    import os
    import signal
    agent = k.agent("a", "S")
    for question in ("one", "two"):
        assert agent.run(question, "u").ok
    def held_by(pid):
        """What each descriptor of the process names; one closed meanwhile
        (the starting program's own) is left out."""
        names = []
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                names.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
            except FileNotFoundError:
                pass
        return names

    pid = os.posix_spawn("/bin/sleep", ["sleep", "600"], os.environ)
    try:
        held = held_by(pid)
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    assert [name for name in held if name.startswith("socket:")] == []


# Lists the threads of process argv[1] over and over until its standard
# input closes, then prints those it saw that were not in argv[2].
WATCH_THREADS = """
import os, select, sys
tasks, before, seen = "/proc/%s/task" % sys.argv[1], set(sys.argv[2].split(",")), set()
print("watching", flush=True)
while not select.select([sys.stdin], [], [], 0)[0]:
    seen.update(set(os.listdir(tasks)) - before)
print(",".join(sorted(seen)))
"""


def test_runs_by_a_host_name_share_one_connection_and_start_no_thread(fake_provider):
    """libcurl resolves the name itself, once, and answers it from its cache
    while the connection is kept: no run starts a thread."""
    import os
    import subprocess
    name = loopback_name()
    if name is None:
        pytest.skip("no name in /etc/hosts stands for 127.0.0.1 alone")
    fake_provider.queue(body=openai_reply("Hello!"), times=0)
    k = Korvane("openai", "m", "k", endpoint="http://%s:%d" % (name, fake_provider.port))
    agent = k.agent("a", "S")
    assert agent.run("first", "u").ok
    watcher = subprocess.Popen(
        [sys.executable, "-c", WATCH_THREADS, str(os.getpid()),
         ",".join(os.listdir("/proc/self/task"))],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert watcher.stdout.readline() == "watching\n"
    try:
        for _ in range(100):
            assert agent.run("by name", "u").ok
    finally:
        started, _ = watcher.communicate(timeout=60)
    assert started.strip() == ""
    sent = fake_provider.requests()
    assert len(sent) == 101
    assert len({r["connection"] for r in sent}) == 1
    assert all(b"\r\nHost: %s:%d\r\n" % (name.encode(), fake_provider.port) in r["head"]
               for r in sent)


def interrupt_soon():
    """A child process that sends this process SIGINT in a second: while a
    run holds the interpreter lock, no thread of this process could."""
    import os
    import subprocess
    import sys
    code = "import os, signal, time; time.sleep(1); os.kill(%d, signal.SIGINT)" % os.getpid()
    return subprocess.Popen([sys.executable, "-c", code])


# An agent or actor whose namespace the kernel would refuse every write to
# (a NUL, a ".." segment) fails the run as register_agent fails, before any
# request is sent or anything is registered or logged, wherever the actor
# stands in a pipeline.
NUL_REFUSED = "Namespace path contains null byte"


def traversal_refused(namespace):
    return f"Path traversal '..' rejected in namespace: {namespace}"


@pytest.mark.parametrize("make_run, message", [
    (lambda k: k.agent("a/../b", "S").run, traversal_refused("ns:a/../b")),
    (lambda k: k.agent("a\0b", "S").run, NUL_REFUSED),
    (lambda k: k.pipeline("p").agent("x/..", "S").agent("y", "S").run, traversal_refused("ns:x/..")),
    (lambda k: k.pipeline("p").agent("x", "S").agent("y\0", "S").run, NUL_REFUSED),
    (lambda k: k.pipeline("p").agent("writer", "S").agent("a/../b", "S").run,
     traversal_refused("ns:a/../b")),
    (lambda k: k.pipeline("p").agent("writer", "S").agent("editor", "S").agent("a/../b", "S").run,
     traversal_refused("ns:a/../b")),
], ids=["agent ..", "agent NUL", "first actor ..", "second actor NUL", "second actor ..",
        "third actor .."])
def test_a_run_refuses_a_name_whose_namespace_the_kernel_refuses(k, provider, make_run, message):
    provider.reset()
    provider.queue(body=openai_reply("Hello!"))
    entries = k.audit_count()
    with pytest.raises(RuntimeError) as info:
        make_run(k)("hi", "u")
    assert str(info.value) == message
    assert provider.requests() == []
    assert k.agent_count() == 0 and k.kernel_stats()["total_agents"] == 0
    assert k.audit_count() == entries


def kernel_state(k, provider):
    """What a refused run must leave as it was: requests sent, packets,
    audit entries and the kernel's counts."""
    return len(provider.requests()), k.packet_count(), k.audit_count(), k.kernel_stats()


# A run of an agent that the kernel admits no write from fails as the
# agent's memory_write does, before anything is sent, stored or logged; once
# resumed, the agent runs as before.
@pytest.mark.parametrize("calls, refusal", [
    (["suspend_agent"], "Operation mem_write not allowed in phase suspended"),
    (["terminate_agent"], "Operation mem_write not allowed in phase terminating"),
    (["suspend_agent", "resume_agent"], None),
], ids=["suspended", "terminated", "suspended then resumed"])
def test_a_run_of_an_agent_the_kernel_admits_no_write_from_sends_nothing(k, provider, calls,
                                                                          refusal):
    agent = k.agent("a", "S")
    assert agent.run("first", "u").ok
    pid = agent.pid()
    for call in calls:
        getattr(k, call)(pid)
    before = kernel_state(k, provider)
    if refusal is not None:
        with pytest.raises(RuntimeError) as info:
            agent.run("hi", "u")
        assert str(info.value) == refusal
        assert kernel_state(k, provider) == before
        with pytest.raises(RuntimeError) as written:
            k.memory_write(pid, "x", "u", "p")
        assert str(written.value) == refusal
        return
    result = agent.run("hi", "u")
    assert (result.ok, result.text, result.errors) == (True, "Hello!", [])
    requests, packets, entries, _ = kernel_state(k, provider)
    assert (requests, packets, entries) == (before[0] + 1, before[1] + 2, before[2] + 2)
    assert [p["text"] for p in k.search_namespace("ns:a")][-2:] == ["hi", "Hello!"]


def test_a_pipeline_registers_an_actor_named_as_a_suspended_agent_afresh(k, provider):
    agent = k.agent("a", "S")
    k.suspend_agent(agent.pid())
    result = k.pipeline("p").agent("a", "S").run("hi", "u")
    assert (result.ok, result.text, len(provider.requests())) == (True, "Hello!", 1)
    assert [p["packet_type"] for p in k.search_namespace("ns:a")] == ["Input", "LlmRaw"]


# The agent (or actor) is suspended while its LLM call waits for the reply,
# from a signal handler, which runs during the call: the answer the kernel
# then refuses to store makes the result not ok.
@pytest.mark.timeout(method="thread")
@pytest.mark.filterwarnings("ignore:.*multi-threaded.*:DeprecationWarning")  # the timer thread
@pytest.mark.parametrize("make_run", [
    lambda k: k.agent("a", "S").run,
    lambda k: k.pipeline("p").agent("a", "S").run,
], ids=["agent", "pipeline actor"])
def test_an_answer_the_kernel_refuses_to_store_makes_the_run_not_ok(k, provider, make_run):
    import signal
    provider.reset()
    provider.queue(body=openai_reply("Hello!"), hold=True)
    run = make_run(k)
    suspended = []

    def suspend_once_the_call_waits(signum, frame):
        if suspended or len(provider.requests()) < 1:
            return
        signal.setitimer(signal.ITIMER_REAL, 0)
        [pid] = [a["pid"] for a in k.list_agents()]
        k.suspend_agent(pid)
        suspended.append(pid)
        provider.release()

    previous = signal.signal(signal.SIGALRM, suspend_once_the_call_waits)
    signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
    try:
        result = run("hi", "u")
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert suspended
    refusal = "Answer not stored: Operation mem_write not allowed in phase suspended"
    assert (result.ok, result.text, result.errors) == (False, "Hello!", [refusal])
    assert [p["packet_type"] for p in k.search_namespace("ns:a")] == ["Input"]


# Without an endpoint only a known provider's name names a host: a run of
# any other name sends nothing, neither prompt nor key, and stores and logs
# nothing. Any request would go through the proxy set here, the fake
# provider, and be counted there.
KNOWN_PROVIDERS = ("openai, anthropic, gemini, deepseek, groq, together, mistral, cohere, "
                   "fireworks, perplexity, openrouter, ollama, lmstudio, vllm")
SECRET_KEY = "sk-unsent-" + secrets.token_hex(8)


def unknown_provider(name):
    return (f"unknown provider '{name}' and no endpoint: nothing was sent; name a known "
            f"provider ({KNOWN_PROVIDERS}) or give an endpoint")


def from_env(monkeypatch, name, endpoint=None):
    for variable in LLM_VARIABLES:
        monkeypatch.delenv(variable, raising=False)
    monkeypatch.setenv("KORVANE_LLM_PROVIDER", name)
    monkeypatch.setenv("KORVANE_LLM_MODEL", "m")
    monkeypatch.setenv("KORVANE_LLM_API_KEY", SECRET_KEY)
    if endpoint is not None:
        monkeypatch.setenv("KORVANE_LLM_ENDPOINT", endpoint)
    return Korvane.from_env()


@pytest.fixture
def proxied(fake_provider, monkeypatch):
    for name in ("http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        monkeypatch.setenv(name, fake_provider.base_url)
    return fake_provider


@pytest.mark.parametrize("make, name", [
    (lambda mp: Korvane("Anthropic", "m", SECRET_KEY), "Anthropic"),
    (lambda mp: Korvane("gemini ", "m", SECRET_KEY), "gemini "),
    (lambda mp: Korvane("custom", "m", SECRET_KEY), "custom"),
    (lambda mp: Korvane("p", "m", SECRET_KEY), "p"),
    (lambda mp: Korvane("", "m", SECRET_KEY), ""),
    (lambda mp: from_env(mp, "OpenAI"), "OpenAI"),
    (lambda mp: Korvane.from_config_str(
        f"korvane:\n  provider: xai\n  model: m\n  api_key: {SECRET_KEY}\n"), "xai"),
    (lambda mp: Korvane(SECRET_KEY, "m", SECRET_KEY), None),
], ids=["Anthropic", "gemini and a space", "custom", "p", "empty", "from_env", "from_config_str",
        "the key as provider"])
@pytest.mark.parametrize("make_run", [
    lambda k: k.agent("a", "S").run,
    lambda k: k.pipeline("p").agent("a", "S").agent("b", "S").run,
], ids=["agent", "pipeline"])
def test_a_run_of_an_unknown_provider_without_endpoint_sends_nothing(proxied, monkeypatch, make,
                                                                    name, make_run):
    k = make(monkeypatch)
    before = (k.packet_count(), k.audit_count(), k.kernel_stats())
    with pytest.raises(RuntimeError) as info:
        make_run(k)("hi", "u")
    if name is not None:
        assert str(info.value) == unknown_provider(name)
    assert str(info.value).startswith("unknown provider '")
    assert SECRET_KEY not in str(info.value)
    assert proxied.requests() == []
    assert (k.packet_count(), k.audit_count(), k.kernel_stats()) == before


# A provider name outside the table with an endpoint, and a known one, send
# to the endpoint as before.
@pytest.mark.parametrize("make", [
    lambda mp, url: Korvane("Anthropic", "m", "k", endpoint=url),
    lambda mp, url: Korvane.custom(url, "m", "k"),
    lambda mp, url: from_env(mp, "Anthropic", url),
    lambda mp, url: from_env(mp, "anthropic", url),
], ids=["Anthropic with an endpoint", "custom", "from_env with an endpoint",
        "a known name from_env with an endpoint"])
def test_a_provider_with_an_endpoint_sends_to_it(provider, monkeypatch, make):
    provider.reset()
    provider.queue(body=answer_body("Hello!"))
    k = make(monkeypatch, provider.base_url)
    assert k.agent("a", "S").run("hi", "u").text == "Hello!"
    assert len(provider.requests()) == 1


@pytest.mark.parametrize("make_run", [
    lambda k: k.agent("a", "S").run,
    lambda k: k.pipeline("p").agent("a", "S").agent("b", "S").run,
])
def test_ctrl_c_stops_a_waiting_llm_call(k, provider, make_run):
    provider.reset()
    provider.queue(body=openai_reply("late"), delay=30)  # answered long after the signal
    run = make_run(k)
    entries = k.audit_count()
    killer = interrupt_soon()
    try:
        with pytest.raises(KeyboardInterrupt):
            run("hi", "u")
    finally:
        killer.wait()
    # The input packet written before the call stays, and nothing after it.
    assert [p["packet_type"] for p in k.search_namespace("ns:a")] == ["Input"]
    assert k.audit_count() == entries + 3  # the registration (two entries) and the input
    assert k.integrity_check()[0] is True
    # The object goes on working.
    provider.queue(body=openai_reply("Hello!"))
    assert k.agent("c", "S").run("again", "u").text == "Hello!"


# Run in a child process: makes it a network and mount namespace of its own
# in which a host name goes to a name server that never answers
# (/etc/resolv.conf names 127.0.0.1, where a UDP socket is bound that reads
# nothing) and the resolver waits `lookup_seconds` for it. False when no
# namespace can be made there (not root).
SILENT_NAME_SERVER = r"""
import ctypes, fcntl, os, socket, struct, tempfile

def isolate_with_a_silent_name_server(lookup_seconds):
    global name_server
    try:
        os.unshare(os.CLONE_NEWNS | os.CLONE_NEWNET)
    except PermissionError:
        return False
    libc = ctypes.CDLL(None, use_errno=True)
    MS_BIND, MS_REC, MS_PRIVATE = 4096, 16384, 1 << 18
    def mount(source, target, flags):
        if libc.mount(source, target, None, flags, None) != 0:
            raise OSError(ctypes.get_errno(), "mount on %s" % target.decode())
    mount(None, b"/", MS_REC | MS_PRIVATE)  # the bind mount stays in this namespace
    with tempfile.NamedTemporaryFile("w", suffix=".conf") as conf:
        conf.write("nameserver 127.0.0.1\noptions timeout:%d attempts:1\n" % lookup_seconds)
        conf.flush()
        mount(conf.name.encode(), b"/etc/resolv.conf", MS_BIND)
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as control:
        request = struct.pack("16sh22x", b"lo", 0)
        flags = struct.unpack_from("16sh", fcntl.ioctl(control, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(control, SIOCSIFFLAGS, struct.pack("16sh22x", b"lo", flags | IFF_UP))
    name_server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    name_server.bind(("127.0.0.1", 53))
    return True
"""


def test_ctrl_c_stops_a_run_waiting_for_a_host_name(limited_child):
    """Ctrl-C stops a run whose host name the name server never resolves at
    once, not when the resolver gives up. The Korvane goes right after,
    while libcurl's lookup thread still waits; the thread ends on its own."""
    import os
    import textwrap
    if os.geteuid() != 0:
        pytest.skip("a network and mount namespace of its own needs root")
    seen = limited_child(SILENT_NAME_SERVER + textwrap.dedent("""
    import json, os, signal, subprocess, sys, time
    if not isolate_with_a_silent_name_server(3):
        print(json.dumps({"skip": True}))
        raise SystemExit
    def threads():
        return len(os.listdir("/proc/self/task"))
    k = Korvane("openai", "m", "k", endpoint="http://llmhost.test:8080/v1")
    agent = k.agent("a", "S")
    before = threads()
    # Another process sends the signal: the run holds the interpreter lock.
    killer = subprocess.Popen([sys.executable, "-c", "import os, signal, time; time.sleep(1); "
                               "os.kill(%d, signal.SIGINT)" % os.getpid()])
    start = time.monotonic()
    try:
        agent.run("hi", "u")
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    seconds = time.monotonic() - start
    pending = threads() > before
    killer.wait()
    del agent, k
    deadline = time.monotonic() + 60
    while threads() > before and time.monotonic() < deadline:
        time.sleep(0.05)
    print(json.dumps({"outcome": outcome, "seconds": seconds, "pending": pending,
                      "ended": threads() == before}))
    """))
    if seen.get("skip"):
        pytest.skip("no network and mount namespace of its own can be made here")
    assert seen["outcome"] == "KeyboardInterrupt"
    assert seen["seconds"] < 2, seen
    assert seen["pending"], "the lookup had already ended: the run did not stop during it"
    assert seen["ended"], "the given-up lookup's thread never ended"


# Timed by pytest-timeout's thread: the test's own SIGALRM timer would cancel
# the one pytest-timeout's signal method sets.
@pytest.mark.timeout(method="thread")
@pytest.mark.filterwarnings("ignore:.*multi-threaded.*:DeprecationWarning")
def test_threads_wait_for_a_run_paused_in_a_signal_handler(fake_provider):
    # The main thread's run waits for a slow reply; its interrupt check runs
    # a SIGALRM handler that sleeps, letting go of the interpreter lock while
    # the run holds its Agent. Three threads' runs of that Agent wait for it
    # and then succeed, and a child forked meanwhile by another thread can
    # run the Agent: the run holding it is not in the child.
    import os
    import signal
    import threading
    import time
    fake_provider.queue(body=openai_reply("Hello!"), delay=1.5)  # the first request's reply
    fake_provider.queue(body=openai_reply("Hello!"), times=0)
    agent = Korvane("openai", "m", "k", endpoint=fake_provider.base_url).agent("a", "S")
    results, threads, child = [], [], {}

    def run_in_thread():
        try:
            results.append(agent.run("hi", "u").text)
        except Exception as e:  # noqa: BLE001 - what the test reports
            results.append(repr(e))

    def fork_and_run():
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.write(write_end, agent.run("child", "u").text.encode())
            finally:
                os._exit(0)
        os.close(write_end)
        child.update(pid=pid, read_end=read_end)

    def on_alarm(signum, frame):
        threads.extend(threading.Thread(target=run_in_thread) for _ in range(3))
        for thread in threads:
            thread.start()
        forker = threading.Thread(target=fork_and_run)
        forker.start()
        forker.join()
        time.sleep(0.3)

    previous = signal.signal(signal.SIGALRM, on_alarm)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        first = agent.run("first", "u")
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    for thread in threads:
        thread.join(timeout=60)
    assert first.ok and first.text == "Hello!"
    assert results == ["Hello!"] * 3
    os.waitpid(child["pid"], 0)
    with os.fdopen(child["read_end"]) as pipe:
        assert pipe.read() == "Hello!"
    assert agent.run("last", "u").text == "Hello!"


def test_pipeline_reregisters_its_actors_on_every_run(k, provider):
    # Distinct answers: equal packets written within one millisecond are one
    # packet, and two runs over one kept connection can take less than that.
    provider.reset()
    for text in ("one", "two", "three", "four"):
        provider.queue(body=openai_reply(text))
    pipeline = k.pipeline("p").agent("x", "").agent("y", "")
    pipeline.run("a", "u")
    pipeline.run("b", "u")
    assert k.agent_count() == 4
    assert len(k.search_namespace("ns:x")) == 4


def test_pipeline_without_actors_returns_its_input(k, provider):
    result = k.pipeline("p").run("hi", "u")
    assert (result.text, result.actors, result.steps) == ("hi", 0, 0)
    assert provider.requests() == []
    summary = json.loads(result.to_llm())
    assert summary["summary"].startswith("Pipeline 'p' completed in ")
    assert summary["steps"] == []


def test_llm_failure_becomes_the_answer():
    port = closed_port()
    k = Korvane("openai", "m", "k", endpoint=f"http://127.0.0.1:{port}")
    result = k.agent("a", "S").run("hi", "u")
    assert result.text.startswith(
        f"[LLM error: LLM[custom]: error sending request for url "
        f"(http://127.0.0.1:{port}/chat/completions)")
    assert result.text.endswith("]")
    assert result.steps == 4
    assert k.search_namespace("ns:a")[1]["packet_type"] == "LlmRaw"
    # ... and the result reports it as its failure.
    assert result.ok is False
    assert result.errors == [result.text[len("[LLM error: "):-1]]
    assert "\u274c Agent failed" in str(result)
    assert json.loads(result.to_llm())["status"] == "error"
    assert json.loads(result.to_json())["status"]["ok"] == {"source": "kernel", "value": False}


def test_pipeline_goes_on_after_a_failed_call(k, provider):
    provider.reset()
    provider.queue(status=500, body=openai_reply("ignored"))
    provider.queue(body=openai_reply("Second"))
    result = k.pipeline("p").agent("x", "X").agent("y", "Y").run("hi", "u")
    assert result.text == "Second"
    assert result.ok is False
    assert result.errors == ["LLM[custom]: HTTP status 500"]
    second_input = json.loads(provider.requests()[1]["body"])["messages"][1]["content"]
    assert second_input == "[LLM error: LLM[custom]: HTTP status 500]"


def failed_run_from_env(monkeypatch, provider, key, endpoint):
    """A Korvane made from the environment and the result of a run whose LLM
    call fails at `endpoint`."""
    monkeypatch.setenv("KORVANE_LLM_PROVIDER", provider)
    monkeypatch.setenv("KORVANE_LLM_MODEL", "m")
    monkeypatch.setenv("KORVANE_LLM_API_KEY", key)
    monkeypatch.setenv("KORVANE_LLM_ENDPOINT", endpoint)
    k = Korvane.from_env()
    return k, k.agent("a", "S").run("hi", "u")


def every_text(k, result):
    """Each text in which a run's LLM failure shows."""
    return [result.text, result.to_json(), result.to_otel(), result.to_llm(),
            result.provenance(), str(result), repr(result), *result.errors, *result.warnings,
            k.kernel_export(), json.dumps(k.search_namespace("ns:a"))]


# A query parameter is secret by its name's ending (key, token, secret,
# password, sig, signature); a value this short is masked by its name only,
# not as a known secret.
@pytest.mark.parametrize("name", ["X-Api-Key", "client_secret", "AccessToken", "X-Amz-Signature"])
def test_query_parameters_secret_by_their_name_appear_in_no_text(monkeypatch, name):
    value = "Q-" + secrets.token_hex(2)
    endpoint = f"http://127.0.0.1:{closed_port()}/v1?{name}={value}"
    k, result = failed_run_from_env(monkeypatch, "openai", "sk-plain-0123456789", endpoint)
    assert f"/v1?{name}=****)" in result.text
    for text in every_text(k, result):
        assert value not in text


# A parameter opens only after '?' or '&': a secret one after '#' or ';' is
# not read as a parameter, and its value shows (docs/LIMITS.md says so).
@pytest.mark.parametrize("tail", ["/v1#key=%s", "/v1;key=%s", "/v1?a=1;key=%s"])
def test_a_secret_parameter_after_a_hash_or_semicolon_shows(monkeypatch, tail):
    value = "Q-" + secrets.token_hex(2)
    endpoint = f"http://127.0.0.1:{closed_port()}" + tail % value
    k, result = failed_run_from_env(monkeypatch, "openai", "sk-plain-0123456789", endpoint)
    shown = [result.text, result.to_json(), str(result), *result.errors,
             json.dumps(k.search_namespace("ns:a"))]
    assert all(value in text for text in shown)
    # Behind '&' in the fragment it is a parameter again.
    k, result = failed_run_from_env(monkeypatch, "openai", "sk-plain-0123456789",
                                    endpoint.replace("#", "#a=1&").replace(";", "&"))
    assert not any(value in text for text in every_text(k, result))


@pytest.mark.parametrize("key, hidden", [
    ("AIzaSECRET-0123456789", ["SECRET"]),
    # A control character and a space: the address shows the first
    # percent-encoded, the second as it is.
    ("AIza\x01HEAD TAILSECRET123", ["HEAD", "TAILSECRET123"]),
    ("a\x1b TAILSECRET", ["TAILSECRET"]),
])
def test_gemini_key_appears_in_no_text(monkeypatch, key, hidden):
    port = closed_port()
    k, result = failed_run_from_env(monkeypatch, "gemini", key, f"http://127.0.0.1:{port}")
    assert result.text.startswith("[LLM error: LLM[gemini]: ")
    assert f"generateContent?key=****)" in result.text
    for text in every_text(k, result):
        for secret in [key, *hidden]:
            assert secret not in text


@pytest.mark.parametrize("make, name", [
    (lambda key: Korvane("gemini", "m", key, endpoint="http://127.0.0.1:9"), "api_key"),
    (lambda key: Korvane.custom("http://127.0.0.1:9", "m", key), "token"),
    (lambda key: Korvane.from_config_str(f"korvane:\n  api_key: {key}\n"), "yaml"),
])
def test_unencodable_key_shows_in_the_error_only_as_the_character(make, name):
    key = "AIza\ud800SECRET"
    with pytest.raises(UnicodeEncodeError) as info:
        make(key)
    # The message shows the character and the argument, the object only the
    # character.
    assert f"argument '{name}': " in str(info.value)
    assert "SECRET" not in str(info.value) and "SECRET" not in repr(info.value)
    assert info.value.object == "\ud800"


def basic(user_info):
    """The Basic authorization that a user-info goes out as."""
    return base64.b64encode(user_info.encode()).decode()


QUOTE_HEAD = {"status": 400, "quote_head": True}


def provider_error(message):
    """A provider's reply refusing the call with `message`."""
    return {"status": 401, "body": json.dumps({"error": {"message": message}})}


# `endpoint` and `shown` (how the failure text shows the address, or None)
# hold "{host}" for 127.0.0.1 and a closed port, or, when `reply` is given,
# the fake provider's port, which answers with `reply`; no text holds any of
# `secrets`, nor the key.
@pytest.mark.parametrize("provider, key, endpoint, shown, secrets, reply", [
    ("openai", "sk-plain-0123456789", "http://user:pw-SECRET@{host}", "(http://****@{host}/",
     ["pw-SECRET"], None),
    # A key holding characters that end a query value leaves no tail.
    ("gemini", "AIza#SECRET&tail x-0123", "http://{host}", None, ["SECRET", "tail x"], None),
    # However the password is written, the whole user-info is masked.
    *[("openai", "sk-plain-0123456789", endpoint, shown, ["SECRET"], None)
      for endpoint, shown in [
        ("http://name-SECRET:pw/SECRET@{host}/v1", "(http://****@{host}/v1/"),
        ("http://name-SECRET:pw?SECRET@{host}/v1", "(http://****@{host}/v1/"),
        ("http://name-SECRET:pw#SECRET@{host}/v1", "(http://****@{host}/v1/"),
        ("http://name-SECRET:pw@SECRET@{host}/v1", "(http://****@{host}/v1/"),
        ("http://name-SECRET:pw%40SECRET@{host}/v1", "(http://****@{host}/v1/"),
        ("http://name-SECRET:pw SECRET@{host}/v1", "(http://****@{host}/v1/"),
        ("http://name-SECRET:SECRET\uff20{host}/v1", "(http://****\uff20{host}/v1/"),
        ("name-SECRET:SECRET@{host}/v1", "(****@{host}/v1/"),
        ("//name-SECRET:SECRET@{host}/v1", "(//****@{host}/v1/"),
        ("http://name-SECRET:@{host}/v1", "(http://****@{host}/v1/"),
        ("http://name-SECRET@{host}/v1", "(http://****@{host}/v1/"),
        # User names holding ',' or a quote, a password of digits and ','.
        ("http://a,b-SECRET:SECRET@{host}/v1", "(http://****@{host}/v1/"),
        ("http://a\"b-SECRET:SECRET@{host}/v1", "(http://****@{host}/v1/"),
        ("http://a'b-SECRET:SECRET@{host}/v1", "(http://****@{host}/v1/"),
        ("http://user:123,SECRET@{host}/v1", "(http://****@{host}/v1/"),
    ]],
    # An empty port is the scheme's own: libcurl reads the name before it as
    # the host, which the transfer's failure names, and what follows as the
    # path or the query; but the name may as well open a password holding a
    # '/', '?' or '#', so the user-info runs to the last at-sign and the
    # name, a part of it, shows masked wherever it stands.
    *[("openai", "sk-plain-0123456789", endpoint, shown, ["SECRET"], None)
      for endpoint, shown in [
        ("http://127.0.0.1:/v1@{host}", "(http://****@****:{port}/chat/completions): "
                                        "Failed to connect to **** port 80 "),
        ("http://127.0.0.1:?v1@{host}", "(http://****@****:{port}/chat/completions): "
                                        "Failed to connect to **** port 80 "),
        ("http://127.0.0.1://SECRET@{host}/v1", "(http://****@****:{port}/v1/"),
    ]],
    # Addresses libcurl refuses (one, three or four slashes with a bad port,
    # a bad user or a bad host; no scheme): the user-info is masked where it
    # stands, the host shown.
    *[(provider, "sk-plain-0123456789", endpoint, shown, ["carol", "S3cretPW9"], None)
      for provider in ["anthropic", "gemini", "openai"]
      for endpoint, shown in [
        ("http:/carol:S3cretPW9@127.0.0.1:99999/v1", "(http:/****@127.0.0.1:99999/v1/"),
        ("http:///carol:S3cretPW9@127.0.0.1:99999/v1", "(http:///****@127.0.0.1:99999/v1/"),
        ("http:////carol:S3cretPW9@127.0.0.1:99999/v1", "(http:////****@127.0.0.1:99999/v1/"),
        ("http:////carol:S3cretPW9@{host}/v1", "(http:////****@{host}/v1/"),
        ("https:/ca rol:S3cretPW9@{host}/v1", "(https:/****@{host}/v1/"),
        ("http:///carol:S3cretPW9@{host}x/v1", "(http:///****@{host}x/v1/"),
        ("http:/carol:p@S3cretPW9@bad<host>:1/v1", "(http:/****@bad<host>:1/v1/"),
        ("http:/carolS3cretPW9@127.0.0.1:1x/v1", "(http:/****@127.0.0.1:1x/v1/"),
        ("carol:S3cretPW9@127.0.0.1:99999/v1", "(****@127.0.0.1:99999/v1/"),
    ]],
    # A password holding a raw '/', '?' or '#' in an address libcurl refuses
    # (one slash and an empty port, three slashes and a bad port, four
    # slashes, an empty user name): the user-info runs to the last at-sign.
    *[(provider, "sk-plain-0123456789", endpoint, shown, ["Sx9Secr", "Tail7"], None)
      for provider in ["anthropic", "gemini", "openai"]
      for c in "/?#"
      for endpoint, shown in [
        (f"http:/alice:Sx9Secr{c}Tail7@127.0.0.1:/v1", "(http:/****@127.0.0.1:/v1/"),
        (f"http:///alice:Sx9Secr{c}Tail7@127.0.0.1:99999/v1", "(http:///****@127.0.0.1:99999/v1/"),
        (f"http:////alice:Sx9Secr{c}Tail7@127.0.0.1:9/v1", "(http:////****@127.0.0.1:9/v1/"),
        (f"http:/:Sx9Secr{c}Tail7@{{host}}/v1", "(http:/****@{host}/v1/"),
        (f"http:////:Sx9Secr{c}Tail7@{{host}}/v1", "(http:////****@{host}/v1/"),
    ]],
    # One or three slashes after the scheme: libcurl reads the user-info all
    # the same and sends it as Basic authorization, which the provider
    # quotes.
    *[(provider, "sk-quoted-0123456789", endpoint, None,
       ["S3cretPW9", basic("carol:S3cretPW9"), basic("carol:S3cretPW9")[:12]], QUOTE_HEAD)
      for provider in ["anthropic", "gemini", "openai"]
      for endpoint in ["http:/carol:S3cretPW9@{host}/v1", "http:///carol:S3cretPW9@{host}/v1"]],
    # A user-info too short to be masked wherever it stands is masked where
    # the transfer reads it.
    *[("openai", "sk-plain-0123456789", f"http:{slashes}ab:pw12@{{host}}/v1",
       f"(http:{slashes}****@{{host}}/v1/", ["ab:pw12"], None) for slashes in ["/", "///"]],
    # No scheme, so nothing is sent: a password that the shown address would
    # mask in part or percent-encode is masked whole first.
    *[(provider, "sk-plain-0123456789", endpoint, "(****@{host}/v1/", ["PWa1xSECRET", "PWb2yTAIL"],
       None)
      for provider in ["anthropic", "gemini", "openai"]
      for endpoint in ["carol:PWa1xSECRET\rPWb2yTAIL@{host}/v1",
                       "carol:PWa1xSECRET://PWb2yTAIL@{host}/v1"]],
    # A provider echoes an escaped password or key with the hex digits of
    # its escapes in the other case.
    *[(provider, "sk-plain-0123456789", f"http://carol:{written}@{{host}}/v1", None,
       [echoed, written], provider_error(f"password {echoed} rejected"))
      for provider in ["anthropic", "gemini", "openai"]
      for written, echoed in [("p%40ss%3aw0rd-99", "p%40ss%3Aw0rd-99"),
                              ("p%40ss%3Aw0rd-99", "p%40ss%3aw0rd-99"),
                              ("caf%c3%a4-pw99", "caf%C3%A4-pw99"),
                              ("caf%C3%A4-pw99", "caf%c3%a4-pw99")]],
    # A password beyond ASCII, written as such, echoed percent-encoded as
    # UTF-8 in either case.
    *[(provider, "sk-plain-0123456789", "http://carol:p\u00e4ssw\u00f6rd-99@{host}/v1", None,
       [echoed, "p\u00e4ssw\u00f6rd-99"], provider_error(f"password {echoed} rejected"))
      for provider in ["anthropic", "gemini", "openai"]
      for echoed in ["p%C3%A4ssw%C3%B6rd-99", "p%c3%a4ssw%c3%b6rd-99"]],
    # A password holding a space and a '+', echoed form-encoded.
    *[(provider, "sk-plain-0123456789", f"http://carol:{written}@{{host}}/v1", None,
       [echoed, "pass+word"], provider_error(f"password pw={echoed} rejected"))
      for provider in ["anthropic", "gemini", "openai"]
      for written, echoed in [("pass%20word%2B99", "pass+word%2B99"),
                              ("pass%20word%2B99", "pass+word%2b99"),
                              ("pass%20word%2b99", "pass+word%2B99")]],
    # A query value holding a space and a '+', echoed with "%20" for the
    # space beside the '+' as it is, or with '+' for both.
    *[(provider, "sk-plain-0123456789", f"http://{{host}}/v1?token={written}", None,
       [echoed, "SE+CRET", "SE%2BCRET", "SE CRET"], provider_error(f"token {echoed} rejected"))
      for provider in ["anthropic", "gemini", "openai"]
      for written, echoed in [("tok+SE%2BCRET-1", "tok%20SE+CRET-1"),
                              ("tok%20SE%2BCRET-1", "tok%20SE+CRET-1"),
                              ("tok%20SE%2bCRET-1", "tok+SE+CRET-1")]],
    *[(provider, "sk-LOWERHEX/KEY9", "http://{host}/v1", None,
       ["sk-LOWERHEX%2fKEY9", "sk-LOWERHEX%2FKEY9"],
       provider_error("key sk-LOWERHEX%2fKEY9 rejected"))
      for provider in ["anthropic", "gemini", "openai"]],
    # The secret query values of the endpoint, in any case.
    *[("openai", "sk-plain-0123456789", f"http://{{host}}/v1?a=1&{name}=q-SECRET&b=2",
       f"(http://{{host}}/v1?a=1&{name}=****&b=2/", ["q-SECRET"], None)
      for name in ["key", "api_key", "APIKEY", "access_token", "Token", "password", "secret",
                   "sig", "Signature"]],
    # The provider quotes the request head: the Basic authorization that the
    # endpoint's user-info goes out as, and the key, in every protocol.
    *[(provider, "sk-quoted-0123456789", "http://carol:s3cr%2Ft-pw@{host}/v1", None,
       ["s3cr", "t-pw", basic("carol:s3cr/t-pw"), basic("carol:s3cr/t-pw")[:12]], QUOTE_HEAD)
      for provider in ["anthropic", "gemini", "openai"]],
    # A key with surrounding spaces reaches the provider trimmed, and is
    # echoed so.
    ("openai", "  sk-trimmed-0123456789 ", "http://{host}/v1", None, ["sk-trimmed-0123456789"],
     {"status": 401, "body": json.dumps(
         {"error": {"message": "Incorrect API key provided: sk-trimmed-0123456789."}})}),
    ("openai", "  sk-trimmed-0123456789 ", "http://{host}/v1", None, ["sk-trimmed-0123456789"],
     QUOTE_HEAD),
    # A Gemini key holding '#', '&' or a space goes out whole, percent-encoded.
    *[("gemini", key, "http://{host}/v1", None, [key, quote(key, safe="-._~"), "SECRET"],
       QUOTE_HEAD) for key in ["AIza#SECRET-0123", "AIza&SECRET-0123", "AIza SECRET-0123"]],
    # A path holding '@' after the host: the user-info runs to the last
    # at-sign, so the host and the path up to it show masked.
    ("openai", "sk-plain-0123456789", "http://{host}/v1/@me",
     "(http://****@me/chat/completions): Failed to connect to **** port {port} ", [], None),
])
def test_endpoint_password_and_key_appear_in_no_text(request, monkeypatch, provider, key, endpoint,
                                                     shown, secrets, reply):
    if reply is None:
        host = f"127.0.0.1:{closed_port()}"
    else:
        fake = request.getfixturevalue("fake_provider")
        fake.queue(**reply)
        host = f"127.0.0.1:{fake.port}"
    k, result = failed_run_from_env(monkeypatch, provider, key, endpoint.format(host=host))
    assert result.text.startswith("[LLM error: LLM[")
    if shown is not None:
        assert shown.format(host=host, port=host.split(":")[1]) in result.text
    if reply is not None and reply.get("quote_head"):
        # The provider's message is the request head, masked.
        assert result.text.startswith(f"[LLM error: LLM[{provider}]: POST /v1/")
        if provider == "gemini":
            # The key went out whole, whatever it holds.
            [sent] = fake.requests()
            target = sent["head"].decode("latin-1").split(" ")[1]
            assert parse_qs(urlsplit(target).query)["key"] == [key]
    for text in every_text(k, result):
        for secret in [key] + secrets:
            assert secret not in text


# A provider's message reads as it was sent but for the user-info of its
# URLs: no word, e-mail address, time or path is lost.
@pytest.mark.parametrize("message, shown", [
    *[(text, text) for text in [
        "Quota exceeded at https://billing.example.com: contact finance@example.com today",
        "Error at 12:30@server",
        "write to mailto:help@example.com or call",
        "see https://docs.example.com/limits\nor mail ops@example.com",
        "retry at http://h:8080, then ask admin@h",
        "file /srv/data@2024/k.db and sqlite:data@2024.db are locked",
        "http://host/path@x and http://h/a@b?c=d@e",
    ]],
    ("upstream https://a,b:SECRET@proxy.example.com failed",
     "upstream https://****@proxy.example.com failed"),
    ("proxy 'http://u:p\"q@proxy:3128', then mail x@y.z",
     "proxy 'http://****@proxy:3128', then mail x@y.z"),
    ("see https://user:123,SECRET@h/a and b@c.d", "see https://****@h/a and b@c.d"),
    # A password that starts with '/', '?' or '#'.
    *[(f"proxy {url}://bob:{first}S3cretpw@proxy.example.com:8080 denied, ask ops@h",
       f"proxy {url}://****@proxy.example.com:8080 denied, ask ops@h")
      for url in ["https", "http"] for first in "/?#"],
    ("via //bob:?S3cretpw@proxy.example.com:8080 denied",
     "via //****@proxy.example.com:8080 denied"),
    # Any number of slashes after the scheme but none.
    ("proxy http:/u:p@127.0.0.1:9/r denied, ask ops@h",
     "proxy http:/****@127.0.0.1:9/r denied, ask ops@h"),
    ("url http:///u:p@127.0.0.1:9/r, then x@y", "url http:///****@127.0.0.1:9/r, then x@y"),
    ("url (http:////alice:Sx9Secr?Tail7@127.0.0.1:9/v1) refused",
     "url (http:////****@127.0.0.1:9/v1) refused"),
    # Words joined by other white space read the same.
    *[(text.replace(" ", space), shown.replace(" ", space))
      for space in ["\u00a0", "\u3000", "\u000b", "\u000c"]
      for text, shown in [
        ("Quota exceeded at https://billing.example.com: contact finance@example.com today",) * 2,
        ("see http://host and x@y",) * 2,
        ("http://u:pw and mail x@y.z",) * 2,
        ("upstream https://a,b:SECRET@proxy.example.com failed",
         "upstream https://****@proxy.example.com failed"),
        ("url //user:pw@h/v1?key=SECRET-0123 refused", "url //****@h/v1?key=**** refused"),
        ("GET https://h/v1?alt=sse&key=SECRET-0123 failed today",
         "GET https://h/v1?alt=sse&key=**** failed today"),
    ]],
])
def test_provider_messages_read_whole_but_for_user_info(provider, message, shown):
    provider.reset()
    provider.queue(status=400, body=json.dumps({"error": {"message": message}}))
    k = Korvane("openai", "m", "sk-plain-0123456789", endpoint=provider.base_url)
    result = k.agent("a", "S").run("hi", "u")
    assert result.errors == ["LLM[custom]: " + shown]
    assert result.text == "[LLM error: LLM[custom]: " + shown + "]"


def test_denied_recall_makes_later_runs_not_ok(k):
    agent = k.agent("a", "S")
    agent.run("hi", "u")
    other = k.register_agent("b")
    [cid, _] = [p["cid"] for p in k.search_namespace("ns:a")]
    with pytest.raises(RuntimeError):
        k.memory_recall(other, cid)
    result = agent.run("again", "u")
    assert result.ok is False
    assert result.warnings == [
        f"Recalled memory DENIED for {other} \u2014 Agent {other} lacks read access to namespace ns:a"]
    assert json.loads(result.to_llm())["status"] == "denied"
    assert "\u274c Agent failed" in str(result)


def test_renderings_parse_and_are_laid_out_sorted(k):
    result = k.pipeline("p").agent("x", "").hipaa().gdpr().run("hi", "u")
    for text in (result.to_json(), result.to_otel(), result.to_llm(), result.provenance()):
        assert pretty(text) == text
    doc = json.loads(result.to_json())
    assert doc["text"] == {"source": "llm", "value": "Hello!"}
    assert doc["aapi"]["compliance"] == {"source": "user", "value": ["hipaa", "gdpr"]}
    assert doc["status"]["total_cost_usd"] == {"source": "derived", "value": 0.0}
    assert (doc["events_count"], doc["trace_spans"], doc["trace_id"]) == (4, 4, "pipe:p")
    otel = json.loads(result.to_otel())["resource_spans"][0]
    assert otel["resource"]["attributes"] == [
        {"key": "service.name", "value": {"stringValue": "korvane"}},
        {"key": "korvane.pipeline_id", "value": {"stringValue": "pipe:p"}},
        {"key": "korvane.trust_score", "value": {"intValue": result.trust}}]
    assert otel["scope_spans"][0]["scope"] == {"name": "korvane-engine", "version": "0.1.0"}
    assert json.loads(result.provenance()) == {
        "derived": 0, "kernel_verified": 4, "llm_unverified": 0, "total": 4,
        "trust_percentage": 100.0, "user_provided": 0}
    assert "  HIPAA \u2713  GDPR \u2713\n" in str(result)


def test_result_is_a_snapshot(k):
    agent = k.agent("a", "S")
    first = agent.run("hi", "u")
    texts = (first.to_json(), first.warnings, str(first))
    second = agent.run("hi", "u")
    assert second.steps == first.steps + 2
    assert second.event_count == second.span_count == second.steps
    assert (first.to_json(), first.warnings, str(first)) == texts
    first.warnings.append("x")
    assert first.warnings == []


def test_result_reads_the_same_after_its_entries_are_archived(k):
    agent = k.agent("a", "S")
    agent.run("hi", "u")
    other = k.register_agent("b")
    cid = k.search_namespace("ns:a")[0]["cid"]
    with pytest.raises(RuntimeError):
        k.memory_recall(other, cid)
    result = agent.run("again", "u")

    def readings():
        return (result.to_json(), result.to_otel(), result.to_llm(), result.provenance(),
                str(result), result.warnings, result.errors, result.span_count)

    before = readings()
    writer = k.register_agent("w")
    for _ in range(200_000):
        k.memory_write(writer, "x", "u", "p")
    assert k.audit_count() == 100_000  # the live log is full: the rest went to the archive
    assert readings() == before


@pytest.mark.parametrize("name", ["text", "trust", "trust_grade", "ok", "duration_ms", "actors",
                                  "steps", "warnings", "errors", "event_count", "span_count",
                                  "trace_id"])
def test_result_properties_are_read_only(k, name):
    result = k.agent("a", "S").run("hi", "u")
    with pytest.raises(AttributeError):
        setattr(result, name, 1)
    with pytest.raises(AttributeError):
        delattr(result, name)


def test_agent_pid_and_repr(k):
    agent = k.agent("a", "S")
    assert isinstance(agent, Agent)
    assert repr(agent) == "Agent(name='a', pid=None)"
    assert agent.pid() == agent.pid() == "pid:000001"
    assert k.audit_count() == 2 and k.agent_count() == 1
    assert repr(agent) == "Agent(name='a', pid=Some(\"pid:000001\"))"
    agent.run("hi", "u")
    assert k.agent_count() == 1


def test_pipeline_builders_return_self_and_repr(k):
    pipeline = k.pipeline("p")
    assert isinstance(pipeline, Pipeline)
    assert repr(pipeline) == "Pipeline(name='p', agents=[], route='auto')"
    assert pipeline.agent("x", "I").agent("x", "J") is pipeline
    assert pipeline.route("r1").route("r2") is pipeline
    assert pipeline.hipaa().hipaa().soc2().gdpr() is pipeline
    assert repr(pipeline) == "Pipeline(name='p', agents=[x, x], route='r2')"
    result = pipeline.run("hi", "u")
    assert "  HIPAA \u2713  SOC2 \u2713  GDPR \u2713\n" in str(result)


@pytest.mark.parametrize("frameworks, line", [
    ([], None),
    (["gdpr", "gdpr"], "  GDPR \u2713  GDPR \u2713\n"),
    (["stra\u00dfe"], "  STRASSE \u2713\n"),
])
def test_agent_comply_replaces_the_list(k, frameworks, line):
    agent = k.agent("a", "S").comply(["soc2"])
    assert agent.comply(frameworks) is agent
    shown = str(agent.run("hi", "u"))
    assert "SOC2" not in shown
    if line:
        assert line in shown


@pytest.mark.parametrize("call, message", [
    (lambda k: k.agent("a"), "Korvane.agent() missing 1 required positional argument: 'instructions'"),
    (lambda k: k.agent(1, "i"), "argument 'name': 'int' object cannot be converted to 'PyString'"),
    (lambda k: k.pipeline(None), "argument 'name': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda k: k.agent("a", "i").comply("gdpr"), "argument 'frameworks': Can't extract `str` to `Vec`"),
    (lambda k: k.agent("a", "i").run("hi"), "Agent.run() missing 1 required positional argument: 'user'"),
    (lambda k: k.agent("a", "i").run("hi", b"u"), "argument 'user': 'bytes' object cannot be converted to 'PyString'"),
    (lambda k: k.pipeline("p").route(3), "argument 'route': 'int' object cannot be converted to 'PyString'"),
    (lambda k: k.pipeline("p").agent("x", instructions=None), "argument 'instructions': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda k: k.pipeline("p").run(input="hi", user=1), "argument 'user': 'int' object cannot be converted to 'PyString'"),
    (lambda k: k.pipeline("p").hipaa(1), "Pipeline.hipaa() takes no arguments (1 given)"),
])
def test_argument_errors(k, call, message):
    with pytest.raises(TypeError) as info:
        call(k)
    assert str(info.value) == message


CLASS_METHODS = [
    (Agent, "comply", "($self, frameworks)", None),
    (Agent, "pid", "($self)", "Get or register this agent's PID in the shared kernel."),
    (Agent, "run", "($self, input, user)", None),
    (Pipeline, "agent", "($self, name, instructions)", None),
    (Pipeline, "route", "($self, route)", None),
    (Pipeline, "hipaa", "($self)", None),
    (Pipeline, "soc2", "($self)", None),
    (Pipeline, "gdpr", "($self)", None),
    (Pipeline, "run", "($self, input, user)", None),
    (PipelineResult, "to_json", "($self)", None),
    (PipelineResult, "to_otel", "($self)", None),
    (PipelineResult, "to_llm", "($self)", None),
    (PipelineResult, "provenance", "($self)", None),
    (PipelineResult, "is_verified", "($self)", None),
]


@pytest.mark.parametrize("cls, name, signature, doc", CLASS_METHODS)
def test_method_signatures_and_docs(cls, name, signature, doc):
    method = getattr(cls, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


@pytest.mark.parametrize("cls", [Agent, Pipeline, PipelineResult])
def test_public_names(cls):
    public = sorted(n for n in vars(cls) if not n.startswith("_"))
    properties = ["actors", "duration_ms", "errors", "event_count", "ok", "span_count", "steps",
                  "text", "trace_id", "trust", "trust_grade", "warnings"]
    expected = [name for c, name, _, _ in CLASS_METHODS if c is cls]
    if cls is PipelineResult:
        expected += properties
    assert public == sorted(expected)
