"""The tests' own hang protection (tests/support/hang_watchdog_plugin.py),
each case a small pytest run of its own in a child process."""
import json
import os
import pathlib
import re
import signal
import subprocess
import sys

import pytest

SUPPORT = pathlib.Path(__file__).resolve().parents[1] / "support"


def pytest_run(folder, tests, ini="", args=(), env=None):
    """Runs pytest on `tests` (a test file's text) in `folder`, with the hang
    watchdog's plugin and `ini` as the whole of its configuration."""
    (folder / "pytest.ini").write_text("[pytest]\n" + ini)
    (folder / "test_child.py").write_text(tests)
    environment = {name: value for name, value in os.environ.items() if not name.startswith("PYTEST_")}
    environment.update(PYTHONPATH=str(SUPPORT), **(env or {}))
    return subprocess.run([sys.executable, "-m", "pytest", "-p", "hang_watchdog_plugin",
                           "-p", "no:cacheprovider", "-q", *args],
                          cwd=folder, env=environment, capture_output=True, text=True, timeout=120)


# A test that records the timeout its timer was set for (None: no timer)
# and that the watchdog still runs; MARK is its marker.
TIMED = '''
MARK
def test_NAME(request):
    timer = getattr(request.node, "timeout_set", None)
    with open("seen.jsonl", "a") as seen:
        seen.write(json.dumps([request.node.name, None if timer is None else timer[1],
                               request.config.hang_watchdog.process.poll() is None]) + "\\n")
'''

# Each row is a run: its configuration, and its tests by marker with the
# timeout each must be timed for.
RUNS = {
    "ini": (dict(ini="timeout = 300"), {
        "": 300,
        "@pytest.mark.timeout(7)": 7,
        "@pytest.mark.timeout(timeout=7)": 7,
        "@pytest.mark.timeout(7, 'thread')": 7,
        "@pytest.mark.timeout(method='thread')": 300,
        "@pytest.mark.timeout(0)": None,
        "@pytest.mark.timeout(timeout=0)": None,
    }),
    "--timeout": (dict(ini="timeout = 300", args=["--timeout=7"], env={"PYTEST_TIMEOUT": "100"}), {
        "": 7, "@pytest.mark.timeout(5)": 5, "@pytest.mark.timeout(method='thread')": 7,
    }),
    "--timeout 0": (dict(ini="timeout = 300", args=["--timeout=0"], env={"PYTEST_TIMEOUT": "100"}), {
        "": None, "@pytest.mark.timeout(5)": 5,
    }),
    "PYTEST_TIMEOUT": (dict(ini="timeout = 300", env={"PYTEST_TIMEOUT": "7"}), {
        "": 7, "@pytest.mark.timeout(5)": 5,
    }),
    "ini 0": (dict(ini="timeout = 0"), {"": None, "@pytest.mark.timeout(5)": 5}),
    "none": (dict(), {"": None, "@pytest.mark.timeout(5)": 5}),
}


@pytest.mark.parametrize("configuration, timeouts", RUNS.values(), ids=RUNS.keys())
def test_the_watchdog_times_a_test_as_pytest_timeout_reads_its_timeout(tmp_path, configuration, timeouts):
    tests = "import json, pytest\n" + "".join(
        TIMED.replace("MARK", mark).replace("NAME", str(n)) for n, mark in enumerate(timeouts))
    run = pytest_run(tmp_path, tests, **configuration)
    assert run.returncode == 0, run.stdout + run.stderr
    seen = [json.loads(line) for line in (tmp_path / "seen.jsonl").read_text().splitlines()]
    assert seen == [["test_%d" % n, timeout, True] for n, timeout in enumerate(timeouts.values())]


def test_a_watchdog_that_has_ended_is_reported_not_raised(tmp_path):
    # The first test ends the watchdog; telling it that the test ended, and
    # then that the next one started, finds it gone.
    run = pytest_run(tmp_path, '''
def test_ends_the_watchdog(request):
    request.config.hang_watchdog.process.kill()
    request.config.hang_watchdog.process.wait()

def test_runs_after_it():
    pass
''', "timeout = 300")
    assert run.returncode == 0, run.stdout + run.stderr
    assert "INTERNALERROR" not in run.stdout + run.stderr
    assert "2 passed" in run.stdout
    assert ("hang watchdog: ended with status -9 before the run did "
            "(found gone at test_child.py::test_ends_the_watchdog)") in run.stdout


# A test that fails (in setup or in its call) and then hangs in teardown
# holding the interpreter lock, with a second thread waiting; the run's
# watchdog strikes as soon as the test's timeout has passed.
HANGS_IN_TEARDOWN = '''
import ctypes, threading, pytest
import hang_watchdog_plugin

hang_watchdog_plugin.GRACE_SECONDS = 0

def waiting_thread(event):
    event.wait()

@pytest.fixture
def hangs_in_teardown():
    threading.Thread(target=waiting_thread, args=(threading.Event(),), daemon=True).start()
    yield
    # A sleep in C that keeps the interpreter lock (PyDLL calls keep it).
    ctypes.PyDLL(None).sleep(30)

@pytest.fixture
def fails_in_setup(hangs_in_teardown):
    raise RuntimeError("setup failed")

@pytest.mark.timeout(2)
def test_fails(FIXTURE):
    assert False, "the call failed"
'''


@pytest.mark.parametrize("fixture", ["hangs_in_teardown", "fails_in_setup"],
                         ids=["the call fails", "setup fails"])
def test_a_teardown_that_hangs_after_a_failure_is_ended_with_every_threads_trace(
        tmp_path, fixture):
    run = pytest_run(tmp_path, HANGS_IN_TEARDOWN.replace("FIXTURE", fixture), "timeout = 300")
    assert run.returncode == -signal.SIGABRT, run.stdout + run.stderr
    assert "hang_watchdog: a test ran past its time; sending SIGABRT" in run.stderr
    # Python's fault handler printed both threads: the one in teardown and
    # the waiting one.
    assert "Fatal Python error: Aborted" in run.stderr
    assert re.search(r"Current thread .*\n(  File .*\n)*  File .* in hangs_in_teardown\n",
                     run.stderr), run.stderr
    assert re.search(r"\nThread .*\n(  File .*\n)*  File .* in waiting_thread\n",
                     run.stderr), run.stderr


@pytest.mark.parametrize("most", [
    pytest.param(270, id="ini"),
    pytest.param(9, id="marker", marks=pytest.mark.timeout(10)),
    pytest.param(None, id="no timeout", marks=pytest.mark.timeout(0)),
])
def test_a_childs_limit_ends_inside_its_tests_timeout(limited_child, monkeypatch, most):
    # The child is stopped with 10% of the test's time left, so that its own
    # output says why, not the test's timeout.
    import subprocess
    limits = []

    def run(*args, timeout, **kwargs):
        limits.append(timeout)
        if len(limits) == 1:
            return subprocess.CompletedProcess(args, 0, stdout="[]\n", stderr="")
        raise subprocess.TimeoutExpired(args, timeout, output=b"said so far\n", stderr=b"and here")
    monkeypatch.setattr(subprocess, "run", run)
    assert limited_child("print([])") == []
    if most is None:
        assert limits == [None]
        return
    with pytest.raises(pytest.fail.Exception, match="the child ran past .* s:\nsaid so far\nand here"):
        limited_child("print([])")
    assert all(0 < limit <= most for limit in limits), limits
