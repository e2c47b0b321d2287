"""scripts/setup, scripts/test and scripts/example run from a copy of the
checkout, with stand-ins for the programs they run.

scripts/setup run by a user who is not root: apt-get goes through sudo, which
runs it as another user with a fresh environment, and that user cannot open
this user's files (as root cannot open another user's file in /tmp where
fs.protected_regular is set). Stand-ins on PATH play the machine: `id` says
this user is not root, `dpkg-query` finds no package installed, `clang` has
its fuzzer runtime, `sudo` runs its command as the user nobody with the
environment reset, and `apt-get` insists on running as that user with
DEBIAN_FRONTEND=noninteractive. The copy's .venv is already complete.
Run as root, and by scripts/test ended during the install, apt-get and sudo
carry none of the run's mark, and the install finishes. Without a CPython
3.12 or newer on the machine, setup fails before it installs anything.

scripts/test and scripts/example, ended or interrupted in a long stage (the
wheel check, the build with pip: a stand-in .venv/bin/python that sleeps),
leave no process they started running, and print no log of what they
interrupted. A Ctrl-C ends them as interrupted and quietly wherever it
falls: in the tests (a real pytest with the hang watchdog), and in the pip
install of the real scripts/setup, whose programs answer it with a status of
their own.
"""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
NOBODY = 65534
SETPRIV = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


def other_user_available():
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        return False
    return subprocess.run(SETPRIV + ["true"], capture_output=True).returncode == 0


def write_program(path, body):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)


APT_GET = r'''if [ "$(/usr/bin/id -u)" != %(nobody)d ]; then
  echo "E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: Permission denied)"
  exit 100
fi
if [ "$1" = update ]; then echo "Reading package lists..."; exit 0; fi
if [ "${DEBIAN_FRONTEND:-}" != noninteractive ]; then
  echo "debconf: unable to initialize frontend: Dialog"
  exit 100
fi
echo "Reading package lists..."
%(install)s
'''

INSTALL_SUCCEEDS = r'''shift 4
for p in "$@"; do echo "Get:1 http://deb.example/debian stable/main amd64 $p 1.0 [10 kB]"; done
echo "Unpacking packages..."
for p in "$@"; do echo "Setting up $p (1.0) ..."; done
'''

INSTALL_FAILS = r'''echo "Some packages could not be installed."
echo "E: Unable to correct problems, you have held broken packages."
exit 100
'''

# An apt-get that records its arguments and its environment, and whose
# install takes SECONDS, then sets the packages up and writes the file
# `installed`.
APT_GET_RECORDS = r'''echo "$*" >> "%(top)s/apt-get.calls"
env > "%(top)s/apt-get.env"
if [ "$1" = update ]; then exit 0; fi
: > "%(top)s/installing"
sleep %(seconds)s
shift 4
for p in "$@"; do echo "Setting up $p (1.0) ..."; done
: > "%(top)s/installed"
'''


def python_stand_in(version, calls, venv=True):
    """A CPython of `version` ("3.11") that records each call in the file
    `calls`, has every module it is asked to import (venv and ensurepip only
    when `venv`), and makes a virtual environment as a copy of itself."""
    major, minor = map(int, version.split("."))
    return r'''echo "$0 $*" >> "%s"
case $1 in
  --version) echo "Python %s.0" ;;
  -c) case $2 in
        *version_info*) echo %d ;;
        *ensurepip*) exit %d ;;
      esac ;;
  -m) if [ "$2" = venv ]; then mkdir -p "$3/bin" && cp "$0" "$3/bin/python"; fi ;;
esac
''' % (calls, version, major * 100 + minor, 0 if venv else 1)


STAND_INS = {
    "id": 'echo 1000\n',
    "dpkg-query": 'exit 1\n',
    # The environment as sudo's env_reset leaves it (PATH kept, so that the
    # stand-in apt-get is found as secure_path would find the real one).
    "sudo": 'exec %s env -i PATH="$PATH" "$@"\n' % " ".join(SETPRIV),
}


