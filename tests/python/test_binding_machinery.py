"""The conversions, failures, borrows and handle poisoning that every method
shares, reached through the test-only probe extension."""
import json

import numpy
import pytest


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


@pytest.mark.parametrize("error, message", [
    (TypeError("outer"), "argument 'value': outer"),
    (OverflowError("outer"), "argument 'value': outer"),
    (UnicodeEncodeError("utf-8", "ab", 1, 2, "outer"),
     "'utf-8' codec can't encode character '\\x62' in position 1: argument 'value': outer"),
])
def test_wrapper_keeps_the_type_and_the_cause(probe, error, message):
    class BadIndex:
        def __index__(self):
            try:
                raise KeyError("inner")
            except KeyError as e:
                raise error from e

    with pytest.raises(type(error)) as info:
        probe.Probe.unsigned(BadIndex())
    assert type(info.value) is type(error) and str(info.value) == message
    assert isinstance(info.value.__cause__, KeyError)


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


@pytest.mark.parametrize("call, message", [
    (lambda P: P.panic("boom"), "boom"),
    (lambda P: P.panic_without_text(), "panic at ffi boundary"),
])
def test_panics_become_panic_exception(probe, call, message):
    with pytest.raises(BaseException) as info:
        try:
            call(probe.Probe)
        except Exception:  # must not catch it
            pytest.fail("PanicException was caught as an Exception")
    panic = type(info.value)
    assert panic.__name__ == "PanicException"
    assert issubclass(panic, BaseException) and not issubclass(panic, Exception)
    assert str(info.value) == message


def test_allocation_failure_is_memory_error(probe):
    with pytest.raises(MemoryError):
        probe.Probe.bad_alloc()


def test_a_panic_under_a_lock_poisons_the_handle_for_good(probe):
    vault = probe.Probe.vault()
    assert vault.bump() == 1
    with pytest.raises(BaseException) as info:
        vault.poison()
    assert str(info.value) == "failed while holding the counter"
    for _ in range(2):
        with pytest.raises(BaseException) as info:
            vault.bump()
        assert type(info.value).__name__ == "PanicException"
        assert "poisoned" in str(info.value)
    # Other objects are unaffected.
    assert probe.Probe.vault().bump() == 1


@pytest.mark.parametrize("outer, inner, message", [
    ("call_exclusive", "bump", "Already mutably borrowed"),
    ("call_exclusive", "call_exclusive", "Already borrowed"),
    ("call_shared", "call_exclusive", "Already borrowed"),
])
def test_reentrant_borrows(probe, outer, inner, message):
    vault = probe.Probe.vault()
    target = getattr(vault, inner)
    callback = (lambda: target(lambda: None)) if inner.startswith("call") else target
    with pytest.raises(RuntimeError) as info:
        getattr(vault, outer)(callback)
    assert str(info.value) == message
    # Every borrow was released.
    assert vault.call_exclusive(lambda: 7) == 7


def test_shared_borrows_nest(probe):
    vault = probe.Probe.vault()
    assert vault.call_shared(lambda: vault.call_shared(vault.bump)) == 1


def run_in_thread(call):
    """Starts `call` on a thread of its own; the returned function joins it
    and gives what the call returned or raised. The thread is a daemon, so
    that one that never ends fails its test rather than holding the process
    at exit."""
    import threading
    outcome = {}

    def target():
        try:
            outcome["value"] = call()
        except BaseException as e:  # noqa: BLE001 - handed to the test
            outcome["value"] = e

    thread = threading.Thread(target=target, daemon=True)
    thread.start()

    def join():
        thread.join(timeout=60)
        assert not thread.is_alive()
        return outcome["value"]
    return join


