"""The borrows of an object that every method takes: re-entered, met by other
threads, signal handlers and waiters, at interpreter exit and in a forked
child, reached through the test-only probe extension and the module's
objects."""
import json

import pytest


@pytest.mark.parametrize("outer, inner, message", [
    ("call_exclusive", "bump", "Already mutably borrowed"),
    ("call_exclusive", "call_exclusive", "Already borrowed"),
    ("call_shared", "call_exclusive", "Already borrowed"),
])
def test_reentrant_borrows(probe, outer, inner, message):
    vault = probe.Probe.vault()
    target = getattr(vault, inner)
    callback = (lambda: target(lambda: None)) if inner.startswith("call") else target
    with pytest.raises(RuntimeError) as info:
        getattr(vault, outer)(callback)
    assert str(info.value) == message
    # Every borrow was released.
    assert vault.call_exclusive(lambda: 7) == 7


def test_shared_borrows_nest(probe):
    vault = probe.Probe.vault()
    assert vault.call_shared(lambda: vault.call_shared(vault.bump)) == 1


def run_in_thread(call):
    """Starts `call` on a thread of its own; the returned function joins it
    and gives what the call returned or raised. The thread is a daemon, so
    that one that never ends fails its test rather than holding the process
    at exit."""
    import threading
    outcome = {}

    def target():
        try:
            outcome["value"] = call()
        except BaseException as e:  # noqa: BLE001 - handed to the test
            outcome["value"] = e

    thread = threading.Thread(target=target, daemon=True)
    thread.start()

    def join():
        thread.join(timeout=60)
        assert not thread.is_alive()
        return outcome["value"]
    return join


@pytest.mark.parametrize("outer, inner", [
    ("call_exclusive", "bump"),
    ("call_exclusive", "call_exclusive"),
    ("call_shared", "call_exclusive"),
])
def test_a_conflicting_borrow_of_another_thread_waits_for_it(probe, outer, inner):
    # The outer call's callback lets go of the interpreter lock while the
    # vault is borrowed, as a signal handler that sleeps does; a call of
    # another thread then waits for the outer call to end instead of failing.
    import time
    vault = probe.Probe.vault()
    target = getattr(vault, inner)
    events = []

    def holding():
        join = run_in_thread(lambda: events.append(
            target(lambda: "inner") if inner.startswith("call") else target()))
        time.sleep(0.2)  # the other thread meets the borrow meanwhile
        events.append("outer returns")
        return join

    join = getattr(vault, outer)(holding)
    assert join() is None  # list.append's result: the inner call raised nothing
    assert events == ["outer returns", "inner" if inner.startswith("call") else 1]
    assert vault.call_exclusive(lambda: 7) == 7


def test_shared_borrows_of_two_threads_overlap(probe):
    import threading
    vault = probe.Probe.vault()
    done = threading.Event()

    def holding():
        join = run_in_thread(lambda: vault.call_shared(lambda: done.set() or "inner"))
        assert done.wait(timeout=60)  # the other thread's borrow began inside this one
        return join

    assert vault.call_shared(holding)() == "inner"


def test_borrows_of_two_threads_end_in_either_order(probe):
    # The first thread's borrow ends while the second's goes on; the second
    # still finds its own borrow, so re-entering exclusively fails at once.
    import threading
    vault = probe.Probe.vault()
    second_inside, first_done = threading.Event(), threading.Event()

    def second():
        second_inside.set()
        assert first_done.wait(timeout=60)
        return vault.call_exclusive(lambda: "never")

    def first():
        join = run_in_thread(lambda: vault.call_shared(second))
        assert second_inside.wait(timeout=60)
        return join

    join = vault.call_shared(first)
    first_done.set()
    outcome = join()
    assert isinstance(outcome, RuntimeError) and str(outcome) == "Already borrowed"
    assert vault.call_exclusive(lambda: 7) == 7


class ReadingCalls:
    """A sequence of one text whose reading first runs `callback`, as any
    sequence's own __getitem__ may run code."""

    def __init__(self, callback):
        self.callback = callback

    def __getitem__(self, index):
        if index > 0:
            raise IndexError(index)
        self.callback()
        return "gdpr"


def two_agents(probe, k):
    return k.agent("one", "S"), k.agent("two", "S")


def two_vaults(probe, k):
    return probe.Probe.vault(), probe.Probe.vault()


