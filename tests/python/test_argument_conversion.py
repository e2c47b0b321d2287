"""The argument conversions that every method shares, reached through the
test-only probe extension and the module's methods: what each accepts and
refuses, text that cannot be written as UTF-8, lengths that lie, counts out
of range and type names that cannot be written."""
import numpy
import pytest

from qel_ffi import Korvane


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Floaty:
    def __float__(self):
        return 2.5


class ModuleRaises(type):
    """A metaclass whose classes raise the error they carry when their
    __module__ is read."""

    def __getattribute__(cls, name):
        if name == "__module__":
            raise type.__getattribute__(cls, "error")
        return type.__getattribute__(cls, name)


def class_named_bool_(error):
    """An instance of a class named like numpy's bool_ whose __module__
    cannot be read."""
    return ModuleRaises("bool_", (), {"error": error})()


class BackwardList(list):
    """A list whose iteration runs from its last item to its first."""

    def __iter__(self):
        return reversed(self)


@pytest.mark.parametrize("method, args, expected", [
    ("text", ("héllo",), "héllo"),
    ("text", (type("S", (str,), {})("sub"),), "sub"),
    ("optional_text", (), None),
    ("optional_text", (None,), None),
    ("optional_text", ("x",), "x"),
    ("text_default", (), "default"),
    ("text_view", ("héllo ✓",), "héllo ✓"),
    ("text_view", (type("S", (str,), {})("sub"),), "sub"),
    ("text_view", ("",), ""),
    ("unsigned", (0,), 0),
    ("unsigned", (2**64 - 1,), 2**64 - 1),
    ("unsigned", (True,), 1),
    ("unsigned", (Index(7),), 7),
    ("number", (3,), 3.0),
    ("number", (1.5,), 1.5),
    ("number", (Floaty(),), 2.5),
    ("number", (Index(4),), 4.0),
    ("boolean", (True,), True),
    ("boolean", (False,), False),
    ("boolean", (numpy.True_,), True),
    ("boolean", (numpy.bool_(False),), False),
    ("text_list", (["a", "b"],), ["a", "b"]),
    ("text_list", (("a", "b"),), ["a", "b"]),
    ("text_list", ([],), []),
    ("text_list", (BackwardList(["a", "b"]),), ["b", "a"]),  # a list type's own iteration
    ("text_dict_list", ([{"k": "v", "a": "b"}, {}],), [["k", "v", "a", "b"], []]),
    ("dict_list", (({"k": 1}, {"j": [2]}),), 2),
    ("mixed", ("n", 2), ("n", 2, 0.5, False)),
    ("mixed", ("n",), {"count": 3, "flag": True}),
])
def test_conversions_accept(probe, method, args, expected):
    if isinstance(expected, dict):  # keyword form
        assert getattr(probe.Probe, method)(*args, **expected) == ("n", 3, 0.5, True)
    else:
        assert getattr(probe.Probe, method)(*args) == expected