@pytest.mark.parametrize("outer, inner", [
    ("call_exclusive", "bump"),
    ("call_exclusive", "call_exclusive"),
    ("call_shared", "call_exclusive"),
])
def test_a_conflicting_borrow_of_another_thread_waits_for_it(probe, outer, inner):
    # The outer call's callback lets go of the interpreter lock while the
    # vault is borrowed, as a signal handler that sleeps does; a call of
    # another thread then waits for the outer call to end instead of failing.
    import time
    vault = probe.Probe.vault()
    target = getattr(vault, inner)
    events = []

    def holding():
        join = run_in_thread(lambda: events.append(
            target(lambda: "inner") if inner.startswith("call") else target()))
        time.sleep(0.2)  # the other thread meets the borrow meanwhile
        events.append("outer returns")
        return join

    join = getattr(vault, outer)(holding)
    assert join() is None  # list.append's result: the inner call raised nothing
    assert events == ["outer returns", "inner" if inner.startswith("call") else 1]
    assert vault.call_exclusive(lambda: 7) == 7


def test_shared_borrows_of_two_threads_overlap(probe):
    import threading
    vault = probe.Probe.vault()
    done = threading.Event()

    def holding():
        join = run_in_thread(lambda: vault.call_shared(lambda: done.set() or "inner"))
        assert done.wait(timeout=60)  # the other thread's borrow began inside this one
        return join

    assert vault.call_shared(holding)() == "inner"


def test_borrows_of_two_threads_end_in_either_order(probe):
    # The first thread's borrow ends while the second's goes on; the second
    # still finds its own borrow, so re-entering exclusively fails at once.
    import threading
    vault = probe.Probe.vault()
    second_inside, first_done = threading.Event(), threading.Event()

    def second():
        second_inside.set()
        assert first_done.wait(timeout=60)
        return vault.call_exclusive(lambda: "never")

    def first():
        join = run_in_thread(lambda: vault.call_shared(second))
        assert second_inside.wait(timeout=60)
        return join

    join = vault.call_shared(first)
    first_done.set()
    outcome = join()
    assert isinstance(outcome, RuntimeError) and str(outcome) == "Already borrowed"
    assert vault.call_exclusive(lambda: 7) == 7


class ReadingCalls:
    """A sequence of one text whose reading first runs `callback`, as any
    sequence's own __getitem__ may run code."""

    def __init__(self, callback):
        self.callback = callback

    def __getitem__(self, index):
        if index > 0:
            raise IndexError(index)
        self.callback()
        return "gdpr"


def two_agents(probe, k):
    return k.agent("one", "S"), k.agent("two", "S")


def two_vaults(probe, k):
    return probe.Probe.vault(), probe.Probe.vault()


@pytest.mark.parametrize("make, outer, inner, message", [
    # Agent.comply reads its list with its Agent borrowed exclusively.
    (two_agents, lambda agent, callback: agent.comply(ReadingCalls(callback)),
     lambda agent: agent.comply(["hipaa"]), "Already borrowed"),
    (two_vaults, lambda vault, callback: vault.call_exclusive(callback),
     lambda vault: vault.bump(), "Already mutably borrowed"),
    (two_vaults, lambda vault, callback: vault.call_shared(callback),
     lambda vault: vault.call_exclusive(lambda: None), "Already borrowed"),
], ids=["Agent.comply", "exclusive-then-shared", "shared-then-exclusive"])
def test_threads_holding_borrows_never_wait_for_each_other(probe, k, make, outer, inner,
                                                            message):
    # Each of two threads borrows one object and, still holding it, calls the
    # object that the other holds. Were either to wait for the other's borrow,
    # both would wait for good; instead each call fails at once, and both
    # objects then serve every thread.
    import threading
    first, second = make(probe, k)
    both_hold, both_tried = threading.Barrier(2, timeout=60), threading.Barrier(2, timeout=60)
    refusals = []

    def cross_to(theirs):
        both_hold.wait()
        try:
            inner(theirs)
            refusals.append(None)
        except RuntimeError as error:
            refusals.append(str(error))
        both_tried.wait()  # still holding its own

    joins = [run_in_thread(lambda: outer(first, lambda: cross_to(second))),
             run_in_thread(lambda: outer(second, lambda: cross_to(first)))]
    for join in joins:
        assert not isinstance(join(), BaseException)
    assert refusals == [message, message]
    for join in [run_in_thread(lambda: [inner(first), inner(second)]),
                 lambda: [inner(first), inner(second)]]:
        assert not isinstance(join(), BaseException)