@pytest.mark.parametrize("make, outer, inner, message", [
    # Agent.comply reads its list with its Agent borrowed exclusively.
    (two_agents, lambda agent, callback: agent.comply(ReadingCalls(callback)),
     lambda agent: agent.comply(["hipaa"]), "Already borrowed"),
    (two_vaults, lambda vault, callback: vault.call_exclusive(callback),
     lambda vault: vault.bump(), "Already mutably borrowed"),
    (two_vaults, lambda vault, callback: vault.call_shared(callback),
     lambda vault: vault.call_exclusive(lambda: None), "Already borrowed"),
], ids=["Agent.comply", "exclusive-then-shared", "shared-then-exclusive"])
def test_threads_holding_borrows_never_wait_for_each_other(probe, k, make, outer, inner,
                                                            message):
    # Each of two threads borrows one object and, still holding it, calls the
    # object that the other holds. Were either to wait for the other's borrow,
    # both would wait for good; instead each call fails at once, and both
    # objects then serve every thread.
    import threading
    first, second = make(probe, k)
    both_hold, both_tried = threading.Barrier(2, timeout=60), threading.Barrier(2, timeout=60)
    refusals = []

    def cross_to(theirs):
        both_hold.wait()
        try:
            inner(theirs)
            refusals.append(None)
        except RuntimeError as error:
            refusals.append(str(error))
        both_tried.wait()  # still holding its own

    joins = [run_in_thread(lambda: outer(first, lambda: cross_to(second))),
             run_in_thread(lambda: outer(second, lambda: cross_to(first)))]
    for join in joins:
        assert not isinstance(join(), BaseException)
    assert refusals == [message, message]
    for join in [run_in_thread(lambda: [inner(first), inner(second)]),
                 lambda: [inner(first), inner(second)]]:
        assert not isinstance(join(), BaseException)


# Run in a child, whose main thread would otherwise wait for good: its SIGALRM
# handler, run while `first.run` waits for a held reply, calls `second` while
# a thread holding `second` (it is reading the list given to comply) calls
# `first`. Each call fails at once; the handler then lets the reply go.
CROSSING_FROM_A_HANDLER = '''
import http.client, signal, threading
from urllib.parse import urlsplit

k = Korvane("openai", "m", "k", endpoint=ENDPOINT)
first, second = k.agent("one", "S"), k.agent("two", "S")
second_held, handler_in_run, thread_tried = (threading.Event() for _ in range(3))
refusals = {}

def attempt(who, call):
    try:
        call()
        refusals[who] = None
    except RuntimeError as error:
        refusals[who] = str(error)

class CallsFirst:
    def __getitem__(self, index):
        if index > 0:
            raise IndexError(index)
        second_held.set()
        handler_in_run.wait(60)
        attempt("thread", lambda: first.comply(["x"]))
        thread_tried.set()
        return "gdpr"

def release_reply():
    connection = http.client.HTTPConnection(urlsplit(ENDPOINT).hostname, urlsplit(ENDPOINT).port)
    connection.request("POST", "/_release", body="{}")
    connection.getresponse().read()
    connection.close()

def on_alarm(signum, frame):
    try:
        repr(first)
        return  # the run has not borrowed `first` yet
    except RuntimeError:
        pass
    signal.setitimer(signal.ITIMER_REAL, 0)
    handler_in_run.set()
    attempt("handler", lambda: second.comply(["y"]))
    thread_tried.wait(60)
    release_reply()

holder = threading.Thread(target=lambda: second.comply(CallsFirst()), daemon=True)
holder.start()
second_held.wait(60)
signal.signal(signal.SIGALRM, on_alarm)
signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
try:
    ran = first.run("hi", "u").ok
finally:
    signal.setitimer(signal.ITIMER_REAL, 0)
holder.join(60)
served = {}
def serve(who):
    served[who] = [repr(first.comply(["a"])), repr(second.comply(["b"]))]
serve("main")
other = threading.Thread(target=serve, args=("thread",), daemon=True)
other.start()
other.join(60)
print(json.dumps({"ran": ran, "holder ended": not holder.is_alive(), "refusals": refusals,
                  "served": served}))
'''


