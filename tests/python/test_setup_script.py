"""scripts/setup run by a user who is not root: apt-get goes through sudo,
which runs it as another user with a fresh environment, and that user cannot
open this user's files (as root cannot open another user's file in /tmp where
fs.protected_regular is set).

Stand-ins on PATH play the machine: `id` says this user is not root,
`dpkg-query` finds no package installed, `clang` has its fuzzer runtime,
`sudo` runs its command as the user nobody with the environment reset, and
`apt-get` insists on running as that user with DEBIAN_FRONTEND=noninteractive.
The scripts run from a copy of the checkout whose .venv is already complete.
"""
import os
import shutil
import subprocess
import tempfile
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
NOBODY = 65534
SETPRIV = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


def other_user_available():
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        return False
    return subprocess.run(SETPRIV + ["true"], capture_output=True).returncode == 0


pytestmark = pytest.mark.skipif(not other_user_available(),
                                reason="needs root and setpriv to run apt-get as another user")

APT_GET = r'''#!/bin/sh
if [ "$(/usr/bin/id -u)" != %(nobody)d ]; then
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

STAND_INS = {
    "id": 'echo 1000\n',
    "dpkg-query": 'exit 1\n',
    # The environment as sudo's env_reset leaves it (PATH kept, so that the
    # stand-in apt-get is found as secure_path would find the real one).
    "sudo": 'exec %s env -i PATH="$PATH" "$@"\n' % " ".join(SETPRIV),
}


@pytest.fixture
def tree():
    """A copy of the scripts with every stand-in, in a directory the other
    user may enter (pytest's own temporary directories are this user's alone)."""
    top = pathlib.Path(tempfile.mkdtemp(prefix="qel-setup-"))
    try:
        top.chmod(0o755)
        (top / "scripts").mkdir()
        for name in ("setup", "run-logged"):
            shutil.copy2(ROOT / "scripts" / name, top / "scripts" / name)
        bin_dir = top / "bin"
        bin_dir.mkdir()
        resource = top / "clang-resources"
        (resource / "lib" / "linux").mkdir(parents=True)
        (resource / "lib" / "linux" / "libclang_rt.fuzzer-x86_64.a").touch()
        stand_ins = dict(STAND_INS)
        stand_ins["clang"] = ('case $1 in -dumpversion) echo 19.1.7 ;; '
                              '-print-resource-dir) echo %s ;; esac\n' % resource)
        for name, body in stand_ins.items():
            (bin_dir / name).write_text("#!/bin/sh\n" + body)
            (bin_dir / name).chmod(0o755)
        venv_bin = top / ".venv" / "bin"
        venv_bin.mkdir(parents=True)
        (venv_bin / "python").write_text("#!/bin/sh\nexit 0\n")  # every module is there
        (venv_bin / "python").chmod(0o755)
        yield top
    finally:
        shutil.rmtree(top)


@pytest.mark.parametrize("install, status, progress, printed", [
    (INSTALL_SUCCEEDS, 0, True, []),
    (INSTALL_FAILS, 100, False,
     ["Reading package lists...", "Some packages could not be installed.",
      "E: Unable to correct problems, you have held broken packages."]),
])
def test_apt_get_runs_through_sudo_as_another_user(tree, install, status, progress, printed):
    apt_get = tree / "bin" / "apt-get"
    apt_get.write_text(APT_GET % {"nobody": NOBODY, "install": install})
    apt_get.chmod(0o755)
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