# Run in a child, whose main thread would otherwise wait for good: its SIGALRM
# handler, run while `first.run` waits for a held reply, calls `second` while
# a thread holding `second` (it is reading the list given to comply) calls
# `first`. Each call fails at once; the handler then lets the reply go.
CROSSING_FROM_A_HANDLER = '''
import http.client, signal, threading
from urllib.parse import urlsplit

k = Korvane("openai", "m", "k", endpoint=ENDPOINT)
first, second = k.agent("one", "S"), k.agent("two", "S")
second_held, handler_in_run, thread_tried = (threading.Event() for _ in range(3))
refusals = {}

def attempt(who, call):
    try:
        call()
        refusals[who] = None
    except RuntimeError as error:
        refusals[who] = str(error)

class CallsFirst:
    def __getitem__(self, index):
        if index > 0:
            raise IndexError(index)
        second_held.set()
        handler_in_run.wait(60)
        attempt("thread", lambda: first.comply(["x"]))
        thread_tried.set()
        return "gdpr"

def release_reply():
    connection = http.client.HTTPConnection(urlsplit(ENDPOINT).hostname, urlsplit(ENDPOINT).port)
    connection.request("POST", "/_release", body="{}")
    connection.getresponse().read()
    connection.close()

def on_alarm(signum, frame):
    try:
        repr(first)
        return  # the run has not borrowed `first` yet
    except RuntimeError:
        pass
    signal.setitimer(signal.ITIMER_REAL, 0)
    handler_in_run.set()
    attempt("handler", lambda: second.comply(["y"]))
    thread_tried.wait(60)
    release_reply()

holder = threading.Thread(target=lambda: second.comply(CallsFirst()), daemon=True)
holder.start()
second_held.wait(60)
signal.signal(signal.SIGALRM, on_alarm)
signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
try:
    ran = first.run("hi", "u").ok
finally:
    signal.setitimer(signal.ITIMER_REAL, 0)
holder.join(60)
served = {}
def serve(who):
    served[who] = [repr(first.comply(["a"])), repr(second.comply(["b"]))]
serve("main")
other = threading.Thread(target=serve, args=("thread",), daemon=True)
other.start()
other.join(60)
print(json.dumps({"ran": ran, "holder ended": not holder.is_alive(), "refusals": refusals,
                  "served": served}))
'''


def test_a_signal_handler_and_a_thread_holding_borrows_never_wait_for_each_other(
        limited_child, fake_provider):
    fake_provider.queue(body=json.dumps({"choices": [{"message": {"content": "ok"}}]}), hold=True)
    result = limited_child(CROSSING_FROM_A_HANDLER.replace("ENDPOINT", repr(fake_provider.base_url)))
    assert result == {
        "ran": True, "holder ended": True,
        "refusals": {"handler": "Already borrowed", "thread": "Already borrowed"},
        "served": dict.fromkeys(["main", "thread"], ['Agent(name=\'one\', pid=Some("pid:000001"))',
                                                     "Agent(name='two', pid=None)"]),
    }


# Timed by pytest-timeout's thread: the test's own SIGALRM timer would cancel
# the one pytest-timeout's signal method sets.
@pytest.mark.timeout(method="thread")
def test_a_signal_handler_ends_a_wait_for_a_borrow(probe):
    # A borrow held for as long as the test wants; the main thread's call
    # waiting for it runs its signal handlers, and one that raises ends it.
    import signal
    import threading
    vault = probe.Probe.vault()
    inside, release = threading.Event(), threading.Event()

    def holding():
        inside.set()
        return release.wait(timeout=60)

    join = run_in_thread(lambda: vault.call_exclusive(holding))
    assert inside.wait(timeout=60)

    def on_alarm(signum, frame):
        raise TimeoutError("stop waiting")
    previous = signal.signal(signal.SIGALRM, on_alarm)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        with pytest.raises(TimeoutError, match="stop waiting"):
            vault.bump()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        release.set()
    assert join() is True
    assert vault.bump() == 1


