"""The table of ordinary failures in docs/FAILURES.md, walked: each cell's
call is made with the failure it names, and must raise, or answer, what the
cell says. The table is read from the file, so the two cannot drift apart;
a cell whose call and failure the test cannot provoke fails the run."""
import ast
import builtins
import pathlib
import re
from types import SimpleNamespace

import pytest

from qel_ffi import Korvane

TABLE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "FAILURES.md"
COLUMNS = ["raises", "answers a value", "accepts"]
# "`call` failure: `outcome`"
CELL = re.compile(r"`(\w+)` (.+?): `(.+)`")

UNKNOWN_PID = "pid:000099"
UNKNOWN_SESSION = "session:1"
UNKNOWN_TOKEN = "no-such-token"


def table_cells():
    """(column, call, failure, outcome text) of every cell, read by column."""
    lines = TABLE.read_text(encoding="utf-8").splitlines()
    header = "| " + " | ".join(COLUMNS) + " |"
    start = lines.index(header) + 2  # past the header and its rule
    cells = []
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        row = [cell.strip() for cell in line.strip().strip("|").split("|")]
        assert len(row) == len(COLUMNS), line
        for column, cell in zip(COLUMNS, row):
            if cell:
                match = CELL.fullmatch(cell)
                assert match, cell
                cells.append((column, *match.groups()))
    return cells


def world():
    """A Korvane with agents a and b, a packet of a's, and a CID that the
    object does not store (the packet of another object)."""
    k = Korvane("p", "m", "k")
    a, b = k.register_agent("a"), k.register_agent("b")
    elsewhere = Korvane("p", "m", "k")
    missing = elsewhere.memory_write(elsewhere.register_agent("z"), "elsewhere", "u", "p")
    return SimpleNamespace(k=k, a=a, b=b, cid=k.memory_write(a, "text", "u", "p"), missing=missing)


# (call, failure) -> the call made with that failure.
PROVOKE = {
    ("memory_write", "by an unknown pid"):
        lambda w: w.k.memory_write(UNKNOWN_PID, "text", "u", "p"),
    ("memory_recall", "of another agent's packet"): lambda w: w.k.memory_recall(w.b, w.cid),
    ("memory_recall", "of a packet not stored"): lambda w: w.k.memory_recall(w.a, w.missing),
    ("memory_promote", "of a packet not stored"): lambda w: w.k.memory_promote(w.a, w.missing),
    ("memory_seal", "by an unknown pid"): lambda w: w.k.memory_seal(UNKNOWN_PID, w.cid),
    ("memory_seal", "of a packet not stored"): lambda w: w.k.memory_seal(w.a, w.missing),
    ("grant_read", "by a non-owner"): lambda w: w.k.grant_read(w.b, "ns:a", w.b),
    ("grant_access", "by a non-owner"): lambda w: w.k.grant_access(w.b, "ns:a", w.b),
    ("grant_access", "to an unknown pid"): lambda w: w.k.grant_access(w.a, "ns:a", UNKNOWN_PID),
    ("revoke_access", "from an unknown pid"):
        lambda w: w.k.revoke_access(w.a, "ns:a", UNKNOWN_PID),
    ("close_session", "of an unknown session"):
        lambda w: w.k.close_session(w.a, UNKNOWN_SESSION),
    ("search_session", "of an unknown session"): lambda w: w.k.search_session(UNKNOWN_SESSION),
    ("suspend_agent", "of an unknown pid"): lambda w: w.k.suspend_agent(UNKNOWN_PID),
    ("try_read", "of another agent's packet"): lambda w: w.k.try_read(w.b, w.cid),
    ("try_read", "of a packet not stored"): lambda w: w.k.try_read(w.a, w.missing),
    ("write_packet", "by an unknown pid"):
        lambda w: w.k.write_packet(UNKNOWN_PID, "text", "u", "p"),
    ("agent_detail", "of an unknown pid"): lambda w: w.k.agent_detail(UNKNOWN_PID),
    ("audit_by_agent", "of an unknown pid"): lambda w: w.k.audit_by_agent(UNKNOWN_PID),
    ("cognitive_report", "of an unknown pid"):
        lambda w: w.k.cognitive_report(UNKNOWN_PID, "ns:none"),
    ("check_budget", "of a budget never created"): lambda w: w.k.check_budget(w.a, "calls"),
    ("consume_budget", "of a budget never created"):
        lambda w: w.k.consume_budget(w.a, "calls", 1.0),
    ("authorize_tool", "by an unknown pid"):
        lambda w: w.k.authorize_tool(UNKNOWN_PID, "tool.run", "resource"),
    ("issue_capability", "by an unknown pid"):
        lambda w: w.k.issue_capability(UNKNOWN_PID, w.b, ["tool.run"], ["*"]),
    ("record_action", "by an unknown pid"):
        lambda w: w.k.record_action("intent", "tool.run", "target", UNKNOWN_PID, "done"),
    ("delegate_capability", "of an unknown token"):
        lambda w: w.k.delegate_capability(UNKNOWN_TOKEN, w.b),
    ("verify_capability", "of an unknown token"):
        lambda w: w.k.verify_capability(UNKNOWN_TOKEN),
    ("revoke_capability", "of an unknown token"):
        lambda w: w.k.revoke_capability(UNKNOWN_TOKEN),
}

