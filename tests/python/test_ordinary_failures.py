"""The table of ordinary failures in docs/FAILURES.md, walked: each row's
call is made with the failure it names, and must raise, or answer, what the
row says; the same call is made without the failure, and must tell the row's
column apart: it answers what an accepted failure answers, never what a
failure that answers a value answers, and raises nothing. The table is read
from the file, so the two cannot drift apart; a row whose call and failure
the test cannot provoke fails the run, and so does a provocation with no
row."""
import ast
import builtins
import os
import pathlib
import re
import tempfile
from types import SimpleNamespace

import pytest

from qel_ffi import Korvane

TABLE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "FAILURES.md"
HEADER = "| call | failure | what happens | outcome |"
COLUMNS = ["raises", "answers a value", "accepts"]

UNKNOWN_PID = "pid:000099"
UNKNOWN_SESSION = "session:1"
UNKNOWN_TOKEN = "no-such-token"
NOT_A_CID = "notacid"
VERSION_ABOVE_1 = "zzzzzz"  # base58btc for a version varint above 1
CID_TOO_SHORT = "a"
CID_CUT_SHORT = "fffff"  # base16: two bytes of a varint that goes on
CID_VARINT_NOT_SHORTEST = "f8000"  # base16: 0x80 0x00, a version of 0 in two bytes
CID_V0_WITH_CODEC = "mAAAA"  # base64: version 0, codec 0, ...
CONFIG = "korvane:\n  provider: p\n  model: m\n  api_key: k\n  endpoint: http://127.0.0.1:9/v1\n"
GROUNDING = '{"conditions": {"asthma": {"code": "J45", "desc": "Asthma"}}}'
BLANK_NAMED = '{"conditions": {"asthma": {"code": "J45"}, "\\u200b": {"code": "X"}}}'


def table_rows():
    """(call, failure, column, outcome text) of every row."""
    lines = TABLE.read_text(encoding="utf-8").splitlines()
    start = lines.index(HEADER) + 2  # past the header and its rule
    rows = []
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        assert len(cells) == 4, line
        call, failure, column, outcome = cells
        assert re.fullmatch(r"`(Agent\.)?\w+`", call), line
        assert column in COLUMNS, line
        assert re.fullmatch(r"`.+`", outcome), line
        rows.append((call[1:-1], failure, column, outcome[1:-1]))
    return rows


def world():
    """A Korvane with agents a and b, a packet of a's, and a CID that the
    object does not store (the packet of another object)."""
    k = Korvane("p", "m", "k")
    a, b = k.register_agent("a"), k.register_agent("b")
    elsewhere = Korvane("p", "m", "k")
    missing = elsewhere.memory_write(elsewhere.register_agent("z"), "elsewhere", "u", "p")
    return SimpleNamespace(k=k, a=a, b=b, cid=k.memory_write(a, "text", "u", "p"), missing=missing)


