"""Running out of memory in any call that builds or grows something.

Each case runs in a child interpreter (`limited_child`): the object is
prepared with something in each of its parts, the case's call runs with
`extra` bytes of address space to spare (RLIMIT_AS, as under a container's
memory cap), then the limit is lifted and the canary calls each part once.
The call either completes or raises MemoryError; the child never dies of a
signal, no part of the object is left unusable (a PanicException is reported
by the canary, not raised), what was there before is still there, and each
case's own facts hold (a write that failed is not stored, counts match what
is held, the audit chain still verifies).

A row: its id, `setup` (run before the limit), `call` (run under each
limit; a loop until MemoryError keeps its count in `done`), `facts` (named
expressions, evaluated after the limit is lifted, that must all be true), the limits in bytes, and whether the call
must end in MemoryError.
"""
import json
import textwrap

import pytest

MB = 1 << 20

# Something in each part of the object, made before the limit is set.
PREPARE = '''
import gc
k = Korvane("openai", "m", "k", endpoint=ENDPOINT)
agent = k.register_agent("a")
small = k.memory_write(agent, "Meet Alice Brown today", "u", "p")
k.knowledge_add_entity("Alice", "person", ["friend"])
k.knowledge_add_entity("Bob", "person")
k.knowledge_add_edge("Alice", "Bob", "knows", 1.0)
ingested = k.knowledge_ingest_full(agent, "ns:a")
k.load_grounding_json(json.dumps({"conditions": {"diabetes": {"icd10": "E11.9", "desc": "d"}}}))
k.add_policy("open", "Open", [{"action_pattern": "*"}])
k.create_budget(agent, "tokens", 10)
k.folder_put("ns:f", "kept", '{"n": 1}')
kernel_before = (k.packet_count(), k.namespace_packet_count("ns:a"), k.audit_count())
done = 0
'''

# Calls each part once, after the limit is lifted: each entry is true when
# the part answers and still holds what PREPARE put there, else the name of
# what it raised.
CANARY = '''
def part(check):
    try:
        return bool(check())
    except BaseException as error:
        return type(error).__name__ + ": " + str(error)

def canary():
    return {
        "kernel": part(lambda: k.memory_recall(agent, small) == "Meet Alice Brown today"
                       and k.integrity_check()[0]
                       and k.memory_recall(agent, k.memory_write(agent, "later", "u", "p")) == "later"),
        "graph": part(lambda: k.knowledge_neighbors("Alice") == ["Bob"]
                      and k.knowledge_add_entity("Carol") is None),
        "grounding": part(lambda: k.lookup_code("conditions", "diabetes")
                          == {"code": "E11.9", "desc": "d", "system": "icd10"}),
        "binding": part(lambda: k.knowledge_ingest_full(agent, "ns:a")["total_entities"]
                        >= ingested["total_entities"]
                        and k.cognitive_report(agent, "ns:a")["agent_pid"] == agent),
        "governance": part(lambda: k.check_budget(agent, "tokens") == 10 and k.policy_count() == 1),
        "folders": part(lambda: k.folder_get("ns:f", "kept") == '{"n":1}'
                        and k.folder_put("ns:f", "later", "2") is None
                        and k.folder_get("ns:f", "later") == "2"),
    }
'''

BODY = '''
SETUP
outcome = "completed"
try:
    with address_space(EXTRA):
CALL
except MemoryError:
    outcome = "MemoryError"
gc.collect()
facts = FACTS
print(json.dumps({"outcome": outcome, "done": done, "facts": facts, "canary": canary()}))
'''