# Timed by pytest-timeout's thread, as above.
@pytest.mark.timeout(method="thread")
@pytest.mark.parametrize("leaves", ["queued", "once served"])
def test_a_waiter_that_leaves_passes_its_turn(probe, leaves):
    # A thread holds the vault shared; three wait their turn: a thread's
    # exclusive borrow, the main thread's exclusive one, and a thread's shared
    # one, which conflicts with no borrow held but comes after them. A signal
    # handler ends the main thread's wait while it is queued, or once the
    # first waiter has given the borrow back to it; the third is served in
    # turn all the same. The holder, a thread holding a borrow, never waits:
    # its own shared borrow in the meantime is taken ahead of the queue.
    import signal
    import threading
    import time
    vault = probe.Probe.vault()
    holder_inside, holder_go, first_done = (threading.Event() for _ in range(3))
    served = []

    def until_waiting(n):
        while probe.Probe.borrow_waiters() < n and "third" not in served:
            time.sleep(0.01)

    def holding():
        holder_inside.set()
        assert holder_go.wait(timeout=60)
        return vault.call_shared(lambda: "nested")

    def third():
        until_waiting(2)
        vault.call_shared(lambda: served.append("third"))

    joins = [run_in_thread(lambda: vault.call_shared(holding))]
    assert holder_inside.wait(timeout=60)
    joins.append(run_in_thread(
        lambda: (vault.call_exclusive(lambda: served.append("first")), first_done.set())))
    until_waiting(1)
    joins.append(run_in_thread(third))

    def on_alarm(signum, frame):
        if probe.Probe.borrow_waiters() < 3 and "third" not in served:
            return  # the interval timer calls again
        signal.setitimer(signal.ITIMER_REAL, 0)
        if leaves == "once served":
            holder_go.set()
            assert first_done.wait(timeout=60)  # the first gave its borrow back
        raise TimeoutError("stop waiting")
    previous = signal.signal(signal.SIGALRM, on_alarm)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
        with pytest.raises(TimeoutError, match="stop waiting"):
            vault.call_exclusive(lambda: served.append("main"))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        holder_go.set()
    assert [join() for join in joins] == ["nested", (None, None), None]
    assert served == ["first", "third"]
    assert probe.Probe.borrow_waiters() == 0
    assert vault.bump() == 1


# Run in a child: THREADS daemon threads make the call BUSY in a loop, each
# call holding its object's borrow while Python code run inside it sleeps:
# reading a sequence, a finalizer that a collection due in the call's wait
# for the provider runs, a callback. Once they loop, the call WANTED made by
# another thread, then by an atexit function and a weakref.finalize callback
# as the child exits, must each be served in turn; the last function prints
# whether each was served within a second.
SERVED_IN_TURN = '''
import atexit, gc, importlib.util, threading, time, weakref

spec = importlib.util.spec_from_file_location("qel_ffi_probe", PROBE)
probe = importlib.util.module_from_spec(spec)
spec.loader.exec_module(probe)
k = Korvane("openai", "m", "k", endpoint=ENDPOINT)
agent = k.agent("a", "S")
pipeline = k.pipeline("p").agent("x", "S")
vault = probe.Probe.vault()
looping = threading.Event()

class SleepingItems:
    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        time.sleep(0.01)
        return "gdpr"

class Cycle:
    """Garbage whose finalizer sleeps when the thread that made it runs it,
    so that a call sleeps for its own thread's garbage only."""
    def __init__(self):
        self.me = self
        self.maker = threading.current_thread()
    def __del__(self, sleep=time.sleep, current=threading.current_thread):
        if current() is self.maker:
            sleep(0.01)

def garbage():
    # Made with the collector stopped; the next object allocated from the
    # heap after it starts again makes a collection due.
    gc.disable()
    for _ in range(3):
        Cycle()
    gc.enable()

SETUP

def loop():
    while True:
        looping.set()
        BUSY

for _ in range(THREADS):
    threading.Thread(target=loop, daemon=True).start()
looping.wait(60)
within_a_second = {}

def serve(who):
    started = time.monotonic()
    WANTED
    within_a_second[who] = time.monotonic() - started < 1

# At exit the functions run newest first (weakref.finalize registers its own
# as the first finalize is made).
atexit.register(lambda: print(json.dumps(within_a_second)))
atexit.register(serve, "atexit")
weakref.finalize(looping, serve, "weakref.finalize")
thread = threading.Thread(target=serve, args=("thread",), daemon=True)
thread.start()
thread.join(20)
'''