@pytest.fixture
def setup_tree():
    """A copy of the scripts with every stand-in, in a directory the other
    user may enter (pytest's own temporary directories are this user's alone)."""
    top = pathlib.Path(tempfile.mkdtemp(prefix="qel-setup-"))
    try:
        top.chmod(0o755)
        (top / "scripts").mkdir()
        for name in ("setup", "run-logged", "test", "end-on-exit.sh"):
            shutil.copy2(ROOT / "scripts" / name, top / "scripts" / name)
        bin_dir = top / "bin"
        resource = top / "clang-resources"
        (resource / "lib" / "linux").mkdir(parents=True)
        (resource / "lib" / "linux" / "libclang_rt.fuzzer-x86_64.a").touch()
        stand_ins = dict(STAND_INS)
        stand_ins["clang"] = ('case $1 in -dumpversion) echo 19.1.7 ;; '
                              '-print-resource-dir) echo %s ;; esac\n' % resource)
        for name, body in stand_ins.items():
            write_program(bin_dir / name, body)
        write_program(top / ".venv" / "bin" / "python",
                      python_stand_in("3.12", top / "python.calls"))  # every module is there
        yield top
    finally:
        shutil.rmtree(top)


@pytest.mark.skipif(not other_user_available(),
                    reason="needs root and setpriv to run apt-get as another user")
