"""Every call of the module's C++ code into CPython that may run Python code
goes through may_run_python (src/python/binding/interpreter_exit.h).

Python code may give the interpreter lock up at any moment, and on Python
3.12 and 3.13 a thread that asks for it back while the interpreter exits is
ended by an unwind that may not pass a noexcept frame nor run a destructor
of ours without the lock. may_run_python stops such a thread where the call
is; this reads the sources and lists every call into CPython that it does
not wrap: any name of the C API (or a type slot) that is not on the list
below of calls that run no Python code and never ask for the lock back.
What CPython's headers declare tells a call apart from a type or a
constant: a function of the C API counts wherever it is named (called, or
taken as a pointer that something calls later), a macro wherever it calls
one, and a call counts as wrapped only where it runs inside the guard's
`try`, in the body of the lambda handed to it.

Run as a script, it prints every call site and whether it is wrapped.
"""
import functools
import os
import pathlib
import re
import sys
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The module's sources and the test-only probe module built on them.
SOURCE_DIRS = ("src/python", "tests/python/ext")
GUARD = "may_run_python"

# Calls that run no Python code: they read or make objects and never let go
# of a reference, call a method, run a finalizer or take the lock back.
# (Py_GetConstantBorrowed hands back one of the interpreter's constants: it
# is what Py_None, Py_True and the like name under the limited API.)
RUN_NO_PYTHON = frozenset("""
    Py_TYPE Py_SIZE Py_REFCNT Py_INCREF Py_XINCREF Py_NewRef Py_XNewRef
    PyUnicode_Check PyUnicode_CheckExact PyLong_Check PyLong_CheckExact PyFloat_Check
    PyFloat_CheckExact PyDict_Check PyList_Check PyList_CheckExact PyTuple_Check
    PyTuple_CheckExact PyObject_TypeCheck PySequence_Check
    PyTuple_GET_ITEM PyTuple_GET_SIZE PyTuple_SET_ITEM PyList_GET_ITEM PyList_GET_SIZE
    PyList_SET_ITEM PyDict_GET_SIZE PyDict_Next PyFloat_AS_DOUBLE PyUnicode_GET_LENGTH
    PyUnicode_GetLength PyUnicode_1BYTE_DATA PyVectorcall_NARGS
    PyUnicode_New PyUnicode_DecodeUTF8 PyUnicode_FromString PyUnicode_InternFromString
    PyUnicode_Substring PyUnicode_Concat PyUnicode_AsUTF8AndSize
    PyUnicode_CompareWithASCIIString PyLong_FromUnsignedLongLong PyLong_FromLongLong
    PyFloat_FromDouble PyList_New PyList_Append PyDict_New _PyDict_NewPresized PyTuple_New
    Py_BuildValue PyModule_Create PyType_GetName PyType_GetQualName
    PyErr_Occurred PyErr_GetRaisedException PyErr_GivenExceptionMatches
    PyErr_ExceptionMatches PyException_GetCause PyIndex_Check PyType_GetSlot
    PyUnicodeEncodeError_GetEncoding PyUnicodeEncodeError_GetObject PyUnicodeEncodeError_GetReason
    PyUnicodeEncodeError_GetStart PyUnicodeEncodeError_GetEnd
    PyGILState_Check PyInterpreterState_Get PyInterpreterState_GetID _PyInterpreterState_HasFeature
    PyEval_SaveThread
    Py_IsFinalizing _Py_IsFinalizing
    Py_GetConstantBorrowed
""".split())
# Type slots called directly: the module's classes allocate and free with
# CPython's plain functions.
SLOTS_RUN_NO_PYTHON = frozenset({"tp_alloc", "tp_free"})

# The suffixes of C and C++ sources and headers, as compilers and build
# tools take them.
C_AND_CXX = frozenset("""
    .c .cc .cp .cpp .cxx .c++ .C .cppm .ccm .cxxm .c++m .ixx
    .h .hh .hp .hpp .hxx .h++ .H .inl .ipp .tcc .tpp .txx .inc
""".split())
# Where a file's includes are looked up after its own folder (the
# folders CMake adds to the include path).
INCLUDE_DIRS = ("src", "tests", "bench")