# Each case: the setup, the busy call, the wanted call, and how many threads
# loop the busy call in turn.
SERVED_IN_TURN_CASES = {
    # Exclusive borrows whose Python code sleeps, and an exclusive or a shared
    # one waiting.
    "Agent.comply-Agent.pid": ("", "agent.comply(SleepingItems())", "agent.pid()", (1, 3)),
    "Agent.comply-repr": ("", "agent.comply(SleepingItems())", "repr(agent)", (1, 3)),
    # Shared borrows held while a collection in the wait for the provider
    # runs finalizers that sleep (the set makes it due, and the interrupt
    # check of that wait runs it before any Python code could), and an
    # exclusive one waiting. (Three threads' runs leave the pipeline free
    # often enough to serve it by chance; the vault's calls below overlap.)
    "Pipeline.run-Pipeline.route": ("gc.set_threshold(1)",
                                    "garbage(); pipeline.run('hi', {1} and 'u')",
                                    "pipeline.route('x')", (1,)),
    # A stream of shared borrows, which overlap with three threads, and an
    # exclusive one waiting.
    "Vault.call_shared-Vault.call_exclusive": ("", "vault.call_shared(lambda: time.sleep(0.01))",
                                               "vault.call_exclusive(lambda: None)", (1, 3)),
}


@pytest.mark.timeout(60)
@pytest.mark.parametrize("case, threads", [
    (case, threads) for case, (*_, counts) in SERVED_IN_TURN_CASES.items() for threads in counts])
def test_a_call_waiting_for_a_busy_object_is_served_in_turn(probe, limited_child, fake_provider,
                                                            case, threads):
    fake_provider.queue(delay=0.01, times=0)
    setup, busy, wanted, _ = SERVED_IN_TURN_CASES[case]
    body = (SERVED_IN_TURN.replace("PROBE", repr(probe.__file__))
            .replace("ENDPOINT", repr(fake_provider.base_url)).replace("SETUP", setup)
            .replace("BUSY", busy).replace("WANTED", wanted).replace("THREADS", str(threads)))
    assert limited_child(body) == dict.fromkeys(["thread", "weakref.finalize", "atexit"], True)


# Run in a child: a daemon thread holds the vault in a call whose callback
# keeps giving the interpreter lock up and taking it back, and a second one
# waits for that borrow, when the main thread ends. The interpreter drops the
# entries of sys.modules once no other thread may take the lock; the one
# added here then lets the lock go for a while, so that both threads ask for
# it back.
DAEMONS_LEFT_AT_EXIT = '''
import importlib.util, sys, threading, time

spec = importlib.util.spec_from_file_location("qel_ffi_probe", PROBE)
probe = importlib.util.module_from_spec(spec)
spec.loader.exec_module(probe)
vault = probe.Probe.vault()
inside = threading.Event()

def holding():
    inside.set()
    while True:
        time.sleep(0.001)

threading.Thread(target=lambda: vault.HOLDER(holding), daemon=True).start()
inside.wait(60)
threading.Thread(target=lambda: WAITER, daemon=True).start()
while probe.Probe.borrow_waiters() == 0:
    time.sleep(0.01)

class LingersAtExit:
    def __del__(self, sleep=time.sleep):
        sleep(0.5)

sys.modules["lingers at exit"] = LingersAtExit()
print(json.dumps({"waiting": probe.Probe.borrow_waiters()}))
'''