def row(id, call, facts={}, setup="", limits=(50 * MB, 100 * MB), until_failure=False,
        provider=False, poisons=()):
    # `poisons`: the limits under which the call still leaves a part unusable.
    return [pytest.param(dict(call=call, facts=facts, setup=setup, extra=extra,
                              until_failure=until_failure, provider=provider),
                         id="%s-%dMB" % (id, extra // MB),
                         marks=[pytest.mark.xfail(strict=True)] if extra in poisons else [])
            for extra in limits]


# Facts of a loop of kernel writes: every completed write is held, the one
# that failed is not, and the log records exactly the completed writes.
WRITTEN = {
    "packets held": 'k.packet_count() == kernel_before[0] + done',
    "namespace count": 'k.namespace_packet_count("ns:a") == kernel_before[1] + done',
    "audit count": 'k.audit_count() == min(kernel_before[2] + done, 100_000)',
    "chain verifies": 'k.integrity_check()[0]',
}

# A grounding table of a million entries (47 MB of text) that also holds
# the entry PREPARE loaded, so the canary's lookup answers whichever table is
# held after the call.
LARGE_TABLE = '''
table_text = json.dumps({
    "conditions": {"diabetes": {"icd10": "E11.9", "desc": "d"}},
    "big": {"e%07d" % i: {"code": "C%07d" % i, "desc": "d%d" % i} for i in range(1000000)},
})
gc.collect()
'''

# A load either replaced the table whole or left the old one whole.
TABLE_WHOLE = {
    "old or new, whole": '(outcome == "MemoryError")'
                         ' == (k.lookup_code("big", "e0000000") is None)'
                         ' == (k.lookup_code("big", "e0999999") is None)',
}

# Puts back the policy PREPARE made, after a case removed it.
OPEN_AGAIN = ' and k.add_policy("open", "Open", [{"action_pattern": "*"}]) is None'

CASES = [
    *row("memory_write-until-full", until_failure=True, facts=WRITTEN,
         limits=(50 * MB, 100 * MB, 300 * MB), call='''
        while True:
            k.memory_write(agent, "t%d" % done, "u", "p")
            done += 1
    '''),
    *row("write_packet-until-full", until_failure=True, facts=WRITTEN,
         call='''
        while True:
            k.write_packet(agent, "t%d" % done, "u", "p")
            done += 1
    '''),
    *row("memory_write-in-session-until-full", until_failure=True, limits=(50 * MB,),
         setup='session = k.create_session(agent)', facts={
             "session holds the writes": 'len(k.search_session(session, 10**7)) == done',
             "chain verifies": 'k.integrity_check()[0]',
         }, call='''
        while True:
            k.memory_write(agent, "t%d" % done, "u", "p", session_id=session)
            done += 1
    '''),
    *row("folder_put-until-full", until_failure=True, limits=(20 * MB, 50 * MB), facts={
        "keys held": 'len(k.folder_keys("ns:g")) == done',
    }, call='''
        while True:
            k.folder_put("ns:g", "key%07d" % done, "[1]")
            done += 1
    '''),
    *row("create_session-until-full", until_failure=True, limits=(20 * MB, 50 * MB), facts={
        "sessions held": 'len(k.list_sessions()) == done',
        "chain verifies": 'k.integrity_check()[0]',
    }, call='''
        while True:
            k.create_session(agent, "s%d" % done)
            done += 1
    '''),
    *row("register_agent-until-full", until_failure=True, limits=(20 * MB, 50 * MB), facts={
        # The agent whose start ran out of memory stays registered.
        "agents held": 'k.agent_count() - 1 - done in (0, 1)',
        "chain verifies": 'k.integrity_check()[0]',
    }, call='''
        while True:
            k.register_agent("b%d" % done)
            done += 1
    '''),
    *row("register_agent-grant_read-until-full", until_failure=True, limits=(20 * MB, 50 * MB),
         facts={
             "agents held": 'k.agent_count() - 1 - done in (0, 1)',
             "grants held": 'k.try_read(grantee, small) == "Meet Alice Brown today"',
             "chain verifies": 'k.integrity_check()[0]',
         }, call='''
        while True:
            b = k.register_agent("b%d" % done)
            k.grant_read(agent, "ns:a", b)
            grantee = b
            done += 1
    '''),
    *row("kernel_export", limits=(1 * MB, 4 * MB), setup='''
for i in range(20000):
    k.memory_write(agent, "t%d" % i, "u", "p")
exported = {**json.loads(k.kernel_export(10**9)), "exported_at": 0}
''', facts={
        "export unchanged": '{**json.loads(k.kernel_export(10**9)), "exported_at": 0} == exported',
    }, call='''
        k.kernel_export(10**9)
    '''),
    *row("perceive_context", limits=(1 * MB, 4 * MB), setup='''
for i in range(20000):
    k.memory_write(agent, "t%d" % i, "u", "p")
count = k.packet_count()
''', facts={
        "nothing written": 'k.packet_count() == count',
        "chain verifies": 'k.integrity_check()[0]',
    }, call='''
        k.perceive_context("ns:a", limit=20000)
    '''),
    *row("Agent.run-large-input", provider=True, limits=(32 * MB, 96 * MB, 160 * MB),
         setup='''
big = "x" * (32 << 20)
runner = k.agent("r", "Answer briefly.")
''', facts={
        "chain verifies": 'k.integrity_check()[0]',
        "a later run answers": 'runner.run("hi", "u").ok',
    }, call='''
        runner.run(big, "u")
    '''),
    *row("Pipeline.run-large-input", provider=True, limits=(32 * MB, 96 * MB),
         setup='''
big = "x" * (32 << 20)
pipeline = k.pipeline("p").agent("one", "Answer briefly.").agent("two", "Summarize.")
''', facts={
        "chain verifies": 'k.integrity_check()[0]',
        "a later run answers": 'pipeline.run("hi", "u").ok',
    }, call='''
        pipeline.run(big, "u")
    '''),

    *row("load_grounding_json-large", limits=(100 * MB, 300 * MB, 500 * MB),
         setup=LARGE_TABLE, facts=TABLE_WHOLE, call='''
        k.load_grounding_json(table_text)
    '''),
    *row("load_grounding_table-large", limits=(100 * MB, 300 * MB), setup=LARGE_TABLE + '''
import atexit, os, shutil, tempfile
table_dir = tempfile.mkdtemp()
atexit.register(shutil.rmtree, table_dir)
table_path = os.path.join(table_dir, "table.json")
with open(table_path, "w") as out:
    out.write(table_text)
del table_text
''', facts=TABLE_WHOLE, call='''
        k.load_grounding_table(table_path)
    '''),
    *row("verify_claims-large-source", limits=(100 * MB, 160 * MB), setup='''
source = "Diabetes noted. " * (4 << 20)
claims = [{"item": "diabetes", "quote": "diabetes noted", "support": "explicit"}]
''', facts={
        "a later check answers":
            'k.verify_claims(claims, "diabetes noted", "c")["confirmed_count"] == 1',
    }, call='''
        k.verify_claims(claims, source, "c")
    '''),
    *row("perceive_observe-large-input", limits=(64 * MB, 160 * MB, 400 * MB), setup='''
content = "Alpha beta " * (3 << 20)
count = k.packet_count()
''', facts={
        "written whole or not at all": 'k.packet_count() - count in (0, 1)',
        "chain verifies": 'k.integrity_check()[0]',
        "a later observation answers":
            'k.perceive_observe(agent, "met Alice Brown", "u", "p")["entities"] == ["Alice Brown"]',
    }, call='''
        k.perceive_observe(agent, content, "u", "p")
    '''),
    *row("add_policy-until-full", until_failure=True, limits=(20 * MB, 50 * MB), setup='''
rules = [{"effect": "allow", "action_pattern": "a%d" % i} for i in range(1000)]
''', facts={
        "policies held": 'k.policy_count() == 1 + done',
        "the added policies decide": 'k.remove_policy("open") is None and'
                                     ' k.evaluate_policy("a999", "r")["reason"] == "allow by \'P\'"'
                                     + OPEN_AGAIN,
        "policies removed": 'all(k.remove_policy("p%d" % i) is None for i in range(done + 1))'
                            ' and k.policy_count() == 1',
    }, call='''
        while True:
            k.add_policy("p%d" % done, "P", rules)
            done += 1
    '''),
    *row("create_budget-until-full", until_failure=True, limits=(20 * MB, 50 * MB), facts={
        "the last budget held": 'k.check_budget("b%d" % (done - 1), "r") == 1.0',
        "the failed budget not held": 'k.check_budget("b%d" % done, "r") > 1e308',
        "budgets still consumed": 'k.consume_budget("b0", "r", 0.5)'
                                  ' and k.check_budget("b0", "r") == 0.5',
    }, call='''
        while True:
            k.create_budget("b%d" % done, "r", 1.0)
            done += 1
    '''),
    *row("issue_capability-until-full", until_failure=True, limits=(20 * MB, 50 * MB), facts={
        "tokens held": 'k.capability_count() == done',
        "the last token verifies": 'k.verify_capability(last["token_id"])',
        "its subject is authorized": 'k.authorize_tool("s%d" % (done - 1), "read", "r")["allowed"]',
    }, call='''
        while True:
            last = k.issue_capability("i", "s%d" % done, ["read"], ["*"])
            done += 1
    '''),
    *row("delegate_capability-until-full", until_failure=True, limits=(20 * MB, 50 * MB),
         setup='root = k.issue_capability("i", "s", ["read", "write"], ["*"])', facts={
        "tokens held": 'k.capability_count() == 1 + done',
        "revoking the root reaches every child":
            'k.revoke_capability(root["token_id"]) is None'
            ' and k.verify_capability(last["token_id"]) is False',
    }, call='''
        while True:
            last = k.delegate_capability(root["token_id"], "d%d" % done, ["write"])
            done += 1
    '''),
    *row("record_action-until-full", until_failure=True, limits=(20 * MB, 50 * MB), facts={
        "actions held": 'k.action_count() == done == len(k.list_actions())',
    }, call='''
        while True:
            k.record_action("i", "a%d" % done, "t", agent, "ok", ["e"], 0.5, ["r"])
            done += 1
    '''),
    *row("log_interaction-until-full", until_failure=True, limits=(20 * MB, 50 * MB), facts={
        "interactions held": 'k.interaction_count() == done == len(k.list_interactions(agent))',
    }, call='''
        while True:
            k.log_interaction(agent, "llm", "t%d" % done, "op", "ok", 5, 10, 0.5)
            done += 1
    '''),
    *row("set_compliance-large", limits=(20 * MB, 100 * MB), setup='''
regulations = ["r%d" % i for i in range(1 << 20)]
''', call='''
        k.set_compliance(regulations, "phi", 30, True)
    '''),
    # Both methods that decide, with a reason that names a 24 MB policy.
    *[case for method, decide in (("evaluate_policy", 'k.evaluate_policy("x.big", "r")'),
                                  ("authorize_tool", 'k.authorize_tool(agent, "x.big", "r")'))
      for case in row(method + "-large-reason", limits=(16 * MB, 64 * MB), setup='''
k.remove_policy("open")
k.add_policy("wide", "W" * (24 << 20), [{"effect": "deny", "action_pattern": "*.big"}])
''', facts={
          "the policy still decides": decide + '["effect"] == "deny"'
                                      ' and k.remove_policy("wide") is None' + OPEN_AGAIN,
      }, call="\n" + " " * 8 + decide + "\n")],
]


# Three packets of 60, 80 and 100 MB in the namespace "ns:big", naming the
# same entities; and a namespace of packets that each name 128 entities, whose
# ingest adds 8,128 co-occurrence edges per packet.
BIG_PACKETS = '''
big_agent = k.register_agent("big")
for i, size in enumerate((60, 80, 100)):
    k.memory_write(big_agent, chr(97 + i) * (size << 20), "u", "p",
                   entities=["Big%d" % i, "Shared"])
'''
MANY_NAMES = '''
many_agent = k.register_agent("many")
for i in range(300):
    k.memory_write(many_agent, "p%d" % i, "u", "p", entities=["p%dn%d" % (i, j) for j in range(128)])
'''
# The size of each graph, read without changing it.
GRAPH_SIZES = '''
entities_before = k.knowledge_entity_count()
engine_before = k.knowledge_ingest_full(agent, "ns:none")["total_entities"]
'''
GRAPH_UNCHANGED = {
    "graph unchanged": 'k.knowledge_entity_count() == entities_before',
    "engine graph unchanged":
        'k.knowledge_ingest_full(agent, "ns:none")["total_entities"] == engine_before',
    "chain verifies": 'k.integrity_check()[0]',
}

CASES += [
    *row("knowledge_ingest-large-packets", limits=(100 * MB, 300 * MB),
         setup=BIG_PACKETS + GRAPH_SIZES, facts={
             # All of it or none of it: Big0-2 and Shared are new.
             "graph before or after": '(k.knowledge_entity_count(), k.knowledge_neighbors("Shared")) in '
                                      '((entities_before, []), (entities_before + 4, ["Big0", "Big1", "Big2"]))',
             "chain verifies": 'k.integrity_check()[0]',
         }, call='''
        k.knowledge_ingest("ns:big")
    '''),
    *row("knowledge_ingest-many-edges", setup=MANY_NAMES + GRAPH_SIZES, facts={
        "graph before or after": 'k.knowledge_entity_count() in (entities_before, entities_before + 38400)',
        "edges match entities": '(k.knowledge_entity_count() == entities_before) == '
                                '(k.knowledge_neighbors("p0n0") == [])',
    }, call='''
        k.knowledge_ingest("ns:many")
    '''),
    *row("knowledge_ingest_full-large-packets", limits=(100 * MB, 300 * MB),
         setup=BIG_PACKETS + GRAPH_SIZES, facts={
             "engine graph before or after":
                 'k.knowledge_ingest_full(agent, "ns:none")["total_entities"] in (engine_before, engine_before + 4)',
             "graph unchanged": 'k.knowledge_entity_count() == entities_before',
         }, call='''
        k.knowledge_ingest_full(agent, "ns:big")
    '''),
    *row("knowledge_ingest_full-many-edges", setup=MANY_NAMES + GRAPH_SIZES, facts={
        "engine graph before or after":
            'k.knowledge_ingest_full(agent, "ns:none")["total_entities"] in (engine_before, engine_before + 38400)',
    }, call='''
        k.knowledge_ingest_full(agent, "ns:many")
    '''),
    *row("rag_retrieve-large-packets", limits=(100 * MB, 300 * MB),
         setup=BIG_PACKETS + 'k.knowledge_ingest("ns:big")\n' + GRAPH_SIZES, facts=GRAPH_UNCHANGED,
         call='''
        k.rag_retrieve(entities=["Shared"], token_budget=10**9)
    '''),
    *row("knowledge_retrieve-large-packets", limits=(100 * MB, 300 * MB),
         setup=BIG_PACKETS + 'k.knowledge_ingest_full(agent, "ns:big")\n' + GRAPH_SIZES,
         facts=GRAPH_UNCHANGED, call='''
        k.knowledge_retrieve(entities=["Shared"], token_budget=10**9)
    '''),
    *row("knowledge_query-large-graph", limits=(1 * MB, 4 * MB), setup='''
for i in range(100000):
    k.knowledge_add_entity("e%06d" % i, "thing", ["t"])
''' + GRAPH_SIZES, facts=GRAPH_UNCHANGED, call='''
        k.knowledge_query(keywords=["e", "t"], limit=10**6)
    '''),
    *row("knowledge_add_entity-until-full", until_failure=True, limits=(20 * MB, 50 * MB),
         setup=GRAPH_SIZES, facts={
             "entities held": 'k.knowledge_entity_count() == entities_before + done',
             "the last add held": 'k.knowledge_entity_ids()[-1] == "n%d" % (done - 1)',
         }, call='''
        while True:
            k.knowledge_add_entity("n%d" % done, "thing", ["t%d" % (done % 100)])
            done += 1
    '''),
    *row("knowledge_add_edge-until-full", until_failure=True, limits=(20 * MB, 50 * MB), facts={
        "edges held": 'len(k.knowledge_neighbors("hub")) == done',
    }, call='''
        while True:
            k.knowledge_add_edge("hub", "t%d" % done, "r", 1.0)
            done += 1
    '''),
    *row("knowledge_compile-until-full", until_failure=True, limits=(20 * MB, 50 * MB), facts={
        "compilations held": 'k.cognitive_report(agent, "ns:a")["compilations"] == done',
        "chain verifies": 'k.integrity_check()[0]',
    }, call='''
        while True:
            k.knowledge_compile(agent, "insight %d" % done, [], ["E%d" % done, "F%d" % done])
            done += 1
    '''),
    *row("cognitive_cycle-until-full", until_failure=True, limits=(20 * MB, 50 * MB),
         setup='text = "Meet Alice Brown about ref:000042 " + "x" * (1 << 20)', facts={
             "cycles counted": 'k.cognitive_cycle_count() == done',
             "phase of the last cycle": 'k.cognitive_phase() == ("complete" if done else "idle")',
             "chain verifies": 'k.integrity_check()[0]',
         }, call='''
        while True:
            k.cognitive_cycle(agent, text, "u", "p", steps=["look", "act"])
            done += 1
    '''),
    *row("logic_plan-and-reason-until-full", until_failure=True, limits=(20 * MB, 50 * MB), facts={
             "writes held": 'k.packet_count() - kernel_before[0] - 2 * done in (0, 1)',
             "chain verifies": 'k.integrity_check()[0]',
         }, call='''
        while True:
            k.logic_plan(agent, "goal %d" % done, ["one", "two"])
            k.logic_reason(agent, "q", "thought %d" % done)
            done += 1
    '''),
]

# A configuration that names the LLM and holds the other sections, loaded
# from text or from a file again and again, each result kept, until memory
# runs out: every load completes or raises MemoryError, never refuses the
# valid text as invalid YAML, and every Korvane it made is whole.
CONFIG = '''
import atexit, os, shutil, tempfile
config_text = ("korvane:\\n  provider: p\\n  model: m\\n  api_key: k\\n"
               "  endpoint: http://127.0.0.1:9/v1\\nrag: ~\\nagents: {}\\n")
config_dir = tempfile.mkdtemp()
atexit.register(shutil.rmtree, config_dir)
config_path = os.path.join(config_dir, "korvane.yaml")
with open(config_path, "w") as out:
    out.write(config_text)
expected = repr(Korvane.from_config_str(config_text))
loaded = []
'''

CASES += [
    case for method, load in (("from_config_str", "Korvane.from_config_str(config_text)"),
                              ("from_config", "Korvane.from_config(config_path)"))
    for case in row(method + "-until-full", until_failure=True, limits=(1 * MB, 4 * MB, 16 * MB),
                    setup=CONFIG, facts={
                        "every load whole": 'len(loaded) == done'
                                            ' and all(repr(c) == expected for c in loaded)',
                        "a later load answers": 'repr(%s) == expected' % load,
                    }, call='''
        while True:
            loaded.append(%s)
            done += 1
    ''' % load)
]


# 200,000 folders beside the one PREPARE made, and four folders with 20 MB
# descriptions: a listing copies every namespace and description, a count
# reads one number.
MANY_FOLDERS = """
for i in range(200000):
    k.create_agent_folder(agent, "f%d" % i, "")
folders_before = k.engine_stats()["folders"]
repr_before = repr(k)
"""
LARGE_DESCRIPTIONS = """
for i in range(4):
    k.create_tool_folder("t", "big%d" % i, chr(97 + i) * (20 << 20))
folders_before = k.engine_stats()["folders"]
repr_before = repr(k)
"""
FOLDERS_KEPT = {
    "folders kept": 'len(k.list_folders()) == k.engine_stats()["folders"] == folders_before',
    "repr unchanged": 'repr(k) == repr_before',
}
# A log of 50,000 writes, and what reading it must leave.
LONG_LOG = """
for i in range(50000):
    k.memory_write(agent, "t%d" % i, "u", "p")
audit_before = k.audit_count()
"""
LOG_KEPT = {
    "log unchanged": 'k.audit_count() == audit_before',
    "chain verifies": 'k.integrity_check()[0]',
}

CASES += [
    *row("repr-many-folders", limits=(1 * MB, 4 * MB), setup=MANY_FOLDERS, facts=FOLDERS_KEPT,
         call="""
        repr(k)
    """),
    *row("repr-large-descriptions", limits=(16 * MB, 64 * MB), setup=LARGE_DESCRIPTIONS,
         facts=FOLDERS_KEPT, call="""
        repr(k)
    """),
    *row("list_folders-many-folders", limits=(1 * MB, 16 * MB), setup=MANY_FOLDERS,
         facts=FOLDERS_KEPT, call="""
        k.list_folders()
    """),
    *row("list_folders-large-descriptions", limits=(16 * MB, 64 * MB, 128 * MB),
         setup=LARGE_DESCRIPTIONS, facts=FOLDERS_KEPT, call="""
        k.list_folders()
    """),
    *row("engine_stats-many-folders", limits=(1 * MB, 4 * MB), setup=MANY_FOLDERS,
         facts=FOLDERS_KEPT, call="""
        k.engine_stats()
    """),
    *row("folder_keys-large-folder", limits=(1 * MB, 4 * MB), setup="""
for i in range(200000):
    k.folder_put("ns:g", "key%07d" % i, "1")
""", facts={
        "keys kept": 'k.folder_keys("ns:g") == ["key%07d" % i for i in range(200000)]',
    }, call="""
        k.folder_keys("ns:g")
    """),
    *row("folder_get-large-value", limits=(16 * MB, 64 * MB), setup="""
k.folder_put("ns:f", "big", json.dumps("v" * (32 << 20)))
""", facts={
        "value kept": 'k.folder_get("ns:f", "big") == json.dumps("v" * (32 << 20))',
    }, call="""
        k.folder_get("ns:f", "big")
    """),
    *[case for method, owner in (("create_agent_folder", "agent"), ("create_tool_folder", '"t"'))
      for case in row(method + "-until-full", until_failure=True, limits=(20 * MB, 50 * MB),
                      setup='folders_before = k.engine_stats()["folders"]', facts={
          "folders held": 'len(k.list_folders()) == k.engine_stats()["folders"]'
                          ' == folders_before + done',
          "the last folder held, the failed one not":
              '[f["namespace"][-9:] for f in k.list_folders() if f["namespace"][-9:-7] == "/f"][-2:]'
              ' == ["/f%07d" % (done - 2), "/f%07d" % (done - 1)]',
      }, call="""
        while True:
            k.%s(%s, "f%%07d" %% done, "d")
            done += 1
    """ % (method, owner))],
    *row("create_agent_folder-large-description", limits=(32 * MB, 96 * MB, 160 * MB),
         setup="""
description = "d" * (64 << 20)
folders_before = k.engine_stats()["folders"]
""", facts={
        "made whole or not at all":
            '[f["description"] == description for f in k.list_folders() if f["namespace"].endswith("/big")]'
            ' == ([True] if outcome == "completed" else [])',
        "counted": 'k.engine_stats()["folders"] == folders_before + (outcome == "completed")',
    }, call="""
        k.create_agent_folder(agent, "big", description)
    """),
    *row("folder_delete-and-delete_folder", limits=(1 * MB,), setup="""
for i in range(1000):
    k.folder_put("ns:d", "key%d" % i, "1")
    k.create_agent_folder(agent, "gone%d" % i, "")
folders_before = k.engine_stats()["folders"]
""", facts={
        "keys deleted": 'k.folder_keys("ns:d") == []',
        "folders deleted": 'k.engine_stats()["folders"] == folders_before - 1000',
    }, call="""
        for i in range(1000):
            k.folder_delete("ns:d", "key%d" % i)
            k.delete_folder("agent:%s/gone%d" % (agent, i))
    """),
    *row("counts-and-phase", limits=(1 * MB,), setup=GRAPH_SIZES, facts={
        "graph unchanged": 'k.knowledge_entity_count() == entities_before',
        "no cycle": 'k.cognitive_cycle_count() == 0 and k.cognitive_phase() == "idle"',
    }, call="""
        for _ in range(1000):
            k.knowledge_entity_count(), k.cognitive_cycle_count(), k.cognitive_phase()
    """),
    *row("audit_tail-long-log", limits=(1 * MB, 4 * MB, 16 * MB), setup=LONG_LOG, facts=LOG_KEPT,
         call="""
        k.audit_tail(10**6)
    """),
    *row("audit_by_agent-long-log", limits=(1 * MB, 4 * MB, 16 * MB), setup=LONG_LOG,
         facts=LOG_KEPT, call="""
        k.audit_by_agent(agent, 10**6)
    """),
]


@pytest.mark.parametrize("case", CASES)
def test_running_out_of_memory_leaves_every_part_usable(limited_child, request, case):
    endpoint = "http://127.0.0.1:9"
    if case["provider"]:
        provider = request.getfixturevalue("fake_provider")
        provider.queue(body=json.dumps({"choices": [{"message": {"content": "ok"}}]}), times=0)
        endpoint = provider.base_url
    call = textwrap.indent(textwrap.dedent(case["call"]).strip("\n"), " " * 8)
    facts = "{%s}" % ", ".join("%r: part(lambda: %s)" % item for item in case["facts"].items())
    body = (PREPARE.replace("ENDPOINT", repr(endpoint)) + CANARY
            + BODY.replace("SETUP", case["setup"]).replace("EXTRA", str(case["extra"]))
                  .replace("CALL", call).replace("FACTS", facts))
    result = limited_child(body)
    if case["until_failure"]:
        assert result["outcome"] == "MemoryError" and result["done"] > 0, result
    assert result["canary"] == dict.fromkeys(result["canary"], True), result
    assert result["facts"] == dict.fromkeys(result["facts"], True), result


# Uses up the memory a child may map with a filler that mallocs until even 16
# bytes fail, keeping 128 blocks of 512 bytes aside first: `use_up(freed)`
# then frees `freed` of them, so that exactly that much is left to the call;
# `give_back()` frees everything. Blocks are kept in C arrays, and each step
# makes and drops one Python int at a time, which reuses the same small block.
FILLER = '''
import ctypes
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
libc.malloc.argtypes = [ctypes.c_size_t]
libc.free.argtypes = [ctypes.c_void_p]
filler = (ctypes.c_void_p * 4096)()
aside = (ctypes.c_void_p * 128)()
filled = [0]

def use_up(freed):
    for i in range(128):
        aside[i] = libc.malloc(512)
    size, n = 1 << 20, 0
    while size >= 16 and n < len(filler):
        block = libc.malloc(size)
        if block:
            filler[n] = block
            n += 1
        else:
            size //= 2
    filled[0] = n
    for i in range(freed):
        libc.free(aside[i])
        aside[i] = None

def give_back():
    for i in range(filled[0]):
        libc.free(filler[i])
    for i in range(128):
        libc.free(aside[i])
        aside[i] = None
    filled[0] = 0
'''

# For each amount from 0 to 64 KiB in 512-byte steps: memory used up, that
# much freed, the call repeated until it fails (at most 200 times), then
# everything given back. `done` counts the calls that completed.
SWEEP_BODY = '''
SETUP
completed_steps = 0
with address_space(16 << 20):
    for freed in range(129):
        try:
            use_up(freed)
            for _ in range(200):
CALL
                done += 1
            completed_steps += 1
        except MemoryError:
            pass
        finally:
            give_back()
gc.collect()
facts = FACTS
print(json.dumps({"done": done, "steps": completed_steps, "facts": facts, "canary": canary()}))
'''


def sweep_row(id, call, facts={}, setup=""):
    return pytest.param(dict(call=call, facts=facts, setup=setup), id=id)


SWEEPS = [
    sweep_row("repr", setup="text = repr(k)", facts={"repr unchanged": "repr(k) == text"},
              call="repr(k)"),
    sweep_row("list_folders", setup="""
for i in range(100):
    k.create_tool_folder("t", "f%d" % i, "d" * i)
listed = k.list_folders()
""", facts={"folders kept": "k.list_folders() == listed"}, call="k.list_folders()"),
    *[sweep_row(method, setup='folders_before = k.engine_stats()["folders"]', facts={
        "folders held": 'len(k.list_folders()) == k.engine_stats()["folders"]'
                        ' == folders_before + done',
    }, call='k.%s(%s, "f%%d" %% done, "d")' % (method, owner))
      for method, owner in (("create_agent_folder", "agent"), ("create_tool_folder", '"t"'))],
    sweep_row("memory_write", facts=WRITTEN, call='k.memory_write(agent, "t%d" % done, "u", "p")'),
    # A valid configuration is never refused: a RuntimeError ends the child.
    *[sweep_row(method, setup=CONFIG, facts={"a later load answers": "repr(%s) == expected" % load},
                call=load)
      for method, load in (("from_config_str", "Korvane.from_config_str(config_text)"),
                           ("from_config", "Korvane.from_config(config_path)"))],
]


@pytest.mark.parametrize("case", SWEEPS)
def test_calls_with_memory_used_up_fail_cleanly(limited_child, case):
    facts = "{%s}" % ", ".join("%r: part(lambda: %s)" % item for item in case["facts"].items())
    body = (PREPARE.replace("ENDPOINT", repr("http://127.0.0.1:9")) + CANARY + FILLER
            + SWEEP_BODY.replace("SETUP", case["setup"]).replace("CALL", " " * 16 + case["call"])
                        .replace("FACTS", facts))
    result = limited_child(body)
    assert result["canary"] == dict.fromkeys(result["canary"], True), result
    assert result["facts"] == dict.fromkeys(result["facts"], True), result


# Every allocation that a call makes, failed in turn until the call completes
# without reaching the failure, in one of two ways. "python-heap": each
# allocation of the Python heap, by CPython's own injection
# (`_testcapi.set_nomemory(n, n + 1)`: the n-th allocation from there on
# fails, once), the object a call makes and the str of an identifier it
# answers with among them. "every-allocation": each one of C++ and of the C
# library, the Python heap's larger blocks included, by the tests' failing
# allocator preloaded into the child (`failing_allocator`), with freed memory
# filled (`perturbed_environment`) so that a use of freed memory ends the
# child. At each step the call raises MemoryError or answers, never anything
# else (a PanicException ends the child). Where the row says so, a call that
# raised left the kernel as it was: its packets, agents, sessions and audit
# log. An answer made only after the kernel changed shows here as a
# MemoryError with the change made. A call that answers, the failure having
# struck where it could be done without or not at all, answers as a call
# with no failure does, in a child that makes it once: an answer of the same
# form (a CID, a session id, an outcome name; never a refusal such as
# "error" in place of a CID) and the same change to the kernel.
INJECTED_BODY = '''
import re
SETUP
def kernel():
    return (k.packet_count(), k.agent_count(), len(k.list_sessions()), k.audit_count())

def form(answer):
    # What an answer looks like whatever it names: a str with its lower-case
    # letters and digits read as "x", anything else by its type.
    if isinstance(answer, str):
        return re.sub("[0-9a-z]", "x", answer)
    return type(answer).__name__

failed, changed, answered = [], [], []
for n in range(10000):
    before = kernel()
    FAIL_AT_N
    try:
        answer = CALL
        raised = False
    except MemoryError:
        raised = True
    struck = bool(END_FAILURE)
    change = [after - was for after, was in zip(kernel(), before)]
    if raised:
        failed.append(n)
        if any(change):
            changed.append(n)
    else:
        answered.append({"step": n, "struck": struck, "form": form(answer), "change": change})
        if not struck:
            break
print(json.dumps({"steps": n + 1, "failed": failed, "changed": changed, "answered": answered}))
'''

# Per way of failing: what the child imports, the statement that fails the
# n-th allocation from there on, and the expression that ends the failure,
# true when it is known to have struck (CPython's injection does not tell:
# its answer ends the loop). "no-failure" makes the call once, as it answers
# with every allocation served.
INJECTIONS = {
    "python-heap": ("import _testcapi", "_testcapi.set_nomemory(n, n + 1)",
                    "_testcapi.remove_mem_hooks()"),
    "every-allocation": ("import ctypes\nallocator = ctypes.CDLL(None)",
                         "allocator.qel_fail_allocation_after(n)",
                         "allocator.qel_end_allocation_failure()"),
    "no-failure": ("", "pass", "False"),
    # As "every-allocation", with every allocation after the n-th failing
    # too, as when memory has run out and stays out. The allocator's controls
    # are looked up first, so that ending the failure allocates nothing.
    "every-allocation-from-then-on": ("import ctypes\nallocator = ctypes.CDLL(None)\n"
                                      "allocator.qel_fail_allocations_from\n"
                                      "allocator.qel_end_allocation_failure",
                                      "allocator.qel_fail_allocations_from(n)",
                                      "allocator.qel_end_allocation_failure()"),
}


def injected_row(id, call, setup="", kernel_kept=True, provider=False,
                 ways=("python-heap",)):
    return [pytest.param(dict(call=call, setup=setup, kernel_kept=kernel_kept, provider=provider,
                              way=way), id="%s-%s" % (id, way))
            for way in ways]


BOTH = ("python-heap", "every-allocation")

INJECTED = [
    *injected_row("Korvane.agent", 'k.agent("r", "Answer briefly.")'),
    *injected_row("Korvane.pipeline", 'k.pipeline("p")'),
    *injected_row("Korvane.custom", 'Korvane.custom("http://127.0.0.1:9/v1", "m", "t")'),
    # A run changes the kernel before it makes its result.
    *injected_row("Agent.run", 'runner.run("hi", "u")', kernel_kept=False, provider=True,
                  setup='runner = k.agent("r", "Answer briefly.")'),
    *injected_row("Pipeline.run", 'pipeline.run("hi", "u")', kernel_kept=False, provider=True,
                  setup='pipeline = k.pipeline("p").agent("one", "Answer briefly.")'),
    *injected_row("memory_write", 'k.memory_write(agent, "t", "u", "p")', ways=BOTH),
    *injected_row("write_packet", 'k.write_packet(agent, "t", "u", "p")', ways=BOTH),
    *injected_row("register_agent", 'k.register_agent("b")'),
    *injected_row("create_session", 'k.create_session(agent, "s")', ways=BOTH),
    *injected_row("grant_access", 'k.grant_access(agent, "ns:a", grantee)',
                  setup='grantee = k.register_agent("g")', ways=BOTH),
    # Loading a configuration: every allocation of the YAML library fails in
    # turn too, and none reads as a problem of the text (a RuntimeError ends
    # the child).
    *[row for method, load in (("from_config_str", "Korvane.from_config_str(config_text)"),
                               ("from_config", "Korvane.from_config(config_path)"))
      for row in injected_row("Korvane." + method, load, setup=CONFIG, ways=BOTH)],
]


def perturbed_environment(monkeypatch):
    """Has the C library fill every block it frees, of any size: with
    MALLOC_PERTURB_ alone, a block that goes to the per-thread cache (up to
    seven of each size to about 1 KiB) keeps what it held, so a use of a
    freed small object would read its old value; with the cache's count set
    to 0 (kept beside any tunables already set), each one is filled."""
    import os
    tunables = os.environ.get("GLIBC_TUNABLES")
    monkeypatch.setenv("MALLOC_PERTURB_", "85")
    monkeypatch.setenv("GLIBC_TUNABLES", (tunables + ":" if tunables else "")
                       + "glibc.malloc.tcache_count=0")


def injected_child(limited_child, monkeypatch, failing_allocator, way, body):
    """Runs `body` in a child that fails allocations the `way` given, with
    FAIL_AT_N and END_FAILURE in it replaced by that way's statement and
    expression."""
    imports, fail, end = INJECTIONS[way]
    if way.startswith("every-allocation"):
        monkeypatch.setenv("LD_PRELOAD", str(failing_allocator))
        perturbed_environment(monkeypatch)
    elif way == "python-heap":
        pytest.importorskip("_testcapi")
    return limited_child(imports + "\n" + body.replace("FAIL_AT_N", fail)
                         .replace("END_FAILURE", end))


@pytest.mark.parametrize("case", INJECTED)
def test_each_allocation_of_a_call_failing_in_turn(limited_child, request, monkeypatch, case):
    endpoint = "http://127.0.0.1:9"
    if case["provider"]:
        provider = request.getfixturevalue("fake_provider")
        provider.queue(body=json.dumps({"choices": [{"message": {"content": "ok"}}]}), times=0)
        endpoint = provider.base_url
    allocator = request.getfixturevalue("failing_allocator") if case["way"] != "python-heap" else None
    body = (PREPARE.replace("ENDPOINT", repr(endpoint))
            + INJECTED_BODY.replace("SETUP", case["setup"]).replace("CALL", case["call"]))
    [plain] = injected_child(limited_child, monkeypatch, None, "no-failure", body)["answered"]
    result = injected_child(limited_child, monkeypatch, allocator, case["way"], body)
    assert result["failed"], result
    assert result["steps"] == len(result["failed"]) + len(result["answered"]), result
    assert result["answered"][-1]["struck"] is False, result
    if case["kernel_kept"]:
        assert result["changed"] == [], result
    # Each answer, whether or not the failure struck, has the form of one
    # made with no failure and, where a call that raised left the kernel as
    # it was, changed the kernel as that one did (a run's failed steps keep
    # packets that a later run then finds stored).
    def seen(answer):
        return answer["form"], answer["change"] if case["kernel_kept"] else None
    assert [seen(a) for a in result["answered"]] == [seen(plain)] * len(result["answered"]), \
        (plain, result)


# What a process does once, with each of its allocations (the C library's
# among them) failed in turn, once and from then on: every other row makes
# an object before it fails anything, so never reaches it. Each step runs in
# a child forked from a process that imported the module and made nothing
# else, which costs a few milliseconds where a new interpreter would cost a
# hundred: `ATTEMPT` (after SETUP) answers or raises an error the row
# allows, never ends the process, and answers when tried again in the same
# process.
FRESH_STEPS_BODY = '''
import os
SETUP

def attempt():
    return ATTEMPT

def step(n):
    FAIL_AT_N
    try:
        outcome = attempt()
    except MemoryError:
        outcome = "MemoryError"
    except BaseException as error:
        outcome = type(error).__name__
    struck = bool(END_FAILURE)
    try:
        later = attempt()
    except BaseException as error:
        later = "%s: %s" % (type(error).__name__, error)
    return {"step": n, "outcome": outcome, "struck": struck, "later": later}

steps = []
for n in range(10000):
    read, write = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(read)
        os.write(write, json.dumps(step(n)).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read, "rb") as pipe:
        report = pipe.read()
    status = os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])
    if status != 0 or not report:
        steps.append({"step": n, "ended with": status})
        break
    steps.append(json.loads(report))
    if steps[-1]["outcome"] != "MemoryError" and not steps[-1]["struck"]:
        break
print(json.dumps(steps))
'''

FRESH_WAYS = ["every-allocation", "every-allocation-from-then-on"]


def fresh_steps(limited_child, request, monkeypatch, way, setup, attempt):
    body = FRESH_STEPS_BODY.replace("SETUP", setup).replace("ATTEMPT", attempt)
    steps = injected_child(limited_child, monkeypatch, request.getfixturevalue("failing_allocator"),
                           way, body)
    assert [s for s in steps if "ended with" in s] == [], steps
    assert steps[-1]["struck"] is False, steps
    return steps


# A process's first construction: libcurl's and OpenSSL's set-up, the fork
# handlers, what is made on first use. The construction raises MemoryError
# or makes the object, and a construction after it makes the object.
# `from_env` reads KORVANE_LLM_* variables that name 127.0.0.1 (nothing is
# sent). Each construction and the repr of the object it makes:
EMPTY = ("Korvane(llm='%s', packets=0, agents=0, audit=0, entities=0, cycles=0, policies=0,"
         " capabilities=0, folders=0)")
FIRST_CONSTRUCTIONS = {
    "Korvane": ('Korvane("openai", "m", "k", endpoint="http://127.0.0.1:9")', EMPTY % "custom:m"),
    "from_config_str": ("Korvane.from_config_str(config_text)", EMPTY % "custom:m"),
    "from_env": ("Korvane.from_env()", EMPTY % "openai:m"),
}


@pytest.mark.parametrize("way", FRESH_WAYS)
@pytest.mark.parametrize("construction", FIRST_CONSTRUCTIONS)
def test_each_allocation_of_a_processs_first_construction_failing_in_turn(
        limited_child, request, monkeypatch, construction, way):
    call, made = FIRST_CONSTRUCTIONS[construction]
    for name, value in (("PROVIDER", "openai"), ("MODEL", "m"), ("API_KEY", "k"),
                        ("ENDPOINT", "http://127.0.0.1:9/v1")):
        monkeypatch.setenv("KORVANE_LLM_" + name, value)
    steps = fresh_steps(limited_child, request, monkeypatch, way, setup=(
        'config_text = ("korvane:\\n  provider: p\\n  model: m\\n  api_key: k\\n"\n'
        '               "  endpoint: http://127.0.0.1:9/v1\\n")'), attempt="repr(%s)" % call)
    assert [s for s in steps if s["outcome"] not in ("MemoryError", made)] == [], steps
    assert [s for s in steps if s["later"] != made] == [], steps
    assert steps[-1]["outcome"] == made and "MemoryError" in [s["outcome"] for s in steps], steps


# Loading the module's library: what runs as it loads (the initialisers of
# its static objects) allocates nothing whose failure would end the process.
# A copy of the library is loaded, in a process that imported the module, so
# that the libraries it needs are there and only the copy's own loading and
# initialisers run; a failure reads as the loader's OSError (or ctypes' own
# MemoryError), and a later load succeeds.
@pytest.mark.parametrize("way", FRESH_WAYS)
def test_each_allocation_of_loading_the_module_failing_in_turn(limited_child, request,
                                                               monkeypatch, way):
    steps = fresh_steps(limited_child, request, monkeypatch, way, setup="""
import atexit, shutil, tempfile, qel_ffi
copy_dir = tempfile.mkdtemp()
atexit.register(shutil.rmtree, copy_dir)
copy = shutil.copy(qel_ffi.__file__, os.path.join(copy_dir, "copy.so"))
# The libraries the module needs, made global: a load that failed part way
# leaves them unfound by the next one otherwise (the C library's loader).
ctypes.CDLL(qel_ffi.__file__, mode=os.RTLD_NOLOAD | os.RTLD_GLOBAL)
""", attempt='ctypes.CDLL(copy) and "loaded"')
    allowed = ("MemoryError", "OSError", "loaded")
    assert [s for s in steps if s["outcome"] not in allowed] == [], steps
    assert [s for s in steps if s["later"] != "loaded"] == [], steps
    assert "OSError" in [s["outcome"] for s in steps], steps


# The audit log keeps its entries in blocks of 512: a fresh object's first
# entry makes the first block, and the entry after a full block the next.
# Each allocation of the register_agent that makes one is failed in turn, on
# a new object each time, with freed memory filled: a block destroyed twice
# or used once freed ends the child. The call raises MemoryError or answers,
# and the object is usable after either: an agent registers, and writes and
# reads back a packet, and the audit chain verifies.
@pytest.mark.parametrize("fill", [
    "",
    # Writes until the log holds a whole number of blocks.
    'a = k.register_agent("w")\n'
    'while k.audit_count() % 512:\n'
    '    k.memory_write(a, "w", "u", "p")',
], ids=["fresh-object", "full-block"])
def test_the_audit_logs_next_block_with_each_allocation_failing(limited_child, monkeypatch,
                                                                 failing_allocator, fill):
    body = '''
steps = []
for n in range(10000):
    k = Korvane("openai", "m", "k", endpoint="http://127.0.0.1:9")
FILL
    FAIL_AT_N
    try:
        k.register_agent("a")
        outcome = "answered"
    except MemoryError:
        outcome = "MemoryError"
    struck = END_FAILURE
    pid = k.register_agent("b")
    written = k.memory_write(pid, "later", "u", "p")
    steps.append([outcome, k.memory_recall(pid, written) == "later" and k.integrity_check()[0]])
    if not struck:
        break
print(json.dumps(steps))
'''.replace("FILL", textwrap.indent(fill, " " * 4))
    steps = injected_child(limited_child, monkeypatch, failing_allocator, "every-allocation", body)
    assert steps[-1] == ["answered", True] and ["MemoryError", True] in steps, steps
    assert all(usable is True for _, usable in steps), steps


RUNS = 50


# A thread made before memory runs out makes its first call into the module
# with memory used up but for `freed` blocks of 512 bytes: the call answers
# or raises MemoryError, and never ends the process. Each of the RUNS threads
# is new, so each call is its thread's first, which first makes the C++
# runtime's record of the thread's exceptions (a few dozen bytes; with no
# memory left even for that, the C library ends the process): 8 KiB leaves
# room for it. A count allocates nothing more; a recall of a short packet
# needs a few KiB, and one that fails raises its thread's first exception.
@pytest.mark.parametrize("call, freed, answer", [
    ("k.packet_count", 16, "1"),
    ("lambda: k.memory_recall(agent, small)", 16, "Meet Alice Brown today"),
], ids=["count", "recall"])
def test_a_new_threads_first_call_with_memory_used_up(limited_child, call, freed, answer):
    body = PREPARE.replace("ENDPOINT", repr("http://127.0.0.1:9")) + FILLER + '''
import threading
answers = []

def first_call(go):
    go.wait()
    try:
        use_up(FREED)
        try:
            answers.append(str((CALL)()))
        finally:
            give_back()
    except MemoryError:
        answers.append("MemoryError")

for run in range(RUNS):
    go = threading.Event()
    thread = threading.Thread(target=first_call, args=(go,))
    thread.start()
    with address_space(16 << 20):
        go.set()
        thread.join()
print(json.dumps({"answers": answers}))
'''.replace("RUNS", str(RUNS)).replace("FREED", str(freed)).replace("CALL", call)
    answers = limited_child(body)["answers"]
    assert len(answers) == RUNS and set(answers) <= {answer, "MemoryError"}, answers
    assert answer in answers, answers


WORKERS = 10


# A worker thread makes one call, which raises nothing, and then, with memory
# used up but for `freed` blocks of 512 bytes, repeats a call until it fails:
# its first C++ exception comes with nothing left to spare, and reads as
# MemoryError rather than ending the process. Each of the WORKERS threads is
# new; after them the object answers as it did.
@pytest.mark.parametrize("call, facts", [
    ('k.memory_write(agent, "t%d" % done, "u", "p")', WRITTEN),
    ('k.create_agent_folder(agent, "f%d" % done, "d")', {
        "folders held": 'len(k.list_folders()) == 1 + done',
    }),
    ('k.add_policy("p%d" % done, "P", [{"action_pattern": "*"}])', {
        "policies held, then removed": 'k.policy_count() == 1 + done'
                                       ' and all(k.remove_policy("p%d" % i) is None'
                                       ' for i in range(done))',
    }),
], ids=["memory_write", "create_agent_folder", "add_policy"])
@pytest.mark.parametrize("freed", [0, 8], ids=["nothing-freed", "4KiB-freed"])
def test_a_threads_first_exception_with_memory_used_up(limited_child, call, facts, freed):
    facts = "{%s}" % ", ".join("%r: part(lambda: %s)" % item for item in facts.items())
    body = PREPARE.replace("ENDPOINT", repr("http://127.0.0.1:9")) + CANARY + FILLER + '''
import threading
outcomes = []

def worker(go):
    global done
    k.packet_count()
    go.wait()
    try:
        use_up(FREED)
        try:
            for _ in range(200):
                CALL
                done += 1
            outcomes.append("completed")
        finally:
            give_back()
    except MemoryError:
        outcomes.append("MemoryError")

for run in range(WORKERS):
    go = threading.Event()
    thread = threading.Thread(target=worker, args=(go,))
    thread.start()
    with address_space(16 << 20):
        go.set()
        thread.join()
gc.collect()
facts = FACTS
print(json.dumps({"outcomes": outcomes, "facts": facts, "canary": canary()}))
'''.replace("WORKERS", str(WORKERS)).replace("FREED", str(freed)).replace("CALL", call) \
        .replace("FACTS", facts)
    result = limited_child(body)
    assert result["outcomes"] == ["MemoryError"] * WORKERS, result
    assert result["facts"] == dict.fromkeys(result["facts"], True), result
    assert result["canary"] == dict.fromkeys(result["canary"], True), result


# The importing thread's first C++ exception of the process, raised with
# memory used up but for 1 KiB: building an object fails for want of memory,
# and reads as MemoryError, in each of RUNS fresh processes.
def test_the_importing_threads_first_exception_with_memory_used_up(limited_child):
    body = FILLER + '''
outcome = "completed"
with address_space(16 << 20):
    try:
        use_up(2)
        try:
            Korvane("openai", "m", "k", endpoint="http://127.0.0.1:9")
        finally:
            give_back()
    except MemoryError:
        outcome = "MemoryError"
print(json.dumps(outcome))
'''
    outcomes = [limited_child(body) for _ in range(RUNS)]
    assert outcomes == ["MemoryError"] * RUNS