@pytest.mark.parametrize("install, status, progress, printed", [
    (INSTALL_SUCCEEDS, 0, True, []),
    (INSTALL_FAILS, 100, False,
     ["Reading package lists...", "Some packages could not be installed.",
      "E: Unable to correct problems, you have held broken packages."]),
])
def test_apt_get_runs_through_sudo_as_another_user(setup_tree, install, status, progress,
                                                  printed):
    tree = setup_tree
    write_program(tree / "bin" / "apt-get", APT_GET % {"nobody": NOBODY, "install": install})
    env = {k: v for k, v in os.environ.items() if k not in ("DEBIAN_FRONTEND", "TMPDIR")}
    env["PATH"] = "%s:%s" % (tree / "bin", env["PATH"])
    setup = subprocess.run([tree / "scripts" / "setup"], cwd=tree, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    output = setup.stdout + setup.stderr
    assert (setup.returncode, setup.stderr) == (status, ""), output
    first, *lines = setup.stdout.splitlines()
    assert first.startswith("setup: installing g++ cmake "), output
    packages = first.split()[2:]
    # The update's lines pass through; of the install's, its progress lines
    # (a fetch and a set-up per package), and all of its log when it fails.
    expected = ["Reading package lists..."]
    if progress:
        expected += ["Get:1 http://deb.example/debian stable/main amd64 %s 1.0 [10 kB]" % p
                     for p in packages]
        expected += ["Setting up %s (1.0) ..." % p for p in packages]
    assert lines == expected + printed, output


@pytest.mark.parametrize("user", ["root", "not root"])
def test_an_install_finishes_when_the_run_ends(setup_tree, user):
    # scripts/test sent TERM alone (a CI's cancel) while setup installs:
    # nothing of the package manager carries the run's mark, so the end of
    # the run ends none of it, and the install ends on its own with its
    # progress lines passed on. sudo runs its command with the environment
    # reset, as the real one does, and records its own.
    tree = setup_tree
    write_program(tree / "bin" / "id", "echo %d\n" % (0 if user == "root" else 1000))
    write_program(tree / "bin" / "sudo",
                  'env > "%s/sudo.env"\nexec env -i PATH="$PATH" "$@"\n' % tree)
    write_program(tree / "bin" / "apt-get", APT_GET_RECORDS % {"top": tree, "seconds": 2})
    mark = "QEL_TEST_RUN=" + uuid.uuid4().hex
    env = dict(os.environ, PATH="%s:%s" % (tree / "bin", os.environ["PATH"]),
               QEL_SKIP="release asan fuzz python wheel")
    env.update([mark.split("=")])
    with open(tree / "output", "w") as output:
        process = subprocess.Popen([tree / "scripts" / "test"], cwd=tree, env=env,
                                   stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, start_new_session=True)
    try:
        deadline = time.monotonic() + 30
        while not (tree / "installing").exists():
            assert process.poll() is None and time.monotonic() < deadline, \
                (tree / "output").read_text()
            time.sleep(0.05)
        environments = [tree / "apt-get.env"] + ([tree / "sudo.env"] if user != "root" else [])
        for environment in environments:
            assert "QEL_RUN_MARK=" not in environment.read_text(), environment.name
        process.terminate()
        assert process.wait(timeout=30) == -signal.SIGTERM
        # The install ends as it would have, and what passes its output on
        # with it.
        deadline = time.monotonic() + 30
        while marked_processes(mark) and time.monotonic() < deadline:
            time.sleep(0.05)
        output = (tree / "output").read_text()
        assert (tree / "installed").exists(), output
        assert "Setting up libclang-rt-19-dev (1.0) ..." not in output  # the fuzzer runtime is there
        assert "Setting up g++ (1.0) ..." in output.splitlines(), output
    finally:
        kill_run(process, mark)


# The programs scripts/setup and the stand-ins run besides the stand-ins
# themselves, for a PATH that holds no Python of the machine.
TOOLS = ("bash", "env", "dirname", "grep", "mktemp", "rm", "cut", "ls", "tee", "cat", "mkdir",
         "cp", "sleep")


@pytest.mark.parametrize("pythons, venv, made_from, found", [
    # Only an older CPython: setup fails at once, saying what it needs.
    ({"bin/python3": "3.11"}, None, None, "the newest found is {tree}/bin/python3 (Python 3.11)"),
    # Nor is a .venv made from one kept for lack of a newer one.
    ({"bin/python3": "3.11"}, "3.11", None, "the newest found is {tree}/bin/python3 (Python 3.11)"),
    # A newer one without venv and ensurepip (Debian's python3-venv) is named.
    ({"bin/python3": "3.11", "bin/python3.13": "3.13 without venv"}, None, None,
     "the newest found is {tree}/bin/python3.13 (Python 3.13), without venv and ensurepip"),
    ({}, None, None, "none was found"),
    # A .venv made from 3.11 is made again from the 3.12 found.
    ({"bin/python3": "3.11", "bin/python3.12": "3.12"}, "3.11", "bin/python3.12", None),
    # The newest, under pyenv too.
    ({"bin/python3.12": "3.12", "pyenv/versions/3.13.1/bin/python3": "3.13"}, None,
     "pyenv/versions/3.13.1/bin/python3", None),
])
def test_the_python_of_the_virtual_environment(setup_tree, pythons, venv, made_from, found):
    # Run as root, with no Debian package installed, and a PATH that holds no
    # Python but those of the row.
    tree = setup_tree
    calls = tree / "python.calls"
    write_program(tree / "bin" / "id", "echo 0\n")
    write_program(tree / "bin" / "apt-get", APT_GET_RECORDS % {"top": tree, "seconds": 0})
    (tree / "tools").mkdir()
    for tool in TOOLS:
        (tree / "tools" / tool).symlink_to(shutil.which(tool))
    shutil.rmtree(tree / ".venv")
    if venv is not None:
        write_program(tree / ".venv" / "bin" / "python", python_stand_in(venv, calls))
    for path, version in pythons.items():
        write_program(tree / path, python_stand_in(version.split()[0], calls,
                                                   venv="without venv" not in version))
    env = {k: v for k, v in os.environ.items() if k not in ("DEBIAN_FRONTEND", "TMPDIR")}
    env.update(PATH="%s:%s" % (tree / "bin", tree / "tools"), PYENV_ROOT=str(tree / "pyenv"))
    started = time.monotonic()
    setup = subprocess.run([tree / "scripts" / "setup"], cwd=tree, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    output = setup.stdout + setup.stderr
    asked = [call.replace(str(tree) + "/", "")
             for call in (calls.read_text().splitlines() if calls.exists() else [])]
    if made_from is None:
        assert (setup.returncode, setup.stdout) == (1, ""), output
        assert setup.stderr == (
            "setup: needs CPython 3.12 or newer, with venv and ensurepip; %s, looking for "
            "python3.15 python3.14 python3.13 python3.12 python3 on PATH (%s) and for "
            "%s/pyenv/versions/3.*/bin/python3\n" % (found.format(tree=tree), env["PATH"], tree))
        assert time.monotonic() - started < 10
        # Before anything is installed or made: each Python was asked what it
        # is, and nothing else.
        assert not (tree / "apt-get.calls").exists(), output
        assert [call for call in asked if " -c " not in call] == [], output
        assert (tree / ".venv").exists() == (venv is not None)
    else:
        assert (setup.returncode, setup.stderr) == (0, ""), output
        assert ("setup: virtual environment from %s (Python %s.0)" % (tree / made_from,
                                                                      pythons[made_from])
                in setup.stdout.splitlines()), output
        assert [call for call in asked if " -c " not in call] == [
            "%s --version" % made_from, "%s -m venv .venv" % made_from,
            ".venv/bin/python -m pip install --upgrade pip",
            ".venv/bin/python -m pip install -r scripts/requirements-dev.txt"], output
        assert (tree / ".venv" / "bin" / "python").read_text() == (tree / made_from).read_text()


def marked_processes(mark):
    """The running processes whose environment holds `mark`: pid -> command line."""
    found = {}
    for proc in pathlib.Path("/proc").glob("[0-9]*"):
        try:
            if mark.encode() in (proc / "environ").read_bytes().split(b"\0"):
                found[int(proc.name)] = (proc / "cmdline").read_bytes().replace(b"\0", b" ")
        except OSError:
            pass  # gone meanwhile
    return found


def kill_run(process, mark):
    """Ends a script a test started, and everything that carries its mark."""
    if process.poll() is None:
        process.kill()
    for pid in marked_processes(mark):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


@pytest.fixture
def stage_tree(tmp_path):
    """A copy of the scripts whose scripts/setup does nothing and whose
    .venv/bin/python writes LOG_LINE, adds a line of its arguments and the
    names of its environment's PYTHON* variables to the file `python.steps`,
    creates the file `started`, then is
    a sleep of $STAND_IN_SECONDS: each Python step of scripts/test and the
    build with pip of scripts/example then run that long. With
    $STAND_IN_ANSWERS_CTRL_C set, it answers a Ctrl-C as pip does: a moment
    later, with exit status 1. With $STAND_IN_PYTEST set, its pytest is this
    Python's, with the hang watchdog, running a test that creates `started`
    and sleeps, and every other step ends at once. What scripts/setup asks
    it (`-c`) it answers as a complete .venv that lacks pytest_timeout, so
    that the real setup installs the requirements once more; on PATH,
    `dpkg-query` and `clang` say that every package is there."""
    shutil.copytree(ROOT / "scripts", tmp_path / "scripts")
    write_program(tmp_path / "scripts" / "setup", "exit 0\n")
    (tmp_path / "test_sleeps.py").write_text(
        "import pathlib, time\n\n\ndef test_sleeps():\n"
        "    pathlib.Path(%r).touch()\n    time.sleep(60)\n" % str(tmp_path / "started"))
    write_program(tmp_path / ".venv" / "bin" / "python", r'''case $1 in
  -c) case $2 in *version_info*) echo 312 ;; *pytest_timeout*) exit 1 ;; esac; exit 0 ;;
esac
if [ -n "${STAND_IN_PYTEST:-}" ]; then
  [ "$1 $2" = "-m pytest" ] || exit 0
  exec env PYTHONPATH="%s" "%s" -m pytest -q -p hang_watchdog_plugin -p no:cacheprovider \
    --timeout 120 "%s"
fi
echo "%s"
echo "$* : $(env | grep -o '^PYTHON[A-Z_]*' | sort | tr '\n' ' ')" >> "%s"
: > "%s"
if [ -n "${STAND_IN_ANSWERS_CTRL_C:-}" ]; then
  trap 'sleep 0.2; exit 1' INT
  sleep "$STAND_IN_SECONDS"
  exit 0
fi
exec sleep "$STAND_IN_SECONDS"
''' % (ROOT / "tests" / "support", sys.executable, tmp_path / "test_sleeps.py",
       LOG_LINE, tmp_path / "python.steps", tmp_path / "started"))
    resource = tmp_path / "clang-resources"
    (resource / "lib" / "linux").mkdir(parents=True)
    (resource / "lib" / "linux" / "libclang_rt.fuzzer-x86_64.a").touch()
    write_program(tmp_path / "bin" / "dpkg-query", "echo 'install ok installed'\n")
    write_program(tmp_path / "bin" / "clang", 'case $1 in -dumpversion) echo 19.1.7 ;; '
                  '-print-resource-dir) echo %s ;; esac\n' % resource)
    (tmp_path / "build" / "release" / "src" / "python").mkdir(parents=True)
    return tmp_path


# A line of the stand-in's output that no script passes on as progress.
LOG_LINE = "stand-in: a line only the log shows"


@pytest.mark.parametrize("script, how", [
    # The Python stage and the wheel check, with its heartbeat.
    ("test", "ends"),
    ("test", "TERM to the script alone"),
    ("test", "Ctrl-C"),
    # The build with pip, through scripts/run-logged.
    # The build is interrupted: its log (build/pip-install.log) explains
    # nothing, and is not printed.
    ("example", "TERM to the script alone"),
    ("example", "Ctrl-C"),
    ("example", "Ctrl-C, which the build answers"),
    # The tests themselves, with the hang watchdog: the run is interrupted,
    # the watchdog is not, and pytest answers with a status of its own.
    ("test", "Ctrl-C in the tests"),
    # The real scripts/setup, in its pip install, which answers the Ctrl-C.
    ("test", "Ctrl-C in setup's pip install, which answers"),
    ("example", "Ctrl-C in setup's pip install, which answers"),
])
def test_no_process_outlives_the_script(stage_tree, script, how):
    mark = "QEL_TEST_RUN=" + uuid.uuid4().hex
    in_tests, in_setup = how.endswith("tests"), "setup" in how
    # As on a CI machine whose environment sets what changes how Python runs.
    env = dict(os.environ, STAND_IN_SECONDS="0.3" if how == "ends" else "60",
               QEL_SKIP="release asan fuzz" + ("" if how == "ends" or in_tests else " python"),
               PYTHONUNBUFFERED="1", PYTHONDONTWRITEBYTECODE="1", PYTHONHASHSEED="0")
    if how.endswith("answers"):
        env["STAND_IN_ANSWERS_CTRL_C"] = "1"
    if in_tests:
        env["STAND_IN_PYTEST"] = "1"
    if in_setup:
        shutil.copy2(ROOT / "scripts" / "setup", stage_tree / "scripts" / "setup")
        env["PATH"] = "%s:%s" % (stage_tree / "bin", env["PATH"])
    env.update([mark.split("=")])
    log = stage_tree / "build" / "pip-install.log"
    with open(stage_tree / "output", "w") as output:
        # Its own process group, as a shell gives a job: Ctrl-C is SIGINT to
        # the whole group.
        process = subprocess.Popen([stage_tree / "scripts" / script], cwd=stage_tree, env=env,
                                   stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, start_new_session=True)
    try:
        if how != "ends":
            deadline = time.monotonic() + 30
            while not ((stage_tree / "started").exists() and
                       (script != "example" or in_setup or
                        log.exists() and LOG_LINE in log.read_text())):
                assert process.poll() is None and time.monotonic() < deadline, \
                    (stage_tree / "output").read_text()
                time.sleep(0.05)
            if how.startswith("Ctrl-C"):
                os.killpg(process.pid, signal.SIGINT)
            else:
                process.terminate()
        status = process.wait(timeout=30)
        # What the script ended goes within moments.
        deadline = time.monotonic() + 5
        while marked_processes(mark) and time.monotonic() < deadline:
            time.sleep(0.05)
        output = (stage_tree / "output").read_text()
        assert marked_processes(mark) == {}, output
        assert status == {"ends": 0, "TERM to the script alone": -signal.SIGTERM}.get(
            how, -signal.SIGINT), output
        if script == "example" and not in_setup:
            assert LOG_LINE not in output
        # Quietly: no traceback, no alarm about the watchdog.
        assert "Traceback" not in output and "watchdog" not in output, output
        if how == "ends":
            # Every Python step ran as in a user's shell, without them.
            steps = [step.split(" : ") for step in
                     (stage_tree / "python.steps").read_text().splitlines()]
            assert [(args.split()[:2], names) for args, names in steps] == [
                (args, "PYTHONPATH ") for args in (
                    ["examples/quickstart.py"], ["-m", "pytest"], ["-m", "mypy.stubtest"],
                    ["-m", "mypy"], ["-m", "pytest"])], output
    finally:
        kill_run(process, mark)