def test_a_signal_handler_and_a_thread_holding_borrows_never_wait_for_each_other(
        limited_child, fake_provider):
    fake_provider.queue(body=json.dumps({"choices": [{"message": {"content": "ok"}}]}), hold=True)
    result = limited_child(CROSSING_FROM_A_HANDLER.replace("ENDPOINT", repr(fake_provider.base_url)))
    assert result == {
        "ran": True, "holder ended": True,
        "refusals": {"handler": "Already borrowed", "thread": "Already borrowed"},
        "served": dict.fromkeys(["main", "thread"], ['Agent(name=\'one\', pid=Some("pid:000001"))',
                                                     "Agent(name='two', pid=None)"]),
    }


# Timed by pytest-timeout's thread: the test's own SIGALRM timer would cancel
# the one pytest-timeout's signal method sets.
@pytest.mark.timeout(method="thread")
def test_a_signal_handler_ends_a_wait_for_a_borrow(probe):
    # A borrow held for as long as the test wants; the main thread's call
    # waiting for it runs its signal handlers, and one that raises ends it.
    import signal
    import threading
    vault = probe.Probe.vault()
    inside, release = threading.Event(), threading.Event()

    def holding():
        inside.set()
        return release.wait(timeout=60)

    join = run_in_thread(lambda: vault.call_exclusive(holding))
    assert inside.wait(timeout=60)

    def on_alarm(signum, frame):
        raise TimeoutError("stop waiting")
    previous = signal.signal(signal.SIGALRM, on_alarm)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        with pytest.raises(TimeoutError, match="stop waiting"):
            vault.bump()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        release.set()
    assert join() is True
    assert vault.bump() == 1


# Timed by pytest-timeout's thread, as above.
@pytest.mark.timeout(method="thread")
@pytest.mark.parametrize("leaves", ["queued", "once served"])
def test_a_waiter_that_leaves_passes_its_turn(probe, leaves):
    # A thread holds the vault shared; three wait their turn: a thread's
    # exclusive borrow, the main thread's exclusive one, and a thread's shared
    # one, which conflicts with no borrow held but comes after them. A signal
    # handler ends the main thread's wait while it is queued, or once the
    # first waiter has given the borrow back to it; the third is served in
    # turn all the same. The holder, a thread holding a borrow, never waits:
    # its own shared borrow in the meantime is taken ahead of the queue.
    import signal
    import threading
    import time
    vault = probe.Probe.vault()
    holder_inside, holder_go, first_done = (threading.Event() for _ in range(3))
    served = []

    def until_waiting(n):
        while probe.Probe.borrow_waiters() < n and "third" not in served:
            time.sleep(0.01)

    def holding():
        holder_inside.set()
        assert holder_go.wait(timeout=60)
        return vault.call_shared(lambda: "nested")

    def third():
        until_waiting(2)
        vault.call_shared(lambda: served.append("third"))

    joins = [run_in_thread(lambda: vault.call_shared(holding))]
    assert holder_inside.wait(timeout=60)
    joins.append(run_in_thread(
        lambda: (vault.call_exclusive(lambda: served.append("first")), first_done.set())))
    until_waiting(1)
    joins.append(run_in_thread(third))

    def on_alarm(signum, frame):
        if probe.Probe.borrow_waiters() < 3 and "third" not in served:
            return  # the interval timer calls again
        signal.setitimer(signal.ITIMER_REAL, 0)
        if leaves == "once served":
            holder_go.set()
            assert first_done.wait(timeout=60)  # the first gave its borrow back
        raise TimeoutError("stop waiting")
    previous = signal.signal(signal.SIGALRM, on_alarm)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
        with pytest.raises(TimeoutError, match="stop waiting"):
            vault.call_exclusive(lambda: served.append("main"))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        holder_go.set()
    assert [join() for join in joins] == ["nested", (None, None), None]
    assert served == ["first", "third"]
    assert probe.Probe.borrow_waiters() == 0
    assert vault.bump() == 1