@pytest.mark.parametrize("method, args, kwargs, exc, message", [
    ("text", (1,), {}, TypeError, "argument 'value': 'int' object cannot be converted to 'PyString'"),
    ("text_default", (None,), {}, TypeError,
     "argument 'value': 'NoneType' object cannot be converted to 'PyString'"),
    ("text_view", (b"x",), {}, TypeError,
     "argument 'value': 'bytes' object cannot be converted to 'PyString'"),
    ("text_view", ("\ud800",), {}, UnicodeEncodeError, None),
    ("unsigned", (-1,), {}, OverflowError, "argument 'value': can't convert negative int to unsigned"),
    ("unsigned", (2**64,), {}, OverflowError, "argument 'value': int too big to convert"),
    ("unsigned", (2.0,), {}, TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
    ("unsigned", ("3",), {}, TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    ("number", ("3",), {}, TypeError, "argument 'value': must be real number, not str"),
    ("boolean", (1,), {}, TypeError, "argument 'flag': 'int' object cannot be converted to 'PyBool'"),
    ("boolean", (0,), {}, TypeError, "argument 'flag': 'int' object cannot be converted to 'PyBool'"),
    ("boolean", (numpy.int64(1),), {}, TypeError,
     "argument 'flag': 'int64' object cannot be converted to 'PyBool'"),
    ("text_list", ("ab",), {}, TypeError, "argument 'values': Can't extract `str` to `Vec`"),
    ("text_list", ({},), {}, TypeError, "argument 'values': 'dict' object cannot be converted to 'Sequence'"),
    ("text_list", ({"a"},), {}, TypeError, "argument 'values': 'set' object cannot be converted to 'Sequence'"),
    ("text_list", ((x for x in "a"),), {}, TypeError,
     "argument 'values': 'generator' object cannot be converted to 'Sequence'"),
    ("text_list", (["a", 1],), {}, TypeError, "argument 'values': 'int' object cannot be converted to 'PyString'"),
    ("text_list", (("a", 1),), {}, TypeError, "argument 'values': 'int' object cannot be converted to 'PyString'"),
    ("text_list", (["\ud800"],), {}, UnicodeEncodeError, None),
    # A class named like numpy's bool_: without a __module__ it is no bool;
    # any other error reading its __module__ fails the call.
    ("boolean", (class_named_bool_(AttributeError("none")),), {}, TypeError,
     "argument 'flag': 'bool_' object cannot be converted to 'PyBool'"),
    ("boolean", (class_named_bool_(KeyboardInterrupt()),), {}, KeyboardInterrupt, None),
    ("boolean", (class_named_bool_(ValueError("no module")),), {}, ValueError, "no module"),
    ("text_dict_list", ([["k", "v"]],), {}, TypeError, "argument 'items': 'list' object cannot be converted to 'PyDict'"),
    ("text_dict_list", ([{"k": 1}],), {}, TypeError, "argument 'items': 'int' object cannot be converted to 'PyString'"),
    ("dict_list", ([{1: "v"}],), {}, TypeError, "argument 'items': 'int' object cannot be converted to 'PyString'"),
    # Conversions run in parameter order; the first failure wins.
    ("mixed", (1, -1), {}, TypeError, "argument 'name': 'int' object cannot be converted to 'PyString'"),
    ("mixed", ("n", -1, "x"), {}, OverflowError,
     "argument 'count': can't convert negative int to unsigned"),
    ("mixed", ("n", 1), {"flag": 1, "ratio": "x"}, TypeError, "argument 'ratio': must be real number, not str"),
    # Matching comes before conversion.
    ("mixed", (1, 2, 3, 4, 5), {}, TypeError, "Probe.mixed() takes from 2 to 4 positional arguments but 5 were given"),
    ("mixed", (1,), {}, TypeError, "Probe.mixed() missing 1 required positional argument: 'count'"),
    ("text", (1, 2), {}, TypeError, "Probe.text() takes 1 positional arguments but 2 were given"),
    ("optional_text", (1, 2), {}, TypeError, "Probe.optional_text() takes from 0 to 1 positional arguments but 2 were given"),
    ("text", (), {"value": "a", "other": 1}, TypeError, "Probe.text() got an unexpected keyword argument 'other'"),
])
def test_conversions_refuse(probe, method, args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        getattr(probe.Probe, method)(*args, **kwargs)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message


def str_subclass(text):
    return type("S", (str,), {})(text)


# Each call passes `text` (a str holding lone surrogates) in the place its
# comment names; the error names the parameter given (None: the text is a
# keyword's name, which names no parameter).
@pytest.mark.parametrize("call, name", [
    (lambda p, k, text: p.Probe.text(text), "value"),  # positional
    (lambda p, k, text: p.Probe.text(value=text), "value"),  # keyword
    (lambda p, k, text: p.Probe.optional_text(text), "value"),
    (lambda p, k, text: p.Probe.text_default(text), "value"),
    (lambda p, k, text: p.Probe.text_view(text), "value"),
    (lambda p, k, text: p.Probe.text_list(["a", text]), "values"),  # list item
    (lambda p, k, text: p.Probe.text_dict_list([{"k": text}]), "items"),  # dict value
    (lambda p, k, text: p.Probe.text_dict_list([{text: "v"}]), "items"),  # dict key
    (lambda p, k, text: p.Probe.mixed(text, 1), "name"),
    (lambda p, k, text: p.Probe.text(**{text: "v"}), None),  # a keyword's name
    (lambda p, k, text: k.register_agent(text), "name"),
    (lambda p, k, text: k.register_agent(name=text), "name"),
    (lambda p, k, text: k.memory_write(k.register_agent("a"), "c", "u", "p", tags=["t", text]),
     "tags"),
    (lambda p, k, text: k.verify_claims([{"text": text}], "source", "cid"), "claims_dicts"),
    (lambda p, k, text: k.verify_claims([{text: "v"}], "source", "cid"), "claims_dicts"),
    (lambda p, k, text: k.add_policy("p", "P", [{"action_pattern": text}]), "rules"),
    # Parameters beside those that may hold a secret (below).
    (lambda p, k, text: Korvane("openai", text, "k"), "model"),
    (lambda p, k, text: Korvane.custom("http://127.0.0.1:9/v1", model=text, token="t"), "model"),
])
@pytest.mark.parametrize("make_text", [
    lambda: "x\udc80y", lambda: "pw\ud800\udfffSECRET", lambda: str_subclass("\udc80")])
def test_unencodable_text_fails_as_encode_does_naming_the_argument(probe, k, call, name, make_text):
    text = make_text()
    with pytest.raises(UnicodeEncodeError) as expected:
        str.encode(text, "utf-8")
    with pytest.raises(UnicodeEncodeError) as info:
        call(probe, k, text)
    error, own = info.value, expected.value
    reason = own.reason if name is None else f"argument '{name}': {own.reason}"
    assert type(error) is UnicodeEncodeError
    assert error.object is text
    assert (error.encoding, error.start, error.end, error.reason) == (
        own.encoding, own.start, own.end, reason)
    assert str(error) == str(own).removesuffix(own.reason) + reason
    assert error.__cause__ is None


# Texts that hold "SECRET9" around characters that cannot be written.
SECRET_KEY = "sk-SECRET9-abc\ud800-SECRET9"
SECRET_PAIR = "SECRET9\ud800\udfffSECRET9"
SECRET_ENDPOINT = "http://u:SECRET9\ud800@127.0.0.1:9/v1"
SECRET_DOCUMENTS = {
    "in a value": "korvane:\n  provider: openai\n  model: m\ud800\n  api_key: sk-SECRET9\n",
    "in a key": "korvane:\n  provider: openai\n  api_\ud800key: sk-SECRET9\n",
    "in a comment": "# SECRET9 \udc80\nkorvane:\n  provider: openai\n  api_key: sk-SECRET9\n",
}


# Each parameter that may hold a secret, by position and by keyword; the
# text is passed in from outside the line that calls, so that a traceback's
# source lines cannot show it either.
@pytest.mark.parametrize("call, name, text", [
    (lambda text: Korvane("openai", "m", text), "api_key", SECRET_KEY),
    (lambda text: Korvane("openai", "m", api_key=text), "api_key", SECRET_PAIR),
    (lambda text: Korvane("openai", "m", api_key=str_subclass(text)), "api_key", SECRET_KEY),
    (lambda text: Korvane("openai", "m", "k", text), "endpoint", SECRET_ENDPOINT),
    (lambda text: Korvane("openai", "m", "k", endpoint=text), "endpoint", SECRET_ENDPOINT),
    (lambda text: Korvane.custom(text, "m", "t"), "endpoint", SECRET_ENDPOINT),
    (lambda text: Korvane.custom(endpoint=text, model="m", token="t"), "endpoint", SECRET_PAIR),
    (lambda text: Korvane.custom("http://127.0.0.1:9/v1", "m", text), "token", SECRET_KEY),
    (lambda text: Korvane.custom("http://127.0.0.1:9/v1", "m", token=text), "token", SECRET_PAIR),
    *[(lambda text: Korvane.from_config_str(text), "yaml", document)
      for document in SECRET_DOCUMENTS.values()],
    *[(lambda text: Korvane.from_config_str(yaml=text), "yaml", document)
      for document in SECRET_DOCUMENTS.values()],
])
def test_unencodable_text_of_a_secret_shows_only_what_cannot_be_written(call, name, text):
    import traceback
    start = next(i for i, c in enumerate(text) if "\ud800" <= c <= "\udfff")
    end = start + 1
    while end < len(text) and "\ud800" <= text[end] <= "\udfff":
        end += 1
    where = f"position {start}" if end - start == 1 else f"positions {start}-{end - 1}"
    with pytest.raises(UnicodeEncodeError) as info:
        call(text)
    error = info.value
    assert type(error) is UnicodeEncodeError
    assert (error.encoding, error.object, error.start, error.end) == (
        "utf-8", text[start:end], 0, end - start)
    assert error.reason == f"argument '{name}': surrogates not allowed at {where}"
    assert error.__cause__ is None and error.__context__ is None
    shown = [str(error), repr(error), repr(error.args), error.object,
             "".join(traceback.format_exception(error))]
    assert [s for s in shown if "SECRET9" in s] == []
    assert f"argument '{name}'" in str(error) and where in str(error)


class LyingSequence:
    """A sequence whose __len__ claims `claimed` (or raises it, when it is an
    exception) whatever items it holds; iteration walks __getitem__."""

    def __init__(self, items, claimed):
        self.items = items
        self.claimed = claimed

    def __len__(self):
        if isinstance(self.claimed, BaseException):
            raise self.claimed
        return self.claimed

    def __getitem__(self, index):
        return self.items[index]


class LyingIterable(LyingSequence):
    """The same, iterated through __iter__ instead."""

    def __iter__(self):
        return iter(self.items)


class LyingList(list):
    """A list whose __len__ lies; iteration walks the list itself."""

    def __init__(self, items, claimed):
        super().__init__(items)
        self.claimed = claimed

    __len__ = LyingSequence.__len__


# Lengths far above and below what a sequence holds, up to the largest
# index; a TypeError from __len__ means it has no length, as for list().
CLAIMED_LENGTHS = [0, 1, 2**33, 2**62, 2**63 - 1, TypeError("no length")]


def test_a_lying_length_converts_the_items_the_sequence_yields(probe):
    import random

    rng = random.Random(26)
    alphabet = "ab\u00e9\u2713 "
    for _ in range(300):
        count = rng.choice([0, 1, 2, rng.randrange(3, 200)])
        texts = ["".join(rng.choice(alphabet) for _ in range(rng.randrange(4))) for _ in range(count)]
        dicts = [{t: t + "v"} if t else {} for t in texts]
        claimed = rng.choice(CLAIMED_LENGTHS)
        kind = rng.choice([LyingSequence, LyingIterable, LyingList])
        assert probe.Probe.text_list(kind(texts, claimed)) == texts
        assert probe.Probe.text_dict_list(kind(dicts, claimed)) == [[t, t + "v"] if t else [] for t in texts]
        assert probe.Probe.dict_list(kind(dicts, claimed)) == count


# Lengths that cannot be read: the caller's own error (Ctrl-C included), and
# a length that is negative or beyond an index, which CPython refuses.
UNREADABLE_LENGTHS = [KeyboardInterrupt(), MemoryError(), ValueError("no length"),
                      OverflowError("too long"), -1, 2**63, 2**100]


@pytest.mark.parametrize("claimed", UNREADABLE_LENGTHS, ids=repr)
@pytest.mark.parametrize("kind", [LyingSequence, LyingIterable, LyingList])
def test_a_length_that_cannot_be_read_fails_the_conversion_as_list_does(probe, kind, claimed):
    with pytest.raises(BaseException) as expected:
        list(kind(["a"], claimed))
    for convert, items in [(probe.Probe.text_list, ["a"]), (probe.Probe.text_dict_list, [{}]),
                           (probe.Probe.dict_list, [{}])]:
        with pytest.raises(type(expected.value)) as raised:
            convert(kind(items, claimed))
        if isinstance(claimed, BaseException):
            assert raised.value is claimed
        else:
            assert str(raised.value) == str(expected.value)


@pytest.mark.parametrize("claimed, raises", [
    (KeyboardInterrupt(), KeyboardInterrupt), (MemoryError(), MemoryError),
    (ValueError("no length"), ValueError), (TypeError("no length"), None)])
def test_a_failing_length_fails_a_method_before_it_changes_anything(k, agent, claimed, raises):
    before = [k.packet_count(), k.audit_count()]
    call = lambda: k.memory_write(agent, "tagged", "u", "p",  # noqa: E731
                                  tags=LyingSequence(["t1", "t2"], claimed))
    if raises is None:
        call()
        [packet] = k.search_namespace("ns:a")
        assert packet["tags"] == ["t1", "t2"]
        return
    with pytest.raises(raises):
        call()
    assert [k.packet_count(), k.audit_count()] == before


def test_a_lying_length_reaches_a_method_as_its_items(k, agent):
    k.memory_write(agent, "lying lengths", "u", "p",
                   entities=LyingIterable(["e1"], 2**33), tags=LyingSequence(["t1", "t2"], 2**62))
    [packet] = k.search_namespace("ns:a")
    assert packet["entities"] == ["e1"] and packet["tags"] == ["t1", "t2"]


class Unprintable:
    """An exception's argument whose str() fails."""

    def __str__(self):
        raise ValueError("no str")


def raising(method, error):
    """A sequence (it has __getitem__) whose `method` raises `error`, with a
    KeyError as its cause, from the function `fail`."""
    def fail(self, *args):
        try:
            raise KeyError("inner")
        except KeyError as e:
            raise error from e
    return type("Raising", (), {method: fail, "__getitem__": lambda self, i: "a"})()


# Code of the caller's that a conversion runs, and what it raises: the types
# that the module's own refusals have, among them an exception whose str()
# fails and one whose positions are out of range.
@pytest.mark.parametrize("method, error, call", [
    ("__index__", UnicodeEncodeError("utf-8", "", 0, 0, "r"), lambda p, k, obj: p.Probe.unsigned(obj)),
    ("__index__", OverflowError("too big"), lambda p, k, obj: k.audit_tail(limit=obj)),
    ("__index__", OverflowError("too big"), lambda p, k, obj: p.Probe.mixed("n", obj)),
    ("__index__", TypeError("outer"), lambda p, k, obj: p.Probe.unsigned(obj)),
    ("__index__", TypeError(Unprintable()), lambda p, k, obj: k.search_namespace("ns:a", obj)),
    ("__float__", TypeError("outer"), lambda p, k, obj: p.Probe.number(obj)),
    ("__len__", UnicodeEncodeError("utf-8", "", 0, 0, "r"), lambda p, k, obj: p.Probe.text_list(obj)),
    ("__iter__", TypeError("outer"), lambda p, k, obj: p.Probe.text_dict_list(obj)),
    ("__iter__", TypeError("outer"), lambda p, k, obj: k.add_policy("p", "P", [{"roles": obj}])),
    ("__repr__", TypeError("outer"), lambda p, k, obj: k.add_policy("p", "P", [{"effect": obj}])),
])
def test_an_error_of_the_callers_code_reaches_the_caller_as_it_was_raised(probe, k, method, error,
                                                                        call):
    import traceback
    error.add_note("the caller's note")
    error.detail = 42
    with pytest.raises(type(error)) as info:
        call(probe, k, raising(method, error))
    assert info.value is error
    assert error.__notes__ == ["the caller's note"] and error.detail == 42
    assert isinstance(error.__cause__, KeyError)
    assert traceback.extract_tb(error.__traceback__)[-1].name == "fail"


def unnamed():
    """An object whose type's name cannot be written as UTF-8."""
    cls = type("C", (), {})
    cls.__qualname__ = "C\udc80"
    return cls()


# A type name that cannot be written shows as "<unknown>", in a conversion's
# message and in a rule's value that its repr cannot show either.
@pytest.mark.parametrize("call, message", [
    (lambda p, k: p.Probe.text(unnamed()),
     "argument 'value': '<unknown>' object cannot be converted to 'PyString'"),
    (lambda p, k: p.Probe.text_dict_list([{"k": unnamed()}]),
     "argument 'items': '<unknown>' object cannot be converted to 'PyString'"),
    (lambda p, k: k.register_agent(unnamed()),
     "argument 'name': '<unknown>' object cannot be converted to 'PyString'"),
    (lambda p, k: k.add_policy("p", "P", [{"effect": unnamed()}]),
     "argument 'rules': rules[0]['effect'] = <<unknown> object>: "
     "not 'allow', 'deny' or 'require_approval'"),
    (lambda p, k: k.add_policy("p", "P", [{"priority": unnamed()}]),
     "argument 'rules': rules[0]['priority'] = <<unknown> object>: "
     "not an int in the signed 32-bit range"),
])
def test_a_type_name_that_cannot_be_written_is_unknown(probe, k, call, message):
    with pytest.raises(TypeError) as info:
        call(probe, k)
    assert type(info.value) is TypeError and str(info.value) == message


# Every count parameter of the module's methods, passed by keyword after
# valid earlier arguments.
COUNT_PARAMETERS = [
    ("audit_tail", (), "limit"),
    ("audit_by_agent", ("pid",), "limit"),
    ("kernel_export", (), "audit_tail_limit"),
    ("search_namespace", ("ns:a",), "limit"),
    ("search_session", ("s",), "limit"),
    ("perceive_context", ("ns:a",), "limit"),
    ("knowledge_query", (), "limit"),
    ("rag_retrieve", (), "token_budget"),
    ("rag_retrieve", (), "max_facts"),
    ("knowledge_retrieve", (), "token_budget"),
    ("knowledge_retrieve", (), "max_facts"),
    ("knowledge_compile", ("pid", "insight", [], []), "reasoning_steps"),
    ("issue_capability", ("i", "s", [], []), "ttl_hours"),
    ("log_interaction", ("p", "i", "t", "o", "s"), "duration_ms"),
    ("log_interaction", ("p", "i", "t", "o", "s", 1), "tokens"),
    ("set_compliance", ([],), "retention_days"),
]


def test_the_count_table_holds_every_count_parameter():
    """Every parameter the stub types as an int (or None) is a count."""
    import ast
    import pathlib

    import qel_ffi

    tree = ast.parse(pathlib.Path(qel_ffi.__file__).with_name("qel_ffi.pyi").read_text("utf-8"))
    counts = {(method.name, arg.arg)
              for cls in tree.body if isinstance(cls, ast.ClassDef)
              for method in cls.body if isinstance(method, ast.FunctionDef)
              for arg in method.args.args + method.args.kwonlyargs
              if arg.annotation is not None
              and ast.unparse(arg.annotation) in ("int", "int | None")}
    assert counts == {(method, name) for method, _, name in COUNT_PARAMETERS}


@pytest.mark.parametrize("value, words", [
    (-1, "can't convert negative int to unsigned"), (2**64, "int too big to convert")])
@pytest.mark.parametrize("method, args, name", COUNT_PARAMETERS)
def test_a_count_out_of_range_names_its_argument(k, method, args, name, value, words):
    with pytest.raises(OverflowError) as info:
        getattr(k, method)(*args, **{name: value})
    assert type(info.value) is OverflowError
    assert str(info.value) == f"argument '{name}': {words}"