@pytest.mark.parametrize("holder, waiter", [
    ("call_exclusive", "vault.bump()"),  # a shared borrow waits
    ("call_shared", "vault.call_exclusive(lambda: None)"),  # an exclusive one waits
])
def test_daemon_threads_in_borrows_when_the_interpreter_exits(probe, limited_child, holder,
                                                               waiter):
    # The interpreter ends both threads as they ask for the lock back; the
    # child exits as its main thread does, with status 0 (limited_child).
    body = (DAEMONS_LEFT_AT_EXIT.replace("PROBE", repr(probe.__file__))
            .replace("HOLDER", holder).replace("WAITER", waiter))
    assert limited_child(body) == {"waiting": 1}


@pytest.mark.parametrize("holder, waiter, at_exit, outcome", [
    ("call_exclusive", "vault.bump()", "vault.bump()", "Already mutably borrowed"),
    ("call_shared", "vault.call_exclusive(lambda: None)", "vault.call_exclusive(lambda: None)",
     "Already borrowed"),
    # A shared call beside the kept shared borrow conflicts with nothing.
    ("call_shared", "vault.call_exclusive(lambda: None)", "vault.bump()", "served"),
])
def test_a_borrow_met_while_the_interpreter_finalizes(probe, limited_child, holder, waiter,
                                                      at_exit, outcome):
    # The holder stops for good as the interpreter finalizes, keeping its
    # borrow; a call made after that whose borrow conflicts with it, which
    # could only wait for it for ever, fails at once.
    body = (DAEMONS_LEFT_AT_EXIT.replace("PROBE", repr(probe.__file__))
            .replace("HOLDER", holder).replace("WAITER", waiter)
            .replace("def __del__(self, sleep=time.sleep):",
                     "def __del__(self, sleep=time.sleep, vault=vault, dumps=json.dumps,\n"
                     "                write=sys.stdout.write):")
            .replace("        sleep(0.5)\n", """        sleep(0.5)
        try:
            AT_EXIT
            write(dumps({"at exit": "served"}) + "\\n")
        except RuntimeError as e:
            write(dumps({"at exit": str(e)}) + "\\n")
""".replace("AT_EXIT", at_exit)))
    assert limited_child(body) == {"at exit": outcome}


@pytest.mark.filterwarnings("ignore:.*multi-threaded.*:DeprecationWarning")
@pytest.mark.parametrize("forked_by, child_sees", [
    ("another thread", "1,2,3"),  # the holder is not in the child: nothing blocks
    ("the holder", "RuntimeError: Already mutably borrowed"),  # its own borrow, re-entered
])
def test_a_borrow_in_a_forked_child(probe, forked_by, child_sees):
    import os
    import threading
    vault = probe.Probe.vault()
    inside, release = threading.Event(), threading.Event()

    def fork_and_bump():
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                try:
                    # A thread made in the child (it may reuse the stack of
                    # one the fork left behind) borrows between two bumps.
                    seen = [vault.bump()]
                    thread = threading.Thread(target=lambda: seen.append(vault.bump()))
                    thread.start()
                    thread.join()
                    seen = ",".join(str(n) for n in seen + [vault.bump()])
                except RuntimeError as e:
                    seen = "RuntimeError: %s" % e
                os.write(write_end, seen.encode())
            finally:
                os._exit(0)
        os.close(write_end)
        os.waitpid(pid, 0)
        with os.fdopen(read_end) as pipe:
            return pipe.read()

    def holding():
        if forked_by == "the holder":
            return fork_and_bump()
        inside.set()
        release.wait(timeout=60)

    join = run_in_thread(lambda: vault.call_exclusive(holding))
    if forked_by == "the holder":
        seen = join()
    else:
        assert inside.wait(timeout=60)
        try:
            seen = fork_and_bump()
        finally:
            release.set()
        join()
    assert seen == child_sees
    assert vault.bump() == 1