# Run in a child: THREADS daemon threads make the call BUSY in a loop, each
# call holding its object's borrow while Python code run inside it sleeps:
# reading a sequence, a finalizer that a collection due in the call's wait
# for the provider runs, a callback. Once they loop, the call WANTED made by
# another thread, then by an atexit function and a weakref.finalize callback
# as the child exits, must each be served in turn; the last function prints
# whether each was served within a second.
SERVED_IN_TURN = '''
import atexit, gc, importlib.util, threading, time, weakref

spec = importlib.util.spec_from_file_location("qel_ffi_probe", PROBE)
probe = importlib.util.module_from_spec(spec)
spec.loader.exec_module(probe)
k = Korvane("openai", "m", "k", endpoint=ENDPOINT)
agent = k.agent("a", "S")
pipeline = k.pipeline("p").agent("x", "S")
vault = probe.Probe.vault()
looping = threading.Event()

class SleepingItems:
    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        time.sleep(0.01)
        return "gdpr"

class Cycle:
    """Garbage whose finalizer sleeps when the thread that made it runs it,
    so that a call sleeps for its own thread's garbage only."""
    def __init__(self):
        self.me = self
        self.maker = threading.current_thread()
    def __del__(self, sleep=time.sleep, current=threading.current_thread):
        if current() is self.maker:
            sleep(0.01)

def garbage():
    # Made with the collector stopped; the next object allocated from the
    # heap after it starts again makes a collection due.
    gc.disable()
    for _ in range(3):
        Cycle()
    gc.enable()

SETUP

def loop():
    while True:
        looping.set()
        BUSY

for _ in range(THREADS):
    threading.Thread(target=loop, daemon=True).start()
looping.wait(60)
within_a_second = {}

def serve(who):
    started = time.monotonic()
    WANTED
    within_a_second[who] = time.monotonic() - started < 1

# At exit the functions run newest first (weakref.finalize registers its own
# as the first finalize is made).
atexit.register(lambda: print(json.dumps(within_a_second)))
atexit.register(serve, "atexit")
weakref.finalize(looping, serve, "weakref.finalize")
thread = threading.Thread(target=serve, args=("thread",), daemon=True)
thread.start()
thread.join(20)
'''

# Each case: the setup, the busy call, the wanted call, and how many threads
# loop the busy call in turn.
SERVED_IN_TURN_CASES = {
    # Exclusive borrows whose Python code sleeps, and an exclusive or a shared
    # one waiting.
    "Agent.comply-Agent.pid": ("", "agent.comply(SleepingItems())", "agent.pid()", (1, 3)),
    "Agent.comply-repr": ("", "agent.comply(SleepingItems())", "repr(agent)", (1, 3)),
    # Shared borrows held while a collection in the wait for the provider
    # runs finalizers that sleep (the set makes it due, and the interrupt
    # check of that wait runs it before any Python code could), and an
    # exclusive one waiting. (Three threads' runs leave the pipeline free
    # often enough to serve it by chance; the vault's calls below overlap.)
    "Pipeline.run-Pipeline.route": ("gc.set_threshold(1)",
                                    "garbage(); pipeline.run('hi', {1} and 'u')",
                                    "pipeline.route('x')", (1,)),
    # A stream of shared borrows, which overlap with three threads, and an
    # exclusive one waiting.
    "Vault.call_shared-Vault.call_exclusive": ("", "vault.call_shared(lambda: time.sleep(0.01))",
                                               "vault.call_exclusive(lambda: None)", (1, 3)),
}


@pytest.mark.timeout(60)
@pytest.mark.parametrize("case, threads", [
    (case, threads) for case, (*_, counts) in SERVED_IN_TURN_CASES.items() for threads in counts])
def test_a_call_waiting_for_a_busy_object_is_served_in_turn(probe, limited_child, fake_provider,
                                                            case, threads):
    fake_provider.queue(delay=0.01, times=0)
    setup, busy, wanted, _ = SERVED_IN_TURN_CASES[case]
    body = (SERVED_IN_TURN.replace("PROBE", repr(probe.__file__))
            .replace("ENDPOINT", repr(fake_provider.base_url)).replace("SETUP", setup)
            .replace("BUSY", busy).replace("WANTED", wanted).replace("THREADS", str(threads)))
    assert limited_child(body) == dict.fromkeys(["thread", "weakref.finalize", "atexit"], True)


# Run in a child: a daemon thread holds the vault in a call whose callback
# keeps giving the interpreter lock up and taking it back, and a second one
# waits for that borrow, when the main thread ends. The interpreter drops the
# entries of sys.modules once no other thread may take the lock; the one
# added here then lets the lock go for a while, so that both threads ask for
# it back.
DAEMONS_LEFT_AT_EXIT = '''
import importlib.util, os, sys, threading, time

spec = importlib.util.spec_from_file_location("qel_ffi_probe", PROBE)
probe = importlib.util.module_from_spec(spec)
spec.loader.exec_module(probe)
vault = probe.Probe.vault()
inside = threading.Event()

def holding():
    inside.set()
    while True:
        time.sleep(0.001)

threading.Thread(target=lambda: vault.HOLDER(holding), daemon=True).start()
inside.wait(60)
threading.Thread(target=lambda: WAITER, daemon=True).start()
while probe.Probe.borrow_waiters() == 0:
    time.sleep(0.01)

class LingersAtExit:
    def __del__(self, sleep=time.sleep):
        sleep(0.5)

sys.modules["lingers at exit"] = LingersAtExit()
print(json.dumps({"waiting": probe.Probe.borrow_waiters()}))
'''