API_CALL = re.compile(r"_?Py[A-Za-z0-9]*_\w+")
NAME = re.compile(r"\b_?Py\w*")
CALLED = re.compile(r"\s*\(")
# A member that may be a slot: called as it is read, or through a pointer
# read from it ("(*type->tp_repr)(o)"), or read as a value; a slot given a
# value is not called.
MEMBER = re.compile(r"(?:->|\.)\s*([a-z]{2}_\w+)\b")
MEMBER_CALLED = re.compile(r"\s*\)?\s*\(")
MEMBER_SET = re.compile(r"\s*=(?!=)")
SLOT_PREFIXES = ("tp_", "nb_", "sq_", "mp_", "am_", "bf_")
GUARDED = re.compile(r"\b" + GUARD + r"\s*\(")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)
COMMENT_OR_LITERAL = re.compile(
    r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def blank_comments_and_literals(text, literals=True):
    """The text with comments and (unless told otherwise) string and
    character literals blanked, lines kept where they are."""
    def blank(match):
        if not literals and match.group(0)[0] in "\"'":
            return match.group(0)
        return re.sub(r"[^\n]", " ", match.group(0))
    return COMMENT_OR_LITERAL.sub(blank, text)


class CApi:
    """What the headers in CPython's include directory declare: the headers
    themselves (paths relative to it), the functions and function-like
    macros, the object-like macros that call a function not on the list of
    calls that run no Python code, and the function slots of a type."""

    def __init__(self, include):
        include = pathlib.Path(include)
        paths = sorted(include.rglob("*.h"))
        self.headers = frozenset(path.relative_to(include).as_posix() for path in paths)
        code = "\n".join(re.sub(r"\\\n", " ",
                                 blank_comments_and_literals(path.read_text(errors="replace")))
                         for path in paths)
        expansions = {}  # each macro's definitions, all of them
        function_like = set()
        for match in re.finditer(r"^[ \t]*#[ \t]*define[ \t]+(\w+)(\()?([^\n]*)", code, re.M):
            expansions.setdefault(match.group(1), []).append(match.group(3))
            if match.group(2):
                function_like.add(match.group(1))
        declarations = re.sub(r"^[ \t]*#[^\n]*", "", code, flags=re.M)
        # Every name the declarations call (a function pointer's type
        # excepted: "Py_ssize_t (*lenfunc)(...)").
        called = re.findall(r"\b(_?Py\w*)\s*\((?!\s*\*)", declarations)
        self.functions = frozenset(function_like.union(called))

        @functools.cache
        def calls(macro):
            # The functions a macro calls, through the macros it uses;
            # a definition under any condition counts.
            found = set()
            for expansion in expansions[macro]:
                for name in NAME.findall(expansion):
                    if name in RUN_NO_PYTHON or name == macro:
                        continue
                    if name in expansions:
                        found |= calls(name)
                    elif name in self.functions:
                        found.add(name)
            return frozenset(found)
        self.calling_macros = frozenset(name for name in expansions
                                        if name not in function_like and calls(name))

        pointer_types = set(re.findall(r"typedef[^;]*?\(\s*\*\s*(\w+)\s*\)\s*\(", declarations))
        bodies = re.findall(r"struct\s+_typeobject\s*\{([^{}]*)\}", declarations) + [
            body for body, name in re.findall(r"typedef\s+struct\s*\w*\s*\{([^{}]*)\}\s*(\w+)\s*;",
                                              declarations)
            if name in ("PyNumberMethods", "PySequenceMethods", "PyMappingMethods",
                        "PyAsyncMethods", "PyBufferProcs")]
        self.slots = frozenset(member for body in bodies
                               for kind, member in re.findall(r"\b(\w+)\s+(\w+)\s*;", body)
                               if kind in pointer_types)


@functools.cache
def c_api():
    return CApi(sysconfig.get_paths()["include"])


def closing(code, open_at):
    """Where the bracket that opens at `open_at` closes."""
    opening = code[open_at]
    closer = {"(": ")", "[": "]", "{": "}"}[opening]
    depth = 0
    for i in range(open_at, len(code)):
        if code[i] == opening:
            depth += 1
        elif code[i] == closer:
            depth -= 1
            if depth == 0:
                return i
    raise ValueError("unbalanced %s" % opening)


def guarded_body(code, open_at):
    """(start, end) of the code that runs inside the guard's `try` for the
    guard's call whose parenthesis opens at `open_at`: the body of the
    lambda that is its argument. None when the argument is anything else (a
    lambda called or combined, a function, a call): all of it is evaluated
    before the guard runs, as is a lambda's capture and parameter list."""
    end = closing(code, open_at)
    i = open_at + 1
    while code[i].isspace():
        i += 1
    if code[i] != "[":
        return None
    i = closing(code, i) + 1
    while i < end and code[i] != "{":  # parameters, specifiers, return type
        if code[i] == "(":
            i = closing(code, i)
        elif code[i] in ";[)":
            return None
        i += 1
    if i >= end:
        return None
    body_end = closing(code, i)
    if code[body_end + 1:end].strip():
        return None
    return i + 1, body_end


def call_sites(path):
    """(line, name, wrapped) for each call into CPython that may run Python
    code, and the lines of wrapped calls that hold more than one statement."""
    api = c_api()
    code = blank_comments_and_literals(path.read_text())
    spans, crowded = [], []
    for match in GUARDED.finditer(code):
        if code[:match.start()].rstrip().endswith("decltype(auto)"):
            continue  # its definition
        body = guarded_body(code, match.end() - 1)
        if body is None:
            continue
        spans.append(body)
        if code.count(";", *body) > 1:
            crowded.append(code.count("\n", 0, match.start()) + 1)
    found = []  # (offset, name)
    for match in NAME.finditer(code):
        name = match.group(0)
        if name in RUN_NO_PYTHON or name.startswith("PyInit_"):
            continue
        if ((API_CALL.fullmatch(name) and CALLED.match(code, match.end()))
                or name in api.functions or name in api.calling_macros):
            found.append((match.start(), name))
    for match in MEMBER.finditer(code):
        slot = match.group(1)
        if slot in SLOTS_RUN_NO_PYTHON or MEMBER_SET.match(code, match.end()):
            continue
        if slot in api.slots or (slot.startswith(SLOT_PREFIXES)
                                 and MEMBER_CALLED.match(code, match.end())):
            found.append((match.start(1), slot))
    sites = [(code.count("\n", 0, at) + 1, name, any(start <= at < end for start, end in spans))
             for at, name in sorted(found)]
    return sites, crowded


def c_and_cxx_files(root, folders):
    """The C and C++ files under `root`'s `folders`, build and hidden folders
    left out."""
    for folder in folders:
        for top, dirs, files in os.walk(root / folder):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                if os.path.splitext(name)[1] in C_AND_CXX:
                    yield pathlib.Path(top) / name


def sources(root=ROOT):
    yield from c_and_cxx_files(root, SOURCE_DIRS)


def unwrapped_calls(root=ROOT):
    """The calls into CPython outside the guard, and the guards that hold
    more than one statement, as "path:line name" and "path:line"."""
    unwrapped, crowded = [], []
    for path in sources(root):
        sites, crowded_lines = call_sites(path)
        where = path.relative_to(root).as_posix()
        unwrapped += ["%s:%d %s" % (where, line, name) for line, name, wrapped in sites
                      if not wrapped]
        crowded += ["%s:%d" % (where, line) for line in crowded_lines]
    return unwrapped, crowded


def includes_python(root, path):
    """Whether `path` includes a header of CPython, in any spelling, or one
    of the module's sources (which do)."""
    headers = c_api().headers
    for match in INCLUDE.finditer(blank_comments_and_literals(path.read_text(), literals=False)):
        quoted, included = match.group(1) == '"', match.group(2).strip()
        folders = ([path.parent] if quoted else []) + [root / d for d in INCLUDE_DIRS]
        ours = next((f / included for f in folders if (f / included).is_file()), None)
        if ours is not None:
            if any(ours.resolve().is_relative_to((root / d).resolve()) for d in SOURCE_DIRS):
                return True
            continue
        parts = [part for part in included.split("/") if part not in ("", ".", "..")]
        if any("/".join(parts[i:]) in headers for i in range(len(parts))):
            return True
    return False


def python_includers(root=ROOT):
    """The C and C++ files outside the module's sources that include a
    header of CPython or of the module."""
    folders = [entry.name for entry in sorted(root.iterdir())
               if entry.is_dir() and not entry.name.startswith((".", "build"))]
    return [path.relative_to(root).as_posix() for path in c_and_cxx_files(root, folders)
            if not any(path.is_relative_to(root / d) for d in SOURCE_DIRS)
            and includes_python(root, path)]


def test_every_call_that_may_run_python_code_is_wrapped():
    unwrapped, crowded = unwrapped_calls()
    assert unwrapped == [], "calls into CPython outside %s:\n%s" % (GUARD, "\n".join(unwrapped))
    assert crowded == [], "%s holding more than one statement:\n%s" % (GUARD, "\n".join(crowded))


def test_only_the_binding_calls_into_cpython():
    # Code outside the module's sources reaches Python only through the
    # binding (the interrupt check it installs), so the check above sees
    # every call.
    assert python_includers() == []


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


# Sources that the check must flag, each with the call it reports: a macro
# of the C API named without parentheses, a function taken as a pointer, a
# call through a type's slots, code evaluated before the guard's `try`, and
# a file of each C and C++ suffix.
MISSED_CALLS = {
    "a macro that takes the lock back": (
        "x.cpp", "Py_BEGIN_ALLOW_THREADS\nwork();\nPy_END_ALLOW_THREADS\n",
        "3 Py_END_ALLOW_THREADS"),
    "a function as a deleter": (
        "x.cpp", "std::unique_ptr<PyObject, void (*)(PyObject*)> owned(obj, &Py_DecRef);\n",
        "1 Py_DecRef"),
    "a function as a pointer": ("x.cpp", "release_with(obj, Py_DecRef);\n", "1 Py_DecRef"),
    "a number slot": ("x.cpp", "Py_TYPE(o)->tp_as_number->nb_index(o);\n", "1 nb_index"),
    "a sequence slot": ("x.cpp", "Py_TYPE(o)->tp_as_sequence->sq_item(o, 0);\n", "1 sq_item"),
    "a mapping slot": ("x.cpp", "type->tp_as_mapping->mp_subscript(o, key);\n", "1 mp_subscript"),
    "a slot called through a pointer": ("x.cpp", "(*type->tp_repr)(o);\n", "1 tp_repr"),
    "a slot read to call later": (
        "x.cpp", "reprfunc repr = type->tp_repr;\nrepr(o);\n", "1 tp_repr"),
    "the guard's argument": (
        "x.cpp", "may_run_python(release_later(PyObject_Repr(o)));\n", "1 PyObject_Repr"),
    "a lambda's init-capture": (
        "x.cpp", "may_run_python([r = PyObject_Repr(o)] { Py_XDECREF(r); });\n", "1 PyObject_Repr"),
    "a lambda called before the guard": (
        "x.cpp", "may_run_python([&] { return PyObject_Str(o); }());\n", "1 PyObject_Str"),
    **{"a %s file" % suffix: ("x" + suffix, "PyObject_Str(o);\n", "1 PyObject_Str")
       for suffix in (".c", ".cc", ".cxx", ".hh", ".hpp", ".hxx", ".inl", ".ipp")},
}


@pytest.mark.parametrize("name, source, reported", MISSED_CALLS.values(), ids=MISSED_CALLS.keys())
def test_the_check_reports_every_call_outside_the_guard(tmp_path, name, source, reported):
    for folder in SOURCE_DIRS:
        (tmp_path / folder).mkdir(parents=True)
    (tmp_path / "src/python" / name).write_text(source)
    assert unwrapped_calls(tmp_path)[0] == ["src/python/%s:%s" % (name, reported)]


# Includes of CPython's headers, or of the module's, that the check must
# find in a file outside the module's sources.
PYTHON_INCLUDES = {
    "a versioned folder": "#include <python3.13/Python.h>",
    "structmember.h": "#include <structmember.h>",
    "pythread.h": "#include <pythread.h>",
    "a relative path": '#include "../Python.h"',
    "a header in a folder of CPython's": "#include <cpython/object.h>",
    "spaced out": '#  include   "Python.h"',
    "the binding": '#include "python/binding/py_ref.h"',
}


@pytest.mark.parametrize("include", PYTHON_INCLUDES.values(), ids=PYTHON_INCLUDES.keys())
def test_the_check_reports_every_file_that_includes_python(tmp_path, include):
    (tmp_path / "src/python/binding").mkdir(parents=True)
    (tmp_path / "src/python/binding/py_ref.h").write_text("#include <Python.h>\n")
    (tmp_path / "src/core").mkdir()
    # A header of our own named as one of CPython's is ours.
    (tmp_path / "src/core/object.h").write_text("#pragma once\n")
    (tmp_path / "src/core/plain.cpp").write_text(
        '#include <vector>\n#include "object.h"\n#include "core/object.h"\n'
        "// #include <Python.h>\n")
    (tmp_path / "src/core/includer.hpp").write_text("#include <vector>\n%s\n" % include)
    assert python_includers(tmp_path) == ["src/core/includer.hpp"]


if __name__ == "__main__":
    for path in sources():
        for line, name, wrapped in call_sites(path)[0]:
            print("%s:%d %s%s" % (path.relative_to(ROOT), line, name,
                                  "" if wrapped else "  NOT WRAPPED"))
    sys.exit(0)
