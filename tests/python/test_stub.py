"""The type stub qel_ffi.pyi against the module it describes.

Parameter names, kinds and defaults are compared by stubtest (scripts/test).
These tests check what stubtest cannot: that the stub sits beside the
module, that every value the methods return has the type the stub
declares (typed_usage.py calls every method through a checking proxy), the
stub's docstrings, and the signature stubtest cannot read.
"""
import ast
import json
import keyword
import pathlib

import pytest

import qel_ffi
import typed_usage

CLASSES = {name: getattr(qel_ffi, name) for name in qel_ffi.__all__}


class Stub:
    """The declarations of qel_ffi.pyi: type aliases, TypedDicts with their
    keys, and the classes' methods and properties."""

    def __init__(self, path):
        tree = ast.parse(path.read_text(encoding="utf-8"))
        self.aliases = {}
        self.typed_dicts = {}  # name -> {key: (annotation, required)}
        self.members = {}  # class name -> {member: function definition}
        for node in tree.body:
            if isinstance(node, ast.AnnAssign) and ast.unparse(node.annotation) == "TypeAlias":
                self.aliases[node.target.id] = node.value
            elif isinstance(node, ast.ClassDef):
                bases = [ast.unparse(b) for b in node.bases]
                if "TypedDict" in bases or any(b in self.typed_dicts for b in bases):
                    keys = {}
                    for base in bases:
                        keys.update(self.typed_dicts.get(base, {}))
                    for item in node.body:
                        if isinstance(item, ast.AnnAssign):
                            keys[item.target.id] = self._key(item.annotation)
                    self.typed_dicts[node.name] = keys
                elif node.name in CLASSES:
                    self.members[node.name] = {
                        item.name: item for item in node.body if isinstance(item, ast.FunctionDef)}

    @staticmethod
    def _key(annotation):
        if isinstance(annotation, ast.Subscript) and ast.unparse(annotation.value) == "NotRequired":
            return annotation.slice, False
        return annotation, True


@pytest.fixture(scope="module")
def stub():
    stub_path = pathlib.Path(qel_ffi.__file__).with_name("qel_ffi.pyi")
    assert stub_path.is_file()
    return Stub(stub_path)


class Mismatch(AssertionError):
    pass


class Checker:
    """Checks values against the stub's annotations, noting the TypedDicts
    it has checked a value against."""

    SCALARS = {"str": str, "int": int, "float": float, "bool": bool}

    def __init__(self, stub):
        self.stub = stub
        self.checked_dicts = set()

    def check(self, value, annotation, where, owner=None):
        text = ast.unparse(annotation)
        if isinstance(annotation, ast.Constant) and annotation.value is None:
            ok = value is None
        elif isinstance(annotation, ast.BinOp):  # X | Y
            ok = any(self._fits(value, side, where, owner)
                     for side in (annotation.left, annotation.right))
        elif isinstance(annotation, ast.Subscript):
            self._check_generic(value, annotation, where, owner)
            return
        elif text in self.SCALARS:
            ok = type(value) is self.SCALARS[text]  # bool is no int, int no float
        elif text == "Any":
            ok = True
        elif text == "Self":
            ok = type(value) is CLASSES[owner]
        elif text in CLASSES:
            ok = type(value) is CLASSES[text]
        elif text in self.stub.aliases:
            self.check(value, self.stub.aliases[text], where, owner)
            return
        elif text in self.stub.typed_dicts:
            self._check_typed_dict(value, text, where)
            return
        else:
            raise AssertionError(f"{where}: the test does not know the annotation {text}")
        if not ok:
            raise Mismatch(f"{where}: {value!r} is not {text}")

    def _fits(self, value, annotation, where, owner):
        try:
            self.check(value, annotation, where, owner)
            return True
        except Mismatch:
            return False

    def _check_generic(self, value, annotation, where, owner):
        origin = ast.unparse(annotation.value)
        args = annotation.slice.elts if isinstance(annotation.slice, ast.Tuple) else [annotation.slice]
        if origin == "Literal":
            allowed = [a.value for a in args]
            if not any(type(value) is type(a) and value == a for a in allowed):
                raise Mismatch(f"{where}: {value!r} is not one of {allowed}")
        elif origin == "list":
            if type(value) is not list:
                raise Mismatch(f"{where}: {value!r} is not a list")
            for i, item in enumerate(value):
                self.check(item, args[0], f"{where}[{i}]", owner)
        elif origin == "tuple":
            if type(value) is not tuple or len(value) != len(args):
                raise Mismatch(f"{where}: {value!r} is not a tuple of {len(args)}")
            for i, (item, arg) in enumerate(zip(value, args)):
                self.check(item, arg, f"{where}[{i}]", owner)
        elif origin == "dict":
            if type(value) is not dict:
                raise Mismatch(f"{where}: {value!r} is not a dict")
            for key, item in value.items():
                self.check(key, args[0], f"{where} key", owner)
                self.check(item, args[1], f"{where}[{key!r}]", owner)
        else:
            raise AssertionError(f"{where}: the test does not know the annotation {origin}")

    def _check_typed_dict(self, value, name, where):
        keys = self.stub.typed_dicts[name]
        if type(value) is not dict:
            raise Mismatch(f"{where}: {value!r} is not a dict ({name})")
        required = {k for k, (_, needed) in keys.items() if needed}
        if not required <= value.keys() <= keys.keys():
            raise Mismatch(f"{where}: keys {sorted(value)} are not those of {name}: "
                           f"{sorted(required)} and optionally {sorted(keys.keys() - required)}")
        for key, item in value.items():
            self.check(item, keys[key][0], f"{where}[{key!r}]")
        self.checked_dicts.add(name)