@pytest.mark.parametrize("holder, waiter", [
    ("call_exclusive", "vault.bump()"),  # a shared borrow waits
    ("call_shared", "vault.call_exclusive(lambda: None)"),  # an exclusive one waits
])
def test_daemon_threads_in_borrows_when_the_interpreter_exits(probe, limited_child, holder,
                                                               waiter):
    # The interpreter ends both threads as they ask for the lock back; the
    # child exits as its main thread does, with status 0 (limited_child).
    body = (DAEMONS_LEFT_AT_EXIT.replace("PROBE", repr(probe.__file__))
            .replace("HOLDER", holder).replace("WAITER", waiter))
    assert limited_child(body) == {"waiting": 1}


@pytest.mark.parametrize("holder, waiter, at_exit, outcome", [
    ("call_exclusive", "vault.bump()", "vault.bump()", "Already mutably borrowed"),
    ("call_shared", "vault.call_exclusive(lambda: None)", "vault.call_exclusive(lambda: None)",
     "Already borrowed"),
    # A shared call beside the kept shared borrow conflicts with nothing.
    ("call_shared", "vault.call_exclusive(lambda: None)", "vault.bump()", "served"),
])
def test_a_borrow_met_while_the_interpreter_finalizes(probe, limited_child, holder, waiter,
                                                      at_exit, outcome):
    # The holder stops for good as the interpreter finalizes, keeping its
    # borrow; a call made after that whose borrow conflicts with it, which
    # could only wait for it for ever, fails at once. The finalizer writes
    # its line to standard output's file descriptor: that late in the exit,
    # a line kept in sys.stdout's buffer may be dropped unwritten.
    body = (DAEMONS_LEFT_AT_EXIT.replace("PROBE", repr(probe.__file__))
            .replace("HOLDER", holder).replace("WAITER", waiter)
            .replace("def __del__(self, sleep=time.sleep):",
                     "def __del__(self, sleep=time.sleep, vault=vault, dumps=json.dumps,\n"
                     "                write=os.write):")
            .replace("        sleep(0.5)\n", """        sleep(0.5)
        try:
            AT_EXIT
            write(1, (dumps({"at exit": "served"}) + "\\n").encode())
        except RuntimeError as e:
            write(1, (dumps({"at exit": str(e)}) + "\\n").encode())
""".replace("AT_EXIT", at_exit)))
    assert limited_child(body) == {"at exit": outcome}


@pytest.mark.filterwarnings("ignore:.*multi-threaded.*:DeprecationWarning")
@pytest.mark.parametrize("forked_by, child_sees", [
    ("another thread", "1,2,3"),  # the holder is not in the child: nothing blocks
    ("the holder", "RuntimeError: Already mutably borrowed"),  # its own borrow, re-entered
])
def test_a_borrow_in_a_forked_child(probe, forked_by, child_sees):
    import os
    import threading
    vault = probe.Probe.vault()
    inside, release = threading.Event(), threading.Event()

    def fork_and_bump():
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                try:
                    # A thread made in the child (it may reuse the stack of
                    # one the fork left behind) borrows between two bumps.
                    seen = [vault.bump()]
                    thread = threading.Thread(target=lambda: seen.append(vault.bump()))
                    thread.start()
                    thread.join()
                    seen = ",".join(str(n) for n in seen + [vault.bump()])
                except RuntimeError as e:
                    seen = "RuntimeError: %s" % e
                os.write(write_end, seen.encode())
            finally:
                os._exit(0)
        os.close(write_end)
        os.waitpid(pid, 0)
        with os.fdopen(read_end) as pipe:
            return pipe.read()

    def holding():
        if forked_by == "the holder":
            return fork_and_bump()
        inside.set()
        release.wait(timeout=60)

    join = run_in_thread(lambda: vault.call_exclusive(holding))
    if forked_by == "the holder":
        seen = join()
    else:
        assert inside.wait(timeout=60)
        try:
            seen = fork_and_bump()
        finally:
            release.set()
        join()
    assert seen == child_sees
    assert vault.bump() == 1