def from_config_file(text):
    """from_config of a file holding `text` in a fresh folder, or of a name
    there that no file has when `text` is None."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "korvane.yaml")
        if text is not None:
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        return Korvane.from_config(path)


def suspended(w):
    w.k.suspend_agent(w.a)
    return w.a


def terminated(w):
    w.k.terminate_agent(w.a)
    return w.a


def run_after(stop):
    """A run of a new agent of a Korvane whose endpoint is a closed port of
    127.0.0.1, after the Korvane method `stop` is called with its pid; with
    no `stop` the run is answered, its LLM call failing."""
    k = Korvane("openai", "m", "k", endpoint="http://127.0.0.1:9/v1")
    agent = k.agent("r", "S")
    if stop is not None:
        getattr(k, stop)(agent.pid())
    return agent.run("hi", "u")


def with_environment(values, call):
    """call(), with the environment variables `values` (bytes to bytes) set
    meanwhile and restored after."""
    saved = {name: os.environb.get(name) for name in values}
    os.environb.update(values)
    try:
        return call()
    finally:
        for name, value in saved.items():
            if value is None:
                del os.environb[name]
            else:
                os.environb[name] = value


def proxied_to_nowhere(call):
    """call(), every proxy variable naming a closed port of 127.0.0.1 meanwhile:
    a request it sent to a host without an endpoint would go nowhere else."""
    names = [b"http_proxy", b"https_proxy", b"HTTPS_PROXY", b"all_proxy", b"ALL_PROXY"]
    return with_environment({name: b"http://127.0.0.1:9" for name in names}, call)


def anthropic_run(endpoint):
    """A run of a Korvane whose provider is "Anthropic", a name the module
    does not know."""
    return Korvane("Anthropic", "m", "k", endpoint=endpoint).agent("r", "S").run("hi", "u")


def refused_write(w, pid):
    with pytest.raises(RuntimeError):
        w.k.memory_write(pid, "text", "u", "p")


def folder(w):
    w.k.folder_put("box", "key", "1")
    return "box"


def grounded(w):
    w.k.load_grounding_json(GROUNDING)
    return w.k


def budget(w):
    w.k.create_budget(w.a, "calls", 10.0)
    return w.a


def from_env_with_key(key):
    """Korvane.from_env() with `key` (bytes) as KORVANE_LLM_API_KEY and an
    endpoint on 127.0.0.1, the environment restored after. Making the object
    sends nothing."""
    return with_environment({b"KORVANE_LLM_API_KEY": key,
                             b"KORVANE_LLM_ENDPOINT": b"http://127.0.0.1:9/v1"}, Korvane.from_env)


# (call, failure) -> (the call made with that failure, the same call without it).
PROVOKE = {
    ("from_env", "with a `KORVANE_LLM_*` variable that is not UTF-8"):
        (lambda w: from_env_with_key(b"sk-key\xff"), lambda w: from_env_with_key(b"sk-key")),
    ("try_read", "of another agent's packet"):
        (lambda w: w.k.try_read(w.b, w.cid), lambda w: w.k.try_read(w.a, w.cid)),
    ("try_read", "of a packet not stored"):
        (lambda w: w.k.try_read(w.a, w.missing), lambda w: w.k.try_read(w.a, w.cid)),
    ("try_read", "of text that is not a CID"):
        (lambda w: w.k.try_read(w.a, NOT_A_CID), lambda w: w.k.try_read(w.a, w.cid)),
    ("try_read", "by an unknown pid"):
        (lambda w: w.k.try_read(UNKNOWN_PID, w.cid), lambda w: w.k.try_read(w.a, w.cid)),
    ("grant_access", "by a non-owner"):
        (lambda w: w.k.grant_access(w.b, "ns:a", w.b), lambda w: w.k.grant_access(w.a, "ns:a", w.b)),
    ("grant_access", "to an unknown pid"):
        (lambda w: w.k.grant_access(w.a, "ns:a", UNKNOWN_PID),
         lambda w: w.k.grant_access(w.a, "ns:a", w.b)),
    ("write_packet", "by an unknown pid"):
        (lambda w: w.k.write_packet(UNKNOWN_PID, "text", "u", "p"),
         lambda w: w.k.write_packet(w.a, "text", "u", "p")),
    ("write_packet", "by a suspended agent"):
        (lambda w: w.k.write_packet(suspended(w), "text", "u", "p"),
         lambda w: w.k.write_packet(w.a, "text", "u", "p")),
    ("register_agent", "with a name holding a NUL character"):
        (lambda w: w.k.register_agent("a\0b"), lambda w: w.k.register_agent("ab")),
    ("register_agent", "with a name holding a `..` segment"):
        (lambda w: w.k.register_agent("a/../b"), lambda w: w.k.register_agent("a/b")),
    ("Agent.pid", "of an agent whose name holds a `..` segment"):
        (lambda w: w.k.agent("a/../b", "S").pid(), lambda w: w.k.agent("a/b", "S").pid()),
    ("Agent.run", "of a suspended agent"):
        (lambda w: run_after("suspend_agent"), lambda w: run_after(None)),
    ("Agent.run", "of a terminated agent"):
        (lambda w: run_after("terminate_agent"), lambda w: run_after(None)),
    ("Agent.run", "with a provider name the module does not know and no endpoint"):
        (lambda w: proxied_to_nowhere(lambda: anthropic_run(None)),
         lambda w: anthropic_run("http://127.0.0.1:9/v1")),
    ("create_session", "by an unknown pid"):
        (lambda w: w.k.create_session(UNKNOWN_PID), lambda w: w.k.create_session(w.a)),
    ("close_session", "of an unknown session"):
        (lambda w: w.k.close_session(w.a, UNKNOWN_SESSION),
         lambda w: w.k.close_session(w.a, w.k.create_session(w.a))),
    ("close_session", "by an unknown pid"):
        (lambda w: w.k.close_session(UNKNOWN_PID, w.k.create_session(w.a)),
         lambda w: w.k.close_session(w.a, w.k.create_session(w.a))),
    ("close_session", "by another agent than the session's"):
        (lambda w: w.k.close_session(w.b, w.k.create_session(w.a)),
         lambda w: w.k.close_session(w.a, w.k.create_session(w.a))),
    ("memory_write", "by an unknown pid"):
        (lambda w: w.k.memory_write(UNKNOWN_PID, "text", "u", "p"),
         lambda w: w.k.memory_write(w.a, "text", "u", "p")),
    ("memory_write", "by a suspended agent"):
        (lambda w: w.k.memory_write(suspended(w), "text", "u", "p"),
         lambda w: w.k.memory_write(w.a, "text", "u", "p")),
    ("memory_write", "by a terminated agent"):
        (lambda w: w.k.memory_write(terminated(w), "text", "u", "p"),
         lambda w: w.k.memory_write(w.a, "text", "u", "p")),
    ("memory_write", "naming an unknown session"):
        (lambda w: w.k.memory_write(w.a, "text", "u", "p", session_id=UNKNOWN_SESSION),
         lambda w: w.k.memory_write(w.a, "text", "u", "p", session_id=w.k.create_session(w.a))),
    ("memory_recall", "of another agent's packet"):
        (lambda w: w.k.memory_recall(w.b, w.cid), lambda w: w.k.memory_recall(w.a, w.cid)),
    ("memory_recall", "of a packet not stored"):
        (lambda w: w.k.memory_recall(w.a, w.missing), lambda w: w.k.memory_recall(w.a, w.cid)),
    ("memory_recall", "of text that is not a CID"):
        (lambda w: w.k.memory_recall(w.a, NOT_A_CID), lambda w: w.k.memory_recall(w.a, w.cid)),
    ("memory_recall", "of CID text of a version above 1"):
        (lambda w: w.k.memory_recall(w.a, VERSION_ABOVE_1),
         lambda w: w.k.memory_recall(w.a, w.cid)),
    ("memory_recall", "of text under two bytes"):
        (lambda w: w.k.memory_recall(w.a, CID_TOO_SHORT), lambda w: w.k.memory_recall(w.a, w.cid)),
    ("memory_recall", "of CID text that ends inside its version or codec"):
        (lambda w: w.k.memory_recall(w.a, CID_CUT_SHORT), lambda w: w.k.memory_recall(w.a, w.cid)),
    ("memory_recall", "of CID text whose version is not in its shortest form"):
        (lambda w: w.k.memory_recall(w.a, CID_VARINT_NOT_SHORTEST),
         lambda w: w.k.memory_recall(w.a, w.cid)),
    ("memory_recall", "of CID text of version 0 with a codec"):
        (lambda w: w.k.memory_recall(w.a, CID_V0_WITH_CODEC),
         lambda w: w.k.memory_recall(w.a, w.cid)),
    ("memory_recall", "by a suspended agent"):
        (lambda w: w.k.memory_recall(suspended(w), w.cid),
         lambda w: w.k.memory_recall(w.a, w.cid)),
    ("memory_recall", "by a terminated agent"):
        (lambda w: w.k.memory_recall(terminated(w), w.cid),
         lambda w: w.k.memory_recall(w.a, w.cid)),
    ("memory_promote", "of a packet not stored"):
        (lambda w: w.k.memory_promote(w.a, w.missing), lambda w: w.k.memory_promote(w.a, w.cid)),
    ("memory_promote", "by an unknown pid"):
        (lambda w: w.k.memory_promote(UNKNOWN_PID, w.cid),
         lambda w: w.k.memory_promote(w.a, w.cid)),
    ("memory_promote", "of text that is not a CID"):
        (lambda w: w.k.memory_promote(w.a, NOT_A_CID), lambda w: w.k.memory_promote(w.a, w.cid)),
    ("memory_demote", "of a packet not stored"):
        (lambda w: w.k.memory_demote(w.a, w.missing), lambda w: w.k.memory_demote(w.a, w.cid)),
    ("memory_demote", "by an unknown pid"):
        (lambda w: w.k.memory_demote(UNKNOWN_PID, w.cid), lambda w: w.k.memory_demote(w.a, w.cid)),
    ("memory_seal", "by an unknown pid"):
        (lambda w: w.k.memory_seal(UNKNOWN_PID, w.cid), lambda w: w.k.memory_seal(w.a, w.cid)),
    ("memory_seal", "of text that is not a CID"):
        (lambda w: w.k.memory_seal(w.a, NOT_A_CID), lambda w: w.k.memory_seal(w.a, w.cid)),
    ("memory_seal", "of a packet not stored"):
        (lambda w: w.k.memory_seal(w.a, w.missing), lambda w: w.k.memory_seal(w.a, w.cid)),
    ("grant_read", "by a non-owner"):
        (lambda w: w.k.grant_read(w.b, "ns:a", w.b), lambda w: w.k.grant_read(w.a, "ns:a", w.b)),
    ("grant_read", "by an unknown pid"):
        (lambda w: w.k.grant_read(UNKNOWN_PID, "ns:a", w.b),
         lambda w: w.k.grant_read(w.a, "ns:a", w.b)),
    ("grant_read", "to an unknown pid"):
        (lambda w: w.k.grant_read(w.a, "ns:a", UNKNOWN_PID),
         lambda w: w.k.grant_read(w.a, "ns:a", w.b)),
    ("revoke_access", "by neither the owner nor the grantee"):
        (lambda w: w.k.revoke_access(w.b, "ns:a", w.a),
         lambda w: w.k.revoke_access(w.a, "ns:a", w.b)),
    ("revoke_access", "from an unknown pid"):
        (lambda w: w.k.revoke_access(w.a, "ns:a", UNKNOWN_PID),
         lambda w: w.k.revoke_access(w.a, "ns:a", w.b)),
    ("revoke_access", "of a namespace holding a `..` segment"):
        (lambda w: w.k.revoke_access(w.a, "ns:a/../a", w.b),
         lambda w: w.k.revoke_access(w.a, "ns:a", w.b)),
    ("search_session", "of an unknown session"):
        (lambda w: w.k.search_session(UNKNOWN_SESSION),
         lambda w: w.k.search_session(w.k.create_session(w.a))),
    ("namespace_info", "of an unknown namespace"):
        (lambda w: w.k.namespace_info("ns:none"), lambda w: w.k.namespace_info("ns:a")),
    ("agent_detail", "of an unknown pid"):
        (lambda w: w.k.agent_detail(UNKNOWN_PID), lambda w: w.k.agent_detail(w.a)),
    ("suspend_agent", "of an unknown pid"):
        (lambda w: w.k.suspend_agent(UNKNOWN_PID), lambda w: w.k.suspend_agent(w.a)),
    ("resume_agent", "of an unknown pid"):
        (lambda w: w.k.resume_agent(UNKNOWN_PID), lambda w: w.k.resume_agent(suspended(w))),
    ("resume_agent", "of an agent not suspended"):
        (lambda w: w.k.resume_agent(w.a), lambda w: w.k.resume_agent(suspended(w))),
    ("terminate_agent", "of an unknown pid"):
        (lambda w: w.k.terminate_agent(UNKNOWN_PID), lambda w: w.k.terminate_agent(w.a)),
    ("terminate_agent", "of an agent already terminated"):
        (lambda w: w.k.terminate_agent(terminated(w)), lambda w: w.k.terminate_agent(w.a)),
    # Both answer the newest entry: the unknown pid's refused write, a's write.
    ("audit_by_agent", "of an unknown pid refused a `memory_write`"):
        (lambda w: (refused_write(w, UNKNOWN_PID), w.k.audit_by_agent(UNKNOWN_PID))[1],
         lambda w: w.k.audit_by_agent(w.a, 1)),
    ("remove_policy", "of an unknown id"):
        (lambda w: w.k.remove_policy("none"),
         lambda w: (w.k.add_financial_policy(), w.k.remove_policy("financial"))[1]),
    ("authorize_tool", "by an unknown pid"):
        (lambda w: w.k.authorize_tool(UNKNOWN_PID, "tool.run", "resource"),
         lambda w: w.k.authorize_tool(w.a, "tool.run", "resource")),
    ("authorize_tool", "by a suspended agent"):
        (lambda w: w.k.authorize_tool(suspended(w), "tool.run", "resource"),
         lambda w: w.k.authorize_tool(w.a, "tool.run", "resource")),
    ("create_budget", "by an unknown pid"):
        (lambda w: w.k.create_budget(UNKNOWN_PID, "calls", 10.0),
         lambda w: w.k.create_budget(w.a, "calls", 10.0)),
    ("consume_budget", "of a budget never created"):
        (lambda w: w.k.consume_budget(w.a, "calls", 1.0),
         lambda w: w.k.consume_budget(budget(w), "calls", 1.0)),
    ("check_budget", "of a budget never created"):
        (lambda w: w.k.check_budget(w.a, "calls"), lambda w: w.k.check_budget(budget(w), "calls")),
    ("issue_capability", "by an unknown pid"):
        (lambda w: w.k.issue_capability(UNKNOWN_PID, w.b, ["tool.run"], ["*"]),
         lambda w: w.k.issue_capability(w.a, w.b, ["tool.run"], ["*"])),
    ("delegate_capability", "of an unknown token"):
        (lambda w: w.k.delegate_capability(UNKNOWN_TOKEN, w.b),
         lambda w: w.k.delegate_capability(
             w.k.issue_capability(w.a, w.b, ["tool.run"], ["*"])["token_id"], w.b)),
    ("revoke_capability", "of an unknown token"):
        (lambda w: w.k.revoke_capability(UNKNOWN_TOKEN),
         lambda w: w.k.revoke_capability(
             w.k.issue_capability(w.a, w.b, ["tool.run"], ["*"])["token_id"])),
    ("verify_capability", "of an unknown token"):
        (lambda w: w.k.verify_capability(UNKNOWN_TOKEN),
         lambda w: w.k.verify_capability(
             w.k.issue_capability(w.a, w.b, ["tool.run"], ["*"])["token_id"])),
    ("record_action", "by an unknown pid"):
        (lambda w: w.k.record_action("intent", "tool.run", "target", UNKNOWN_PID, "done"),
         lambda w: w.k.record_action("intent", "tool.run", "target", w.a, "done")),
    ("list_actions", "of an unknown pid"):
        (lambda w: w.k.list_actions(UNKNOWN_PID), lambda w: w.k.list_actions(w.a)),
    ("log_interaction", "by an unknown pid"):
        (lambda w: w.k.log_interaction(UNKNOWN_PID, "llm", "target", "op", "ok", 1),
         lambda w: w.k.log_interaction(w.a, "llm", "target", "op", "ok", 1)),
    ("list_interactions", "of an unknown pid"):
        (lambda w: w.k.list_interactions(UNKNOWN_PID), lambda w: w.k.list_interactions(w.a)),
    ("create_agent_folder", "by an unknown pid"):
        (lambda w: w.k.create_agent_folder(UNKNOWN_PID, "notes", "d"),
         lambda w: w.k.create_agent_folder(w.a, "notes", "d")),
    ("folder_delete", "in an unknown folder"):
        (lambda w: w.k.folder_delete("none", "key"), lambda w: w.k.folder_delete(folder(w), "key")),
    ("delete_folder", "of an unknown folder"):
        (lambda w: w.k.delete_folder("none"), lambda w: w.k.delete_folder(folder(w))),
    ("knowledge_add_entity", "of a blank id"):
        (lambda w: w.k.knowledge_add_entity("\u200b"), lambda w: w.k.knowledge_add_entity("e")),
    ("knowledge_add_edge", "from or to a blank id"):
        (lambda w: w.k.knowledge_add_edge("e", " ", "r", 1.0),
         lambda w: w.k.knowledge_add_edge("e", "f", "r", 1.0)),
    ("knowledge_ingest_full", "by an unknown pid"):
        (lambda w: w.k.knowledge_ingest_full(UNKNOWN_PID, "ns:a"),
         lambda w: w.k.knowledge_ingest_full(w.a, "ns:a")),
    ("knowledge_compile", "by an unknown pid"):
        (lambda w: w.k.knowledge_compile(UNKNOWN_PID, "insight", [w.cid], ["e"]),
         lambda w: w.k.knowledge_compile(w.a, "insight", [w.cid], ["e"])),
    ("knowledge_compile", "with source CIDs not stored"):
        (lambda w: w.k.knowledge_compile(w.a, "insight", [w.missing], ["e"]),
         lambda w: w.k.knowledge_compile(w.a, "insight", [w.cid], ["e"])),
    ("load_grounding_json", "with an entry of a blank name"):
        (lambda w: w.k.load_grounding_json(BLANK_NAMED),
         lambda w: w.k.load_grounding_json(GROUNDING)),
    ("lookup_code", "of a category the loaded table does not hold"):
        (lambda w: grounded(w).lookup_code("procedures", "asthma"),
         lambda w: grounded(w).lookup_code("conditions", "asthma")),
    ("judgment", "with an unknown profile"):
        (lambda w: w.k.judgment("none"), lambda w: w.k.judgment("default")),
    ("perceive_observe", "by an unknown pid"):
        (lambda w: w.k.perceive_observe(UNKNOWN_PID, "content", "u", "p"),
         lambda w: w.k.perceive_observe(w.a, "content", "u", "p")),
    ("logic_plan", "by an unknown pid"):
        (lambda w: w.k.logic_plan(UNKNOWN_PID, "goal", ["step"]),
         lambda w: w.k.logic_plan(w.a, "goal", ["step"])),
    ("logic_reason", "by an unknown pid"):
        (lambda w: w.k.logic_reason(UNKNOWN_PID, "query", "thought"),
         lambda w: w.k.logic_reason(w.a, "query", "thought")),
    ("logic_reflect", "by an unknown pid"):
        (lambda w: w.k.logic_reflect(UNKNOWN_PID), lambda w: w.k.logic_reflect(w.a)),
    ("cognitive_cycle", "by an unknown pid"):
        (lambda w: w.k.cognitive_cycle(UNKNOWN_PID, "input", "u", "p"),
         lambda w: w.k.cognitive_cycle(w.a, "input", "u", "p")),
    ("cognitive_report", "of an unknown pid"):
        (lambda w: w.k.cognitive_report(UNKNOWN_PID, "ns:none"),
         lambda w: w.k.cognitive_report(w.a, "ns:a")),
    ("from_config_str", "of text that is not well-formed YAML"):
        (lambda w: Korvane.from_config_str("? a:\t:"), lambda w: Korvane.from_config_str(CONFIG)),
    ("from_config_str", "with an endpoint and no `api_key`"):
        (lambda w: Korvane.from_config_str("korvane:\n  endpoint: http://127.0.0.1:9/v1\n"),
         lambda w: Korvane.from_config_str(CONFIG)),
    ("from_config_str", "with a value whose tag the reader does not know"):
        (lambda w: Korvane.from_config_str("korvane:\n  api_key: !env OPENAI_API_KEY\n"),
         lambda w: Korvane.from_config_str(CONFIG)),
    ("from_config", "of a file that is not there"):
        (lambda w: from_config_file(None), lambda w: from_config_file(CONFIG)),
    ("from_config", "of a file it cannot read (a directory)"):
        (lambda w: Korvane.from_config("/"), lambda w: from_config_file(CONFIG)),
}

ROWS = table_rows()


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


def test_every_row_is_provoked_and_every_provocation_has_a_row():
    named = [(call, failure) for call, failure, _, _ in ROWS]
    assert len(named) == len(set(named)), "a call and failure listed twice"
    assert set(named) == set(PROVOKE)


@pytest.mark.parametrize("call, failure, column, outcome", ROWS,
                         ids=[f"{call} {failure}" for call, failure, _, _ in ROWS])
def test_the_call_does_what_its_row_says(call, failure, column, outcome):
    provoke, succeed = PROVOKE[(call, failure)]
    # Without the failure the call answers, whatever the row's column.
    success = succeed(world())
    if column == "raises":
        raised = ast.parse(outcome, mode="eval").body
        assert isinstance(raised, ast.Call) and len(raised.args) == 1, outcome
        exception = getattr(builtins, raised.func.id)
        message = ast.literal_eval(raised.args[0])
        with pytest.raises(exception) as info:
            provoke(world())
        assert type(info.value) is exception
        assert matches(message, str(info.value)), str(info.value)
        return
    expected = ast.literal_eval(outcome)
    answer = provoke(world())
    assert matches(expected, answer), answer
    if column == "accepts":
        # Answered as a success is: the call without the failure answers it too.
        assert matches(expected, success), f"the call without the failure answers {success!r}"
    else:
        # A value that tells of the failure: the call without it answers another.
        assert not matches(expected, success), "the call without the failure answers it too"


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
