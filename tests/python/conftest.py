"""Finds the test-only probe extension built next to the module, and the
failing allocator built there to preload into a child interpreter.

Both are built by CMake with the module (never installed). Each is looked
up in QEL_PROBE_DIR when set, else in the pip build directories (build/py-*)
that hold one for this interpreter, else anywhere under build/; the newest
match wins.
"""
import importlib.machinery
import importlib.util
import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session", autouse=True)
def sigint_raises_keyboard_interrupt():
    """Ctrl-C is Python's own in this process and in the children the tests
    start, as in a terminal, even when the suite was started where SIGINT is
    ignored (a shell's background job): the interrupt tests rely on it."""
    import signal
    previous = signal.getsignal(signal.SIGINT)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    if previous is not None:  # None: set outside Python, left as the suite found it
        signal.signal(signal.SIGINT, previous)


def _load_module(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def pytest_configure(config):
    # The hang watchdog (tests/support/hang_watchdog_plugin.py): it ends the
    # run when a test outlives its timeout holding the interpreter lock, where
    # pytest-timeout cannot reach it.
    if not config.pluginmanager.has_plugin("hang_watchdog_plugin"):
        config.pluginmanager.register(
            _load_module("hang_watchdog_plugin", ROOT / "tests" / "support" / "hang_watchdog_plugin.py"),
            "hang_watchdog_plugin")


def _built_path(names):
    if os.environ.get("QEL_PROBE_DIR"):
        roots = [pathlib.Path(os.environ["QEL_PROBE_DIR"])]
    else:
        roots = sorted((ROOT / "build").glob("py-*"))
    found = [p for root in roots if root.is_dir() for name in names for p in root.rglob(name)]
    if not found and not os.environ.get("QEL_PROBE_DIR"):
        found = [p for name in names for p in (ROOT / "build").rglob(name)]
    return max(found, key=lambda p: p.stat().st_mtime) if found else None


@pytest.fixture(scope="session")
def probe():
    path = _built_path(["qel_ffi_probe" + s for s in importlib.machinery.EXTENSION_SUFFIXES])
    if path is None:
        pytest.fail("qel_ffi_probe is not built: build the module with CMake (QEL_PYTHON=ON) first")
    return _load_module("qel_ffi_probe", path)


@pytest.fixture(scope="session")
def failing_allocator():
    """The path of the tests' failing allocator built as a library for a child
    interpreter to preload (tests/python/ext/failing_allocator_preload.cpp),
    found as the probe is."""
    path = _built_path(["libqel_failing_allocator_preload.so"])
    if path is None:
        pytest.fail("the preloadable failing allocator is not built: build the module with "
                    "CMake (QEL_PYTHON=ON, QEL_SANITIZE=OFF) first")
    return path


class FakeProvider:
    """tests/support/fake_provider.py running as a child process."""

    def __init__(self, process, port):
        self.process = process
        self.port = port
        self.base_url = "http://127.0.0.1:%d" % port

    def _control(self, method, path, body=None):
        import http.client
        import json

        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request(method, path, body=None if body is None else json.dumps(body))
            return json.loads(connection.getresponse().read())
        finally:
            connection.close()

    def queue(self, **reply):
        """Queues one reply: status, headers, body, chunks, delay, close, ..."""
        self._control("POST", "/_next", reply)

    def requests(self):
        """Every request so far: dicts of head and body (raw bytes) and connection."""
        return [{"head": r["head"].encode("latin-1"), "body": r["body"].encode("latin-1"),
                 "connection": r["connection"]} for r in self._control("GET", "/_requests")]

    def reset(self):
        self._control("POST", "/_reset", {})

    def release(self):
        """Lets a held reply (hold=True) go."""
        self._control("POST", "/_release", {})


@pytest.fixture
def fake_provider(monkeypatch):
    """A fake LLM provider on 127.0.0.1 (see tests/support/fake_provider.py)."""
    import subprocess
    import sys

    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy",
                 "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"):
        monkeypatch.delenv(name, raising=False)
    process = subprocess.Popen([sys.executable, str(ROOT / "tests" / "support" / "fake_provider.py")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(process.stdout.readline())
    try:
        yield FakeProvider(process, port)
    finally:
        process.stdin.close()  # the server exits when its input closes
        process.wait(timeout=30)
        process.stdout.close()


@pytest.fixture
def k():
    """A fresh Korvane with placeholder LLM settings (no call reaches a provider)."""
    from qel_ffi import Korvane
    return Korvane("p", "m", "k")


@pytest.fixture
def agent(k):
    """A registered agent of `k`."""
    return k.register_agent("a")


@pytest.fixture
def interrupted_fifo_read(tmp_path):
    """Runs `code` in a child Python that reads the FIFO named by sys.argv[1]
    while this process holds the FIFO open as its writer and sends nothing,
    sends the child SIGINT once it is waiting in the read, and returns what
    the child printed. A child that ignores the signal fails the test when
    the wait for it times out."""
    import errno
    import signal
    import subprocess
    import sys
    import time

    def run(code):
        fifo = tmp_path / "held.fifo"
        os.mkfifo(fifo)
        child = subprocess.Popen([sys.executable, "-c", code, str(fifo)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        writer = None
        try:
            deadline = time.monotonic() + 60
            while writer is None:
                try:
                    # Opening for writing without blocking succeeds only
                    # once the child has opened the FIFO to read it.
                    writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                except OSError as error:
                    if error.errno != errno.ENXIO or child.poll() is not None:
                        raise
                    assert time.monotonic() < deadline, "the child never opened the FIFO"
                    time.sleep(0.01)
            time.sleep(0.3)
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=30)
        finally:
            if writer is not None:
                os.close(writer)
            if child.poll() is None:
                child.kill()
                child.communicate()
        assert child.returncode == 0, err
        return out

    return run


# Run at the start of a child process by `limited_child`: `address_space(extra)`
# is a context manager under which the process may map only `extra` bytes
# beyond what it maps already (RLIMIT_AS), as in a container with a memory cap.
_LIMITED_PREAMBLE = '''
import contextlib, json, resource
from qel_ffi import Korvane

@contextlib.contextmanager
def address_space(extra):
    with open("/proc/self/statm") as statm:
        mapped = int(statm.read().split()[0]) * resource.getpagesize()
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (mapped + extra, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
'''


@pytest.fixture
def limited_child(request):
    """Runs `body` in a fresh interpreter after a preamble that defines
    `address_space(extra)` (see above) and imports Korvane; returns what the
    body printed last, read as JSON. An abort, a crash or an exception that
    escapes the body fails the test with the child's output, and so does a
    child still running when 90% of the test's timeout has passed: it is
    stopped then, before the timeout stops the test without its output."""
    import json
    import subprocess
    import sys
    import textwrap
    import time

    def run(body):
        started, seconds = getattr(request.node, "timeout_set", (None, None))
        limit = None if seconds is None else max(0.0, started + 0.9 * seconds - time.monotonic())
        try:
            process = subprocess.run([sys.executable, "-c", _LIMITED_PREAMBLE + textwrap.dedent(body)],
                                     capture_output=True, text=True, timeout=limit)
        except subprocess.TimeoutExpired as expired:
            printed = [o.decode(errors="replace") if isinstance(o, bytes) else o or ""
                       for o in (expired.stdout, expired.stderr)]
            pytest.fail("the child ran past %.0f s:\n%s%s" % (limit, *printed))
        if process.returncode != 0:
            pytest.fail("the child exited with %d:\n%s%s" % (process.returncode, process.stdout,
                                                             process.stderr))
        return json.loads(process.stdout.strip().splitlines()[-1])

    return run