class Checked:
    """Stands for an object of one of the module's classes (or for the class
    Korvane itself): every method result and property value is checked
    against the stub before the caller sees it."""

    def __init__(self, target, owner, checker, used):
        self._target, self._owner, self._checker, self._used = target, owner, checker, used

    def _checked(self, value, annotation, where):
        self._checker.check(value, annotation, where, self._owner)
        owner = type(value).__name__
        return Checked(value, owner, self._checker, self._used) if owner in CLASSES else value

    def __getattr__(self, name):
        member = self._checker.stub.members[self._owner].get(name)
        if member is None:
            raise AssertionError(f"{self._owner}.{name} is not in the stub")
        value = getattr(self._target, name)
        self._used.add((self._owner, name))
        where = f"{self._owner}.{name}"
        if any(ast.unparse(d) == "property" for d in member.decorator_list):
            return self._checked(value, member.returns, where)
        return lambda *args, **kwargs: self._checked(value(*args, **kwargs), member.returns,
                                                     f"{where}()")

    def __call__(self, *args, **kwargs):
        constructor = self._checker.stub.members[self._owner]["__new__"]
        self._used.add((self._owner, "__new__"))
        return self._checked(self._target(*args, **kwargs), constructor.returns,
                             f"{self._owner}()")

    def __repr__(self):
        return repr(self._target)


def test_every_result_has_the_declared_type(stub, fake_provider, monkeypatch, tmp_path):
    for name in ("KORVANE_LLM_PROVIDER", "KORVANE_LLM_MODEL", "KORVANE_LLM_API_KEY"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("KORVANE_LLM_ENDPOINT", fake_provider.base_url)
    fake_provider.queue(body=json.dumps({"choices": [{"message": {"content": "Hello!"}}]}),
                        times=0)
    checker, used = Checker(stub), set()
    typed_usage.exercise(Checked(qel_ffi.Korvane, "Korvane", checker, used),
                         fake_provider.base_url, str(tmp_path))
    declared = {(cls, name) for cls, members in stub.members.items() for name in members}
    assert declared - used == set(), "typed_usage.py leaves these members unused"
    assert stub.typed_dicts.keys() - checker.checked_dicts == set(), \
        "typed_usage.py checks no value against these TypedDicts"


@pytest.mark.parametrize("annotation, value, fits", [
    ("int", True, False),
    ("float", 1, False),
    ("str | None", None, True),
    ("list[str]", ["a", 1], False),
    ("tuple[bool, int]", (True, 0), True),
    ("tuple[bool, int]", [True, 0], False),
    ("Literal['Hot', 'Cold']", "hot", False),
    ("_Tier", "Archive", True),
    ("_Grade", "N/A", False),
    ("_TrustGrade", "N/A", True),
    ("KernelHealth", {"healthy": True}, False),
    ("Fact", {"text": "t", "source_cid": "c", "entity_id": "e", "relevance_score": 0.5,
              "tier": "Hot", "namespace": ""}, True),
    ("Fact", {"text": "t", "source_cid": "c", "entity_id": "e", "relevance_score": 0.5,
              "tier": "Hot", "namespace": "", "extra": 1}, False),
    ("AgentDetail", {"pid": "p"}, False),
])
def test_the_checker_refuses_what_does_not_fit(stub, annotation, value, fits):
    checker = Checker(stub)
    expression = ast.parse(annotation, mode="eval").body
    assert checker._fits(value, expression, "value", None) is fits


def test_a_trust_grade_with_nothing_audited_is_one_the_stub_lists(stub):
    # No request is made: the pipeline has no actors.
    k = qel_ffi.Korvane("openai", "m", "k", endpoint="http://127.0.0.1:9/v1")
    result = k.pipeline("empty").run("hi", "u")
    verified = k.verify_claims([], "s", "c")
    assert result.trust_grade == verified["trust_grade"] == "N/A"
    checker = Checker(stub)
    checker.check(result.trust_grade, stub.members["PipelineResult"]["trust_grade"].returns,
                  "PipelineResult.trust_grade")
    checker.check(verified["trust_grade"], stub.typed_dicts["ClaimVerification"]["trust_grade"][0],
                  "ClaimVerification['trust_grade']")


def runtime_doc_line(cls, name):
    doc = getattr(CLASSES[cls], name).__doc__
    return doc.splitlines()[0] if doc else None


def test_docstrings_are_the_first_lines_of_the_methods_own(stub):
    for cls, members in stub.members.items():
        for name, member in members.items():
            if name == "__new__" or any(ast.unparse(d) == "property"
                                        for d in member.decorator_list):
                continue
            assert ast.get_docstring(member) == runtime_doc_line(cls, name), f"{cls}.{name}"


def test_a_parameter_named_by_a_keyword_is_positional_in_the_stub(stub):
    # stubtest skips knowledge_add_edge, whose text signature names a
    # parameter `from` that Python cannot read back.
    method = stub.members["Korvane"]["knowledge_add_edge"]
    runtime = qel_ffi.Korvane.knowledge_add_edge.__text_signature__
    runtime_names = runtime.strip("()").split(", ")[1:]
    stub_names = [a.arg for a in method.args.posonlyargs + method.args.args][1:]
    assert stub_names == [n + "_" if keyword.iskeyword(n) else n for n in runtime_names]
    assert [a.arg for a in method.args.posonlyargs] == ["self", "from_"]
    assert method.args.defaults == []