CELLS = table_cells()


def matches(expected, actual):
    """Whether `actual` is what the table writes as `expected`: a text with
    `...` standing for any text, a dict holding the items written among
    others, a list item by item, anything else equal and of the same type."""
    if isinstance(expected, str) and "..." in expected:
        pattern = ".+".join(re.escape(part) for part in expected.split("..."))
        return isinstance(actual, str) and re.fullmatch(pattern, actual, re.DOTALL) is not None
    if isinstance(expected, dict):
        return isinstance(actual, dict) and all(
            key in actual and matches(value, actual[key]) for key, value in expected.items())
    if isinstance(expected, list):
        return isinstance(actual, list) and len(actual) == len(expected) and all(
            matches(e, a) for e, a in zip(expected, actual))
    return type(actual) is type(expected) and actual == expected


def test_every_cell_is_provoked_and_every_provocation_has_a_cell():
    named = [(call, failure) for _, call, failure, _ in CELLS]
    assert len(named) == len(set(named)), "a call and failure listed twice"
    assert set(named) == set(PROVOKE)


@pytest.mark.parametrize("column, call, failure, outcome", CELLS,
                         ids=[f"{call} {failure}" for _, call, failure, _ in CELLS])
def test_the_call_does_what_its_cell_says(column, call, failure, outcome):
    provoke = PROVOKE[(call, failure)]
    w = world()
    if column == "raises":
        raised = ast.parse(outcome, mode="eval").body
        assert isinstance(raised, ast.Call) and len(raised.args) == 1, outcome
        exception = getattr(builtins, raised.func.id)
        message = ast.literal_eval(raised.args[0])
        with pytest.raises(exception) as info:
            provoke(w)
        assert type(info.value) is exception
        assert matches(message, str(info.value)), str(info.value)
    else:
        answer = provoke(w)
        assert matches(ast.literal_eval(outcome), answer), answer


def test_a_pid_refused_everywhere_finds_its_refusals_in_audit_by_agent(k):
    # The note under the table: the unknown pid's refused calls are listed.
    with pytest.raises(RuntimeError):
        k.memory_write(UNKNOWN_PID, "text", "u", "p")
    assert [(e["operation"], e["outcome"]) for e in k.audit_by_agent(UNKNOWN_PID)] == [
        ("MemWrite", "Denied")]


def test_cognitive_report_reports_the_engines_totals_whatever_the_pid(k, agent):
    k.cognitive_cycle(agent, "input", "u", "p")
    report = k.cognitive_report(UNKNOWN_PID, "ns:none")
    assert (report["agent_pid"], report["namespace"], report["total_cycles"]) == (
        UNKNOWN_PID, "ns:none", 1)
