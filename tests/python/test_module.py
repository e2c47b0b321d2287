"""The module object and its four classes."""
import ctypes
import os
import gc
import shutil
import subprocess
import sys
import textwrap
import weakref

import pytest

import qel_ffi

CLASSES = ["Korvane", "Agent", "Pipeline", "PipelineResult"]


def test_all_lists_the_classes_in_order():
    assert qel_ffi.__all__ == CLASSES
    assert [n for n in dir(qel_ffi) if not n.startswith("_")] == sorted(CLASSES)
    assert qel_ffi.__doc__ in ("", None)


@pytest.mark.parametrize("name", CLASSES)
def test_class_facts(name):
    cls = getattr(qel_ffi, name)
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == name
    assert cls.__bases__ == (object,)
    assert not cls.__flags__ & (1 << 14), "must not take part in cyclic GC"
    with pytest.raises(TypeError):

        class Sub(cls):  # noqa: F841
            pass


@pytest.mark.parametrize("name", ["Agent", "Pipeline", "PipelineResult"])
def test_classes_without_constructor(name):
    with pytest.raises(TypeError) as info:
        getattr(qel_ffi, name)()
    assert str(info.value) == f"No constructor defined for {name}"


def test_instances_have_no_dict_or_weakref():
    k = qel_ffi.Korvane("p", "m", "k")
    with pytest.raises(AttributeError):
        k.anything = 1
    assert not hasattr(k, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(k)
    assert not gc.is_tracked(k)


def test_second_initialisation_returns_the_same_module():
    init = ctypes.PyDLL(qel_ffi.__file__).PyInit_qel_ffi
    init.restype = ctypes.py_object
    assert init() is qel_ffi
    saved = sys.modules.pop("qel_ffi")
    try:
        import qel_ffi as again

        assert again is saved
    finally:
        sys.modules["qel_ffi"] = saved


def test_panic_exception_is_not_a_module_attribute():
    assert not hasattr(qel_ffi, "PanicException")


def test_only_the_init_function_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm not available")
    out = subprocess.run([nm, "-D", "--defined-only", qel_ffi.__file__], capture_output=True,
                         text=True, check=True).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit_qel_ffi"]


@pytest.mark.parametrize("config", ["isolated", "legacy"])
def test_import_from_a_second_interpreter_fails(config):
    interpreters = pytest.importorskip("_interpreters")
    read_end, write_end = os.pipe()
    code = textwrap.dedent(f"""
        import os
        try:
            import qel_ffi
            outcome = "imported"
        except ImportError as e:
            outcome = "ImportError: " + str(e)
        os.write({write_end}, outcome.encode())
    """)
    try:
        iid = interpreters.create(config)
    except (TypeError, ValueError):
        pytest.skip(f"cannot create a {config} interpreter here")
    try:
        interpreters.run_string(iid, code)
    finally:
        interpreters.destroy(iid)
        os.close(write_end)
    outcome = os.read(read_end, 4096).decode()
    os.close(read_end)
    assert outcome.startswith("ImportError: ")
    assert "interpreter" in outcome
