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


# A subinterpreter imports the module first, in a child process, and is
# destroyed; then the main interpreter imports it and uses it. CPython
# refuses the module in an isolated subinterpreter, and the refusal must
# leave the module to the next interpreter. A legacy subinterpreter's import
# succeeds on 3.12, and that interpreter keeps the module; from 3.13 CPython
# runs the module's initialisation in the main interpreter whichever
# interpreter imports, so the main interpreter has it first.
SUBINTERPRETER_FIRST = '''
import os
try:
    import _interpreters as interpreters  # 3.13 and later

    def create(config):
        return interpreters.create(config)
except ImportError:
    import _xxsubinterpreters as interpreters  # 3.12

    def create(config):
        return interpreters.create(isolated=config == "isolated")

read_end, write_end = os.pipe()
interpreter = create(CONFIG)
interpreters.run_string(interpreter, """
import os
try:
    import qel_ffi
    outcome = "imported"
except ImportError as e:
    outcome = "ImportError: " + str(e)
os.write(%d, outcome.encode())
""" % write_end)
interpreters.destroy(interpreter)
os.close(write_end)
print(os.read(read_end, 4096).decode())
try:
    import qel_ffi
except ImportError as e:
    print("ImportError: " + str(e))
else:
    k = qel_ffi.Korvane("p", "m", "k")
    agent = k.register_agent("a")
    cid = k.memory_write(agent, "kept", "u", "p")
    print("works" if k.memory_recall(agent, cid) == "kept" else "recalled otherwise")
'''
REFUSED_BY_CPYTHON = "ImportError: module qel_ffi does not support loading in subinterpreters"
REFUSED_BY_THE_MODULE = "ImportError: qel_ffi does not support sub-interpreters"


@pytest.mark.parametrize("version, config, in_subinterpreter, in_main", [
    ("3.12", "isolated", REFUSED_BY_CPYTHON, "works"),
    ("3.12", "legacy", "imported", REFUSED_BY_THE_MODULE),
    ("3.13", "isolated", REFUSED_BY_CPYTHON, "works"),
    ("3.13", "legacy", REFUSED_BY_THE_MODULE, "works"),
])
def test_the_first_interpreter_whose_import_succeeds_keeps_the_module(
        version, config, in_subinterpreter, in_main):
    running = "%d.%d" % min(sys.version_info[:2], (3, 13))  # the 3.13 rows hold for later ones
    if running != version:
        pytest.skip("a row for CPython %s: the module is built for this interpreter, %d.%d"
                    % (version, *sys.version_info[:2]))
    child = subprocess.run([sys.executable, "-c", "CONFIG = %r\n" % config + SUBINTERPRETER_FIRST],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert len(lines) == 2, child.stdout
    assert lines[0].startswith(in_subinterpreter), lines[0]
    assert lines[1].startswith(in_main), lines[1]
