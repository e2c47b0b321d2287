"""The pytest plugin that runs the hang watchdog (hang_watchdog.py beside it)
for a test run: tests/python/conftest.py registers it; another run loads it
with `-p hang_watchdog_plugin` and this folder on the path.

The watchdog starts watching a test when pytest-timeout sets the test's
timer (its own hook), so it times a test exactly as pytest-timeout read the
test's timeout: the marker's first argument or its `timeout` keyword, else
`--timeout`, else PYTEST_TIMEOUT, else the ini value; a timeout of 0 sets
no timer, and so no watchdog either. It watches until the test's teardown
has ended, whatever pytest-timeout does with its own timer before then (it
cancels it as soon as setup or the call fails, before the teardown runs).
The watchdog stops the test GRACE_SECONDS after pytest-timeout would have.

A watchdog that has ended (killed from outside, say) is never raised into a
hook, which pytest would report as an INTERNALERROR: the run goes on without
one, and its summary says so and since when.
"""
import os
import subprocess
import sys
import time

import pytest

# How much longer than its timeout a test may run before the watchdog ends
# the process: the timeout stops a test that waits or runs Python code, the
# watchdog one that holds the interpreter lock.
GRACE_SECONDS = 60


class Watchdog:
    """The watchdog process of this run."""

    def __init__(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hang_watchdog.py")
        # In a process group of its own, a Ctrl-C at the terminal reaches the
        # run but not the watchdog, which ends as the interrupted run closes
        # its input.
        self.process = subprocess.Popen([sys.executable, script, str(os.getpid())],
                                        stdin=subprocess.PIPE, bufsize=0, process_group=0)
        self.lost_at = None  # the test whose line found the watchdog gone

    def tell(self, line, item):
        if self.lost_at is not None:
            return
        try:
            self.process.stdin.write(line)
        except BrokenPipeError:
            self.lost_at = item.nodeid if item is not None else "the run"


def pytest_configure(config):
    config.hang_watchdog = Watchdog()


def pytest_unconfigure(config):
    watchdog = config.hang_watchdog
    watchdog.process.stdin.close()  # it ends when its input closes
    watchdog.process.wait(timeout=30)


def pytest_timeout_set_timer(item, settings):
    # Returns None, so pytest-timeout's own implementation sets its timer
    # next. `timeout_set` tells the test when its timer started and for how
    # long (limited_child keeps a child's limit inside it).
    item.timeout_set = (time.monotonic(), settings.timeout)
    item.config.hang_watchdog.tell(b"start %f\n" % (settings.timeout + GRACE_SECONDS), item)


@pytest.hookimpl(wrapper=True)
def pytest_runtest_protocol(item):
    # Setup, the call and the teardown: a teardown may hang holding the
    # interpreter lock as well, after a failure too.
    try:
        return (yield)
    finally:
        if getattr(item, "timeout_set", None) is not None:
            item.config.hang_watchdog.tell(b"end\n", item)


def pytest_enter_pdb(config):
    # pytest-timeout lets a test that stopped in the debugger run on; so does
    # the watchdog.
    config.hang_watchdog.tell(b"end\n", None)


def pytest_terminal_summary(terminalreporter, config):
    watchdog = config.hang_watchdog
    status = watchdog.process.poll()
    if status is not None:
        since = "after the last test it timed" if watchdog.lost_at is None else (
            "found gone at %s" % watchdog.lost_at)
        terminalreporter.write_line(
            "hang watchdog: ended with status %d before the run did (%s); a test holding the "
            "interpreter lock past its timeout would not have been stopped" % (status, since))
