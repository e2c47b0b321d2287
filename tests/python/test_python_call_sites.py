"""Every call of the module's C++ code into CPython that may run Python code
goes through may_run_python (src/python/binding/interpreter_exit.h).

Python code may give the interpreter lock up at any moment, and on Python
3.12 and 3.13 a thread that asks for it back while the interpreter exits is
ended by an unwind that may not pass a noexcept frame nor run a destructor
of ours without the lock. may_run_python stops such a thread where the call
is; this reads the sources and lists every call into CPython that it does
not wrap: any name of the C API (or a type slot) that is not on the list
below of calls that run no Python code and never ask for the lock back.

Run as a script, it prints every call site and whether it is wrapped.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The module's sources and the test-only probe module built on them.
SOURCE_DIRS = ("src/python", "tests/python/ext")
GUARD = "may_run_python"

# Calls that run no Python code: they read or make objects and never let go
# of a reference, call a method, run a finalizer or take the lock back.
RUN_NO_PYTHON = frozenset("""
    Py_TYPE Py_SIZE Py_REFCNT Py_INCREF Py_XINCREF Py_NewRef Py_XNewRef
    PyUnicode_Check PyUnicode_CheckExact PyLong_Check PyLong_CheckExact PyFloat_Check
    PyFloat_CheckExact PyDict_Check PyList_Check PyList_CheckExact PyTuple_Check
    PyTuple_CheckExact PyObject_TypeCheck PySequence_Check
    PyTuple_GET_ITEM PyTuple_GET_SIZE PyTuple_SET_ITEM PyList_GET_ITEM PyList_GET_SIZE
    PyList_SET_ITEM PyDict_GET_SIZE PyDict_Next PyFloat_AS_DOUBLE PyUnicode_GET_LENGTH
    PyUnicode_GetLength PyUnicode_1BYTE_DATA PyVectorcall_NARGS
    PyUnicode_New PyUnicode_DecodeUTF8 PyUnicode_FromString PyUnicode_InternFromString
    PyUnicode_Substring PyUnicode_Concat PyUnicode_Fill PyUnicode_AsUTF8AndSize
    PyUnicode_CompareWithASCIIString PyLong_FromUnsignedLongLong PyLong_FromLongLong
    PyFloat_FromDouble PyList_New PyList_Append PyDict_New _PyDict_NewPresized PyTuple_New
    Py_BuildValue PyModule_Create PyType_GetName PyType_GetQualName
    PyErr_Occurred PyErr_GetRaisedException PyErr_GivenExceptionMatches
    PyErr_ExceptionMatches PyException_GetCause
    PyGILState_Check PyInterpreterState_Get PyInterpreterState_GetID PyEval_SaveThread
    Py_IsFinalizing _Py_IsFinalizing
""".split())
# Type slots called directly: the module's classes allocate and free with
# CPython's plain functions.
SLOTS_RUN_NO_PYTHON = frozenset({"tp_alloc", "tp_free"})

CALL = re.compile(r"\b(_?Py[A-Za-z0-9]*_\w+)\s*\(|->\s*(tp_\w+)\s*\(")
GUARDED = re.compile(r"\b" + GUARD + r"\s*\(")
INCLUDES_PYTHON = re.compile(r'^\s*#\s*include\s*[<"](Python\.h|python/\S+)[>"]', re.M)


def blank_comments_and_literals(text):
    """The text with comments and string and character literals blanked,
    lines kept where they are."""
    def blank(match):
        return re.sub(r"[^\n]", " ", match.group(0))
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                  blank, text, flags=re.S)


def closing_paren(code, open_at):
    depth = 0
    for i in range(open_at, len(code)):
        if code[i] == "(":
            depth += 1
        elif code[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    raise ValueError("unbalanced parentheses")


def call_sites(path):
    """(line, name, wrapped) for each call into CPython that may run Python
    code, and the lines of wrapped calls that hold more than one statement."""
    code = blank_comments_and_literals(path.read_text())
    spans, crowded = [], []
    for match in GUARDED.finditer(code):
        if code[:match.start()].rstrip().endswith("decltype(auto)"):
            continue  # its definition
        end = closing_paren(code, match.end() - 1)
        spans.append((match.end(), end))
        if code.count(";", match.end(), end) > 1:
            crowded.append(code.count("\n", 0, match.start()) + 1)
    sites = []
    for match in CALL.finditer(code):
        name, slot = match.group(1), match.group(2)
        if name is not None and (name in RUN_NO_PYTHON or name.startswith("PyInit_")):
            continue
        if slot is not None and slot in SLOTS_RUN_NO_PYTHON:
            continue
        wrapped = any(start <= match.start() < end for start, end in spans)
        sites.append((code.count("\n", 0, match.start()) + 1, name or slot, wrapped))
    return sites, crowded


def sources():
    for folder in SOURCE_DIRS:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in (".h", ".cpp"):
                yield path


def test_every_call_that_may_run_python_code_is_wrapped():
    unwrapped, crowded = [], []
    for path in sources():
        sites, crowded_lines = call_sites(path)
        where = path.relative_to(ROOT)
        unwrapped += ["%s:%d %s" % (where, line, name) for line, name, wrapped in sites
                      if not wrapped]
        crowded += ["%s:%d" % (where, line) for line in crowded_lines]
    assert unwrapped == [], "calls into CPython outside %s:\n%s" % (GUARD, "\n".join(unwrapped))
    assert crowded == [], "%s holding more than one statement:\n%s" % (GUARD, "\n".join(crowded))


def test_only_the_binding_calls_into_cpython():
    # Code outside the module's sources reaches Python only through the
    # binding (the interrupt check it installs), so the check above sees
    # every call.
    includers = []
    for folder in ("src", "bench", "fuzz", "tests"):
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".cc"):
                continue
            if any(path.is_relative_to(ROOT / d) for d in SOURCE_DIRS):
                continue
            if INCLUDES_PYTHON.search(path.read_text()):
                includers.append(str(path.relative_to(ROOT)))
    assert includers == []


def test_the_reader_finds_calls_and_their_wrapping(tmp_path):
    # A table of what the reader must tell apart, on a made-up source.
    source = '''
        // Py_DECREF(in_a_comment);
        const char* text = "PyObject_Str(in_a_string)";
        Py_ssize_t n = PyTuple_GET_SIZE(args);
        PyObject* s = PyObject_Str(obj);
        may_run_python([&] { return PyObject_Repr(obj); });
        may_run_python([&] { Py_DECREF(a); Py_DECREF(b); });
        Py_TYPE(self)->tp_free(self);
        type->tp_repr(self);
    '''
    path = tmp_path / "call_sites.cpp"
    path.write_text(source)
    sites, crowded = call_sites(path)
    assert sites == [(5, "PyObject_Str", False), (6, "PyObject_Repr", True),
                     (7, "Py_DECREF", True), (7, "Py_DECREF", True), (9, "tp_repr", False)]
    assert crowded == [7]


if __name__ == "__main__":
    for path in sources():
        for line, name, wrapped in call_sites(path)[0]:
            print("%s:%d %s%s" % (path.relative_to(ROOT), line, name,
                                  "" if wrapped else "  NOT WRAPPED"))
    sys.exit(0)
