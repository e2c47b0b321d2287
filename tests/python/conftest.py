"""Finds the test-only probe extension built next to the module.

The probe is built by CMake with the module (never installed). It is looked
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


def _probe_path():
    names = ["qel_ffi_probe" + s for s in importlib.machinery.EXTENSION_SUFFIXES]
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
    path = _probe_path()
    if path is None:
        pytest.fail("qel_ffi_probe is not built: build the module with CMake (QEL_PYTHON=ON) first")
    spec = importlib.util.spec_from_file_location("qel_ffi_probe", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
