"""Daemon threads inside calls of the module while the interpreter exits.

On Python 3.12 and 3.13 the interpreter ends a daemon thread that asks for
the interpreter lock back once it finalizes, by an unwind through the
thread's frames; the module stops such a thread where it asks
(interpreter_exit.h). Each child here keeps daemon threads in a loop of
calls whose Python code gives the lock up, lets its main thread end, and
must exit with status 0 and the line its last finalizer writes, run after
run.
"""
import concurrent.futures
import subprocess
import sys
import textwrap

import pytest

# Every form's threads run `call()` in a loop; the Python code it runs sets
# `inside` and gives the lock up. The main thread waits until that code has
# run, then ends; an object the interpreter drops as it finalizes sleeps
# (as the lock is let go), so that the daemon threads ask for the lock back
# while it finalizes, then writes the last line. It writes it to standard
# output's file descriptor itself: sys.stdout would keep it in its buffer,
# which the interpreter, that late in its exit, may drop unwritten (unless
# output is unbuffered: PYTHONUNBUFFERED). A process that ends without
# running its finalizers writes no line either way.
CHILD = '''
import gc, json, os, sys, threading, time
from qel_ffi import Korvane

inside = threading.Event()
k = Korvane("openai", "m", "k", endpoint=ENDPOINT)

class Lingering(str):
    def __del__(self, sleep=time.sleep):
        inside.set()
        sleep(0.01)

class SleepingItems:
    """A sequence (not a list or tuple) whose items are read one by one."""
    def __len__(self):
        return 3
    def __getitem__(self, i, sleep=time.sleep):
        if i >= 3:
            raise IndexError(i)
        inside.set()
        sleep(0.01)
        return "gdpr"

class FreshItems(SleepingItems):
    """Items that only the call holds, released by the call itself."""
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError(i)
        return Lingering("gdpr")

class Cycle:
    def __init__(self):
        self.me = self
    def __del__(self, sleep=time.sleep, main=threading.main_thread()):
        if threading.current_thread() is not main:
            inside.set()
            sleep(0.01)

def garbage():
    # Unreachable cycles, made with the collector stopped; the next object
    # allocated from the heap after it starts again makes a collection due.
    gc.disable()
    for _ in range(20):
        Cycle()
    gc.enable()

FORM

def loop():
    while True:
        call()

for _ in range(THREADS):
    threading.Thread(target=loop, daemon=True).start()
inside.wait(60)

class LingersAtExit:
    def __del__(self, sleep=time.sleep, write=os.write,
                line=json.dumps({"ended": inside.is_set()})):
        sleep(0.5)
        write(1, (line + "\\n").encode())

sys.modules["lingers at exit"] = LingersAtExit()
'''

FORMS = {
    # A finalizer that sleeps, run as the call lets go of an item.
    "__del__": "call = lambda: k.agent('a', 'S').comply(FreshItems())",
    # A sequence's __getitem__ that sleeps, run as the call reads the items.
    "__getitem__": "call = lambda: k.agent('a', 'S').comply(SleepingItems())",
    # A collection during an LLM call's wait, collecting cycles whose
    # finalizers sleep.
    "collection": textwrap.dedent('''
        gc.set_threshold(1)
        agent = k.agent("a", "S")
        def call():
            garbage()
            # The set (a list or dict would come from a free list) makes a
            # collection due, which the interrupt check of the call's wait
            # for the provider runs before any Python code could.
            agent.run("hi", {1} and "u")
    '''),
}


def run_children(body, runs):
    """Runs `runs` children of `body` at once (a few at a time); returns the
    failures, each its exit status and output."""
    def run(_):
        # A child ends within a second; three rounds of hung ones stay below
        # the test's own timeout.
        try:
            process = subprocess.run([sys.executable, "-c", body], capture_output=True,
                                     text=True, timeout=60)
        except subprocess.TimeoutExpired as hung:
            return "no exit within 60 s:\n%s%s" % (hung.stdout, hung.stderr)
        lines = process.stdout.strip().splitlines()
        if process.returncode == 0 and lines and lines[-1] == '{"ended": true}':
            return None
        return "exit status %d:\n%s%s" % (process.returncode, process.stdout, process.stderr)

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        return [failure for failure in pool.map(run, range(runs)) if failure is not None]


def child(form, endpoint, threads=1):
    return (CHILD.replace("FORM", form).replace("ENDPOINT", repr(endpoint))
            .replace("THREADS", str(threads)))


@pytest.fixture
def slow_provider(fake_provider):
    # Every answer waits long enough for several of the call's interrupt
    # checks.
    fake_provider.queue(delay=0.4, times=0)
    return fake_provider


@pytest.mark.parametrize("form", FORMS)
def test_a_daemon_thread_in_a_call_as_the_interpreter_exits(slow_provider, form):
    failures = run_children(child(FORMS[form], slow_provider.base_url), 20)
    assert failures == [], "%d of 20 runs failed; the first: %s" % (len(failures), failures[0])


def test_daemon_threads_reading_a_sequence_as_the_interpreter_exits(slow_provider):
    # Four threads at once, each releasing the items it read so far as it
    # would on its way out.
    body = child("call = lambda: k.agent('a', 'S').comply(SleepingItems())",
                 slow_provider.base_url, threads=4)
    failures = run_children(body, 40)
    assert failures == [], "%d of 40 runs failed; the first: %s" % (len(failures), failures[0])
