"""The package as a user installs it: `pip install .` into a fresh virtual
environment, then type checking against what the wheel put there.

It builds the wheel (in build/py-*, the build directory scripts/example's
install uses too) and may fetch the build requirements from PyPI, so it runs
only when QEL_WHEEL_TEST=1 asks for it, as the last stage of scripts/test does.
"""
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

pytestmark = [pytest.mark.skipif(os.environ.get("QEL_WHEEL_TEST") != "1",
                                 reason="builds and installs the wheel: set QEL_WHEEL_TEST=1"),
              # The first test builds the module when no earlier build is there.
              pytest.mark.timeout(3600)]

# A wrong type for a value the stub declares: mypy must refuse it.
MISTYPED = '''\
from qel_ffi import Korvane

count: str = Korvane("p", "m", "k").audit_count()
'''


def run(args, cwd, check=True, stderr=subprocess.PIPE):
    # The module must come from the fresh environment alone, never from the
    # build tree the other tests import it from.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH")}
    process = subprocess.run([str(a) for a in args], cwd=cwd, env=env, stdout=subprocess.PIPE,
                             stderr=stderr, text=True, timeout=3600)
    if check and process.returncode != 0:
        pytest.fail("%s exited with %d:\n%s%s" % (args, process.returncode, process.stdout,
                                                  process.stderr or ""))
    return process


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """A fresh virtual environment with the package installed by pip; gives
    its interpreter and its site-packages directory."""
    home = tmp_path_factory.mktemp("wheel")
    run([sys.executable, "-m", "venv", home / "venv"], home)
    python = home / "venv" / "bin" / "python"
    # pip's whole output goes to pip-install.log, and is the failure's message
    # when the install fails; the steps of pip and of the build (ninja's line
    # for each finished step) pass on to this process's standard error as
    # they come (shown with -s).
    run([ROOT / "scripts/run-logged", home / "pip-install.log", "pip",
         python, "-m", "pip", "install", "-v", "--disable-pip-version-check", ROOT], home,
        stderr=None)
    site = run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
               home).stdout.strip()
    return home, python, pathlib.Path(site)


def test_site_packages_holds_the_module_its_stub_and_the_stub_package(installed):
    home, python, site = installed
    module = pathlib.Path(run([python, "-c", "import qel_ffi; print(qel_ffi.__file__)"],
                              home).stdout.strip())
    assert module.parent == site
    record = next(site.glob("qel_ffi-*.dist-info")) / "RECORD"
    top = {line.split(",")[0].split("/")[0] for line in record.read_text().splitlines()}
    top = {name for name in top if not name.endswith(".dist-info")}
    assert top == {module.name, "qel_ffi.pyi", "qel_ffi-stubs"}
    assert not (site / "py.typed").exists()
    assert (site / "qel_ffi.pyi").read_bytes() == (ROOT / "src/python/qel_ffi.pyi").read_bytes()
    assert (site / "qel_ffi-stubs" / "__init__.pyi").read_bytes() == \
        (site / "qel_ffi.pyi").read_bytes()


def test_mypy_strict_finds_the_types_of_the_installed_package(installed):
    home, python, _ = installed
    mypy = [sys.executable, "-m", "mypy", "--strict", "--python-executable", python,
            "--cache-dir", home / "mypy-cache", "--no-error-summary"]
    # The typed use of every method and returned dict checks clean...
    run(mypy + [ROOT / "tests/python/typed_usage.py"], home)
    # ...and a value given the wrong type is refused, so the types are the
    # stub's, not Any.
    (home / "mistyped.py").write_text(MISTYPED)
    refused = run(mypy + ["mistyped.py"], home, check=False)
    assert refused.returncode == 1, refused.stdout + refused.stderr
    assert 'Incompatible types in assignment (expression has type "int", variable has type ' \
           '"str")' in refused.stdout
