"""Quickstart: an in-memory agent kernel driven from Python.

Runs offline: no LLM call is made. The Korvane object keeps its kernel and
engine state in memory for as long as it lives.
"""
from qel_ffi import Korvane

kv = Korvane("openai", "gpt-4o", "sk-example")

# Agents get process-like ids and a namespace of their own.
writer = kv.register_agent("researcher")
reader = kv.register_agent("summarizer")
print("agents:", writer, reader)

# Packets are content-addressed: the id is a CID over their CBOR encoding.
session = kv.create_session(writer, "demo")
cid = kv.memory_write(writer, "The sky is blue.", "user-1", "pipeline-1",
                      session_id=session, tags=["fact"])
print("wrote", cid, "in", session)
print("recall:", kv.memory_recall(writer, cid))

# Reading another agent's namespace needs a grant; refusals are audited.
print("before grant:", kv.try_read(reader, cid))
detail = kv.agent_detail(writer)  # None for an unknown pid
assert detail is not None
namespace = detail["namespace"]
kv.grant_read(writer, namespace, reader)
print("after grant: ", kv.try_read(reader, cid)[:60])

# Entities named by packets become a knowledge graph with a fused query.
kv.memory_write(writer, "Alice met Bob in Paris.", "user-1", "pipeline-1",
                entities=["Alice", "Bob", "Paris"])
kv.knowledge_ingest(namespace)
print("entities:", kv.knowledge_entity_ids())
for hit in kv.knowledge_query(entities=["Alice"], keywords=["par"], limit=3):
    print(f"  {hit['id']:<6} {hit['score']:.4f} {hit['channels']}")

# Policies decide what an agent may do: the first matching rule wins.
kv.add_policy("ops", "Operations", [{"effect": "deny", "action_pattern": "db.drop*"},
                                     {"effect": "allow", "action_pattern": "db.*"}])
print("db.read:", kv.evaluate_policy("db.read", "orders")["effect"],
      "| db.drop_table:", kv.evaluate_policy("db.drop_table", "orders")["effect"])

# Folders keep JSON values per agent or tool.
kv.create_agent_folder(writer, "notes", "scratch space")
kv.folder_put(f"agent:{writer}/notes", "config", '{"b": 1, "a": [1, 2.5]}')
print("folder value:", kv.folder_get(f"agent:{writer}/notes", "config"))

# Every kernel operation leaves a hash-chained audit entry.
for entry in kv.audit_tail(4):
    print(f"  {entry['operation']:<14} {entry['outcome']:<8} {entry['agent_pid']}")
print("integrity (ok, findings):", kv.integrity_check())
print("stats:", kv.kernel_stats())
print(repr(kv))
