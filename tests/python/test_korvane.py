"""Korvane construction, repr, the storage tree and method docstrings."""
import os
import secrets

import pytest

from qel_ffi import Korvane

LLM_VARIABLES = ["KORVANE_LLM_PROVIDER", "KORVANE_LLM_MODEL", "KORVANE_LLM_API_KEY",
                 "KORVANE_LLM_ENDPOINT"]
PROVIDER_KEY_VARIABLES = ["OPENAI_API_KEY", "ANTHROPIC_API_KEY", "DEEPSEEK_API_KEY",
                          "GOOGLE_API_KEY", "GROQ_API_KEY", "MISTRAL_API_KEY", "TOGETHER_API_KEY",
                          "FIREWORKS_API_KEY", "COHERE_API_KEY", "PERPLEXITY_API_KEY",
                          "XAI_API_KEY", "OLLAMA_HOST"]

EMPTY_COUNTS = ("packets=0, agents=0, audit=0, entities=0, cycles=0, policies=0, "
                "capabilities=0, folders=0")


def fresh_repr(llm):
    return f"Korvane(llm='{llm}', {EMPTY_COUNTS})"


@pytest.fixture
def clean_env(monkeypatch):
    for name in LLM_VARIABLES + PROVIDER_KEY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    return monkeypatch


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "Korvane.__new__() missing 3 required positional arguments: "
             "'provider', 'model', and 'api_key'"),
    (("p", "m"), {}, "Korvane.__new__() missing 1 required positional argument: 'api_key'"),
    (("p",), {}, "Korvane.__new__() missing 2 required positional arguments: 'model' and 'api_key'"),
    (("p", "m", "k", None, "x"), {},
     "Korvane.__new__() takes from 3 to 4 positional arguments but 5 were given"),
    (("p", "m", "k"), {"provider": "q"},
     "Korvane.__new__() got multiple values for argument 'provider'"),
    (("p", "m", "k"), {"foo": 1}, "Korvane.__new__() got an unexpected keyword argument 'foo'"),
    # Keywords in call order: the first offender is reported.
    (("p",), {"bar": 1, "provider": "q"}, "Korvane.__new__() got an unexpected keyword argument 'bar'"),
    ((1, "m", "k"), {}, "argument 'provider': 'int' object cannot be converted to 'PyString'"),
    ((1, 2, "k"), {}, "argument 'provider': 'int' object cannot be converted to 'PyString'"),
    (("p", "m", b"k"), {}, "argument 'api_key': 'bytes' object cannot be converted to 'PyString'"),
    (("p", "m", None), {}, "argument 'api_key': 'NoneType' object cannot be converted to 'PyString'"),
    ((1, "m", "k", "http://e"), {}, "argument 'provider': 'int' object cannot be converted to 'PyString'"),
    (("p", "m", "k"), {"endpoint": 5}, "argument 'endpoint': 'int' object cannot be converted to 'PyString'"),
])
def test_constructor_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        Korvane(*args, **kwargs)
    assert str(info.value) == message


def test_constructor_encoding_errors_name_the_argument():
    key = "AIza\ud800SECRET"
    with pytest.raises(UnicodeEncodeError) as info:
        Korvane("p", "m", key)
    # The key may be a secret: the error holds only the character.
    assert str(info.value) == ("'utf-8' codec can't encode character '\\ud800' in position 0: "
                               "argument 'api_key': surrogates not allowed at position 4")
    assert info.value.object == "\ud800"


@pytest.mark.parametrize("make, llm", [
    (lambda: Korvane("p", "m", "k"), "p:m"),
    (lambda: Korvane("p", "m", "k", None), "p:m"),
    (lambda: Korvane(api_key="k", model="m", provider="p", endpoint=None), "p:m"),
    (lambda: Korvane("p", "m", "k", "http://localhost:9/v1"), "custom:m"),
    (lambda: Korvane("anthropic", "m", "k", endpoint=""), "custom:m"),
    (lambda: Korvane.custom("http://localhost:9/v1", "m", "k"), "custom:m"),
    (lambda: Korvane.custom(token="t", model="m2", endpoint="e"), "custom:m2"),
    (lambda: Korvane("p", "m", "k").custom("e", "m3", "t"), "custom:m3"),
])
def test_repr_shows_provider_and_model(clean_env, make, llm):
    assert repr(make()) == fresh_repr(llm)


def test_repr_never_shows_key_or_endpoint():
    text = repr(Korvane("p", "m", "sk-very-secret", "https://user:pw@host/v1"))
    assert "secret" not in text and "host" not in text and "pw" not in text


@pytest.mark.parametrize("env, llm", [
    ({}, "openai:gpt-4o"),
    ({"KORVANE_LLM_PROVIDER": "anthropic", "KORVANE_LLM_MODEL": "claude"}, "anthropic:claude"),
    ({"KORVANE_LLM_PROVIDER": "", "KORVANE_LLM_MODEL": ""}, ":"),
    ({b"KORVANE_LLM_MODEL": "modèle".encode()}, "openai:modèle"),
    # The provider key variables are not read once the KORVANE_ ones set the LLM.
    ({"ANTHROPIC_API_KEY": "sk-a"}, "openai:gpt-4o"),
])
def test_from_env(clean_env, env, llm):
    for name, value in env.items():
        if isinstance(name, bytes):
            clean_env.setitem(os.environb, name, value)
        else:
            clean_env.setenv(name, value)
    assert repr(Korvane.from_env()) == fresh_repr(llm)


@pytest.fixture
def secret():
    """A secret made at run time: no source line a traceback shows holds it."""
    return "sk-live-" + secrets.token_hex(12)


# A variable that is set but not valid UTF-8 is never taken for unset: with
# the endpoint unread, the key meant for a private gateway would go to the
# public default. The constructor raises naming the variable, never showing
# a value; nothing is run.
@pytest.mark.parametrize("name", LLM_VARIABLES)
@pytest.mark.parametrize("make", [
    Korvane.from_env,
    lambda: Korvane.from_config_str("korvane:\n  storage: memory\n"),
])
def test_from_env_refuses_a_variable_that_is_not_utf8(clean_env, secret, name, make):
    clean_env.setenv("KORVANE_LLM_API_KEY", secret)
    clean_env.setenv("KORVANE_LLM_ENDPOINT", "http://127.0.0.1:9/v1")
    clean_env.setitem(os.environb, name.encode(), secret.encode() + b"\xff")
    with pytest.raises(RuntimeError) as caught:
        make()
    assert type(caught.value) is RuntimeError
    assert caught.value.args == (f"{name} is set but not valid UTF-8.\n  Fix: export {name}"
                                 "=<your-value> as UTF-8 text, or unset it",)
    for text in [str(caught.value), repr(caught.value), *map(str, caught.value.args)]:
        assert secret not in text


def test_from_env_rejects_arguments():
    with pytest.raises(TypeError):
        Korvane.from_env(1)


def test_static_constructors_work_on_instances_too():
    k = Korvane("p", "m", "k")
    assert repr(k.custom("e", "m", "t")) == fresh_repr("custom:m")
    assert type(k.from_env()) is Korvane


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "Korvane.custom() missing 3 required positional arguments: "
             "'endpoint', 'model', and 'token'"),
    (("e", "m", "t", "x"), {}, "Korvane.custom() takes 3 positional arguments but 4 were given"),
    (("e", "m"), {"token": 1}, "argument 'token': 'int' object cannot be converted to 'PyString'"),
    (("e", "m", "t"), {"api_key": "k"}, "Korvane.custom() got an unexpected keyword argument 'api_key'"),
])
def test_custom_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        Korvane.custom(*args, **kwargs)
    assert str(info.value) == message


def test_objects_do_not_share_state():
    a, b = Korvane("p", "m", "k"), Korvane("p", "m", "k")
    assert repr(a) == repr(b) == fresh_repr("p:m")


TREE = "\n".join([
    "/cell:cell_local/",
    "├── /agents/behavior  [persist | cluster | forever]",
    "├── /agents/breakers  [persist | local | forever]",
    "├── /agents/secrets  [persist | NEVER | ttl | encrypted]",
    "├── /agents/thresholds  [persist | cluster | window]",
    "├── /audit  [append | cluster | forever]",
    "├── /config/policies  [persist | cluster | forever]",
    "├── /config/tools  [persist | cluster | forever]",
    "├── /config/watchdog  [persist | cluster | window]",
    "├── /discovery/index  [persist | cluster | forever]",
    "├── /discovery/knowledge  [persist | cluster | quota]",
    "├── /economy/escrow  [persist | quorum | forever]",
    "├── /economy/negotiations  [persist | cluster | ttl]",
    "├── /economy/reputation  [persist | cluster | forever]",
    "├── /kernel  [persist | cluster | forever]",
    "├── /pipelines  [persist | local | ttl]",
    "├── /routing/messages  [persist | cluster | window]",
    "├── /routing/sessions  [volatile | local | ttl]",
    "├── /snapshots  [persist | on-demand | quota]",
])


def test_storage_tree(capfd):
    k = Korvane("p", "m", "k")
    tree = k.storage_tree()
    assert tree == TREE
    assert len(tree.split("\n")) == 19 and not tree.endswith("\n")
    assert Korvane.custom("e", "m", "t").storage_tree() == tree == k.storage_tree()
    assert capfd.readouterr() == ("", "")
    with pytest.raises(TypeError):
        k.storage_tree(1)


# Every method that exists: (name, __text_signature__, __doc__).
METHODS = [
    ("from_env", "()", None),
    ("custom", "(endpoint, model, token)", None),
    ("from_config", "(path)",
     "Load a Korvane from a korvane.yaml file path.\n"
     "Supports ${ENV_VAR} interpolation in all string values.\n\n"
     "```python\nc = Korvane.from_config(\"korvane.yaml\")\n```"),
    ("from_config_str", "(yaml)",
     "Load a Korvane from a YAML string.\nUseful for testing or in-memory configs.\n\n"
     "```python\n"
     "yaml = \"korvane:\\n  provider: openai\\n  model: gpt-4o\\n  api_key: sk-...\"\n"
     "c = Korvane.from_config_str(yaml)\n```"),
    ("storage_tree", "($self)", "Print the storage zone layout as a tree string."),
    # Kernel queries, memory and session methods, kernel administration.
    ('packet_count', '($self)',
     'Total packets in the kernel across all namespaces.'),
    ('namespace_packet_count', '($self, namespace)',
     'Packets in a specific namespace.'),
    ('audit_count', '($self)',
     'Total audit log entries.'),
    ('agent_count', '($self)',
     'Number of registered agents.'),
    ('denied_count', '($self)',
     'Count denied operations in audit log.'),
    ('try_read', '($self, agent_pid, packet_cid_str)',
     "Try to read a packet by CID from a specific agent's perspective.\n"
     'Returns "denied" if namespace isolation blocks it, or the packet text.'),
    ('grant_access', '($self, owner_pid, namespace, grantee_pid)',
     "Grant read access from one agent's namespace to another agent."),
    ('integrity_check', '($self)',
     'Run kernel integrity check. Returns (ok, error_count).'),
    ('write_packet', '($self, agent_pid, content, user, pipe)',
     'Write a raw packet to a namespace (for stress testing).\nReturns the CID string.'),
    ('register_agent', '($self, name)',
     'Register an agent directly and return its PID.'),
    ('trust_breakdown', '($self)',
     'Get trust score breakdown as dict.'),
    ('create_session', '($self, agent_pid, label=None)',
     'Create a session for an agent. Returns session_id.'),
    ('close_session', '($self, agent_pid, session_id)',
     'Close a session.'),
    ('memory_write', '($self, agent_pid, content, user, pipeline, packet_type="input", '
                     'session_id=None, entities=None, tags=None)',
     'Write a memory packet with entities and tags. Returns CID string.'),
    ('memory_recall', '($self, agent_pid, cid_str)',
     'Recall a packet by CID string. Returns text content.'),
    ('search_namespace', '($self, namespace, limit=50)',
     'Search packets in a namespace. Returns list of dicts.'),
    ('search_session', '($self, session_id, limit=50)',
     'Search packets in a session. Returns list of dicts.'),
    ('memory_promote', '($self, agent_pid, cid_str)',
     'Promote a packet to higher tier (e.g. Warm \u2192 Hot).'),
    ('memory_demote', '($self, agent_pid, cid_str)',
     'Demote a packet to lower tier (e.g. Hot \u2192 Cold).'),
    ('memory_seal', '($self, agent_pid, cid_str)',
     'Seal a packet (make immutable).'),
    ('grant_read', '($self, owner_pid, namespace, grantee_pid)',
     'Grant read access on a namespace to another agent.'),
    ('revoke_access', '($self, owner_pid, namespace, grantee_pid)',
     'Revoke access on a namespace from another agent.'),
    ('kernel_stats', '($self)',
     'Kernel statistics: packets, agents, sessions, audit entries, namespaces.'),
    ('list_namespaces', '($self)',
     'List all namespaces with packet counts and owning agents.'),
    ('namespace_info', '($self, namespace)',
     'Get info about a specific namespace.'),
    ('list_sessions', '($self)',
     'List all sessions with metadata.'),
    ('list_agents', '($self)',
     'List all registered agents with full metadata.'),
    ('agent_detail', '($self, pid)',
     'Get detailed info about a specific agent.'),
    ('suspend_agent', '($self, agent_pid)',
     'Suspend an agent by PID.'),
    ('resume_agent', '($self, agent_pid)',
     'Resume a suspended agent.'),
    ('terminate_agent', '($self, agent_pid, reason="terminated by user")',
     'Terminate an agent.'),
    ('audit_tail', '($self, limit=50)',
     'Get the last N audit log entries.'),
    ('audit_by_agent', '($self, agent_pid, limit=50)',
     'Get audit entries for a specific agent.'),
    ('kernel_health', '($self)',
     'Kernel health report: memory pressure, warnings, diagnostics.'),
    ('kernel_export', '($self, audit_tail_limit=100)',
     'Export full kernel state as JSON string.'),
    # Governance.
    ('add_policy', '($self, id, name, rules)',
     'Add a policy with rules. Each rule is a dict with keys:\n'
     'effect ("allow"/"deny"/"require_approval"), action_pattern, resource_pattern (optional),\n'
     'roles (list, optional), priority (int).'),
    ('remove_policy', '($self, id)', None),
    ('policy_count', '($self)', None),
    ('add_hipaa_policy', '($self)', None),
    ('add_financial_policy', '($self)', None),
    ('evaluate_policy', '($self, action, resource, role=None)',
     'Evaluate policy for an action. Returns dict with allowed, effect, reason, matched_rule, '
     'requires_approval.'),
    ('authorize_tool', '($self, agent_pid, action, resource, role=None)',
     'Authorize a tool call \u2014 checks budgets + capabilities + policies.'),
    ('create_budget', '($self, agent_pid, resource, limit)', None),
    ('consume_budget', '($self, agent_pid, resource, amount)', None),
    ('check_budget', '($self, agent_pid, resource)', None),
    ('issue_capability', '($self, issuer, subject, actions, resources, ttl_hours=24)', None),
    ('delegate_capability', '($self, parent_token_id, new_subject, remove_actions=...)', None),
    ('revoke_capability', '($self, token_id)', None),
    ('verify_capability', '($self, token_id)', None),
    ('capability_count', '($self)', None),
    ('record_action', '($self, intent, action, target, agent_pid, outcome, evidence=..., '
                      'confidence=None, regulations=...)', None),
    ('list_actions', '($self, agent_pid=None)', None),
    ('action_count', '($self)', None),
    ('log_interaction', '($self, agent_pid, itype, target, operation, status, duration_ms, '
                        'tokens=None, cost_usd=None)', None),
    ('list_interactions', '($self, agent_pid=None)', None),
    ('interaction_count', '($self)', None),
    ('set_compliance', '($self, regulations, data_classification=None, retention_days=365, '
                       'requires_human_review=False)', None),
    # Folders and the engine store.
    ('create_agent_folder', '($self, agent_pid, folder_name, description)',
     'Create a storage folder for an agent. Like `mkdir /agent:{pid}/{name}`.'),
    ('create_tool_folder', '($self, tool_name, folder_name, description)',
     'Create a storage folder for a tool. Like `mkdir /tool:{name}/{folder}`.'),
    ('folder_put', '($self, namespace, key, value)',
     'Write a key-value pair to a folder. Auto-creates folder if needed.'),
    ('folder_get', '($self, namespace, key)',
     'Read a value from a folder by key. Returns JSON string or None.'),
    ('folder_delete', '($self, namespace, key)',
     'Delete a key from a folder.'),
    ('folder_keys', '($self, namespace, prefix=None)',
     'List all keys in a folder. Optional prefix filter.'),
    ('delete_folder', '($self, namespace)',
     'Delete an entire folder and all its data.'),
    ('list_folders', '($self)',
     'List all folders. Returns list of dicts with namespace, owner, description, entry_count.'),
    ('engine_stats', '($self)',
     'Engine store statistics: folder count, tool count, policy count.'),
    # The run-side objects.
    ("agent", "($self, name, instructions)", None),
    ("pipeline", "($self, name)", None),
    # Knowledge graphs and retrieval.
    ('knowledge_ingest', '($self, namespace)',
     'Ingest all packets from a namespace into the knowledge graph.'),
    ('knowledge_add_entity', '($self, entity_id, entity_type=None, tags=None)',
     'Add an entity to the knowledge graph.'),
    ('knowledge_add_edge', '($self, from, to, relation, weight)',
     'Add a relationship edge to the knowledge graph.'),
    ('knowledge_query', '($self, entities=None, keywords=None, limit=20)',
     'Query the knowledge graph. Returns list of {id, score, channels}.'),
    ('knowledge_entity_count', '($self)', 'Get entity count in knowledge graph.'),
    ('knowledge_entity_ids', '($self)', 'Get all entity IDs in knowledge graph.'),
    ('knowledge_neighbors', '($self, entity_id)',
     'Get neighbors of an entity in the knowledge graph.'),
    ('rag_retrieve', '($self, entities=None, keywords=None, token_budget=4096, max_facts=20)',
     'Retrieve grounded context from kernel memory for LLM prompt injection.\n'
     'Returns dict with: facts (list), tokens_used, source_cids, prompt_context (str).'),
    ('knowledge_ingest_full', '($self, agent_pid, namespace)',
     "Ingest namespace into the binding engine's knowledge graph.\n"
     'Returns dict with: entities_upserted, total_entities, contradiction_detected, '
     'interference_score.'),
    ('knowledge_retrieve',
     '($self, entities=None, keywords=None, token_budget=4096, max_facts=20)',
     'Retrieve knowledge using RAG pipeline.'),
    ('knowledge_compile',
     '($self, agent_pid, insight, source_cids, entities, confidence=0.9, reasoning_steps=1)',
     'Compile knowledge \u2014 cache expensive reasoning for reuse.'),
    ('knowledge_contradictions', '($self, agent_pid, namespace)',
     'Check for contradictions in the knowledge graph.'),
    # Grounding, claims and judgment.
    ('load_grounding_table', '($self, path)', 'Load a grounding table from a JSON file.'),
    ('load_grounding_json', '($self, json_str)', 'Load a grounding table from a JSON string.'),
    ('lookup_code', '($self, category, term)',
     'Lookup a code from the grounding table. Returns {code, desc, system} or None.'),
    ('verify_claims', '($self, claims_dicts, source_text, source_cid)',
     'Verify a list of claims against source text.\n\n'
     'Each claim is a dict: {item, category, quote, support, code?, code_desc?}\n'
     'source_text: the original text to verify against\n'
     'source_cid: the CID of the source packet\n\n'
     'Returns a dict with: confirmed (list), rejected (list), needs_review (list),\n'
     'validity_ratio (float), warnings (list of strings)'),
    ('judgment', '($self, profile="default")',
     'Compute advanced 8-dimension judgment score.\n'
     'Returns dict with: score, grade, explanation, dimensions (dict), warnings.'),
    ('judgment_with_claims', '($self, claims_dicts, source_text, source_cid, profile="default")',
     'Compute judgment with claim verification results.\n'
     'claims_dicts: list of {item, category, quote, support, code?, code_desc?}\n'
     'source_text: original text to verify against\n'
     'source_cid: CID of source packet'),
    # Perception, logic and the cognitive cycle.
    ('perceive_observe',
     '($self, agent_pid, content, user, pipeline, session_id=None, extract_claims=False)',
     'Observe raw input: write to kernel, extract entities, verify claims, score quality.\n'
     'Returns dict with: cid, entities, quality_score, quality_grade, warnings, timestamp.'),
    ('perceive_context', '($self, namespace, session_id=None, limit=20)',
     'Perceive current context: retrieve relevant memories + judge kernel state.\n'
     'Returns dict with: memories (list), total_found, judgment (dict), namespace.'),
    ('logic_plan', '($self, agent_pid, goal, steps)',
     'Create a plan with steps. Returns dict with: goal, plan_cid, steps (count), progress.'),
    ('logic_reason',
     '($self, agent_pid, query, thought, action=None, result=None, evidence_cids=None)',
     'Record a reasoning step. Returns the CID of the step.'),
    ('logic_reflect', '($self, agent_pid)',
     'Reflect on reasoning quality. Returns dict with: quality_score, grade, weaknesses, '
     'suggestions.'),
    ('cognitive_cycle',
     '($self, agent_pid, input, user, pipeline, session_id=None, goal="process input", '
     'steps=None)',
     'Run one full cognitive cycle: perceive \u2192 retrieve \u2192 reason \u2192 reflect '
     '\u2192 act.\n'
     'Returns dict with: cycle_number, observation_cid, facts_retrieved, reasoning_steps,\n'
     'quality_score, contradiction_detected, decision_cid, warnings.'),
    ('cognitive_report', '($self, agent_pid, namespace)',
     'Get cognitive report for the binding engine.'),
    ('cognitive_phase', '($self)', "Get the binding engine's cognitive phase."),
    ('cognitive_cycle_count', '($self)', "Get the binding engine's cycle count."),
]


@pytest.mark.parametrize("name, signature, doc", METHODS)
def test_method_signatures_and_docs(name, signature, doc):
    method = getattr(Korvane, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


def test_class_signature_and_doc():
    assert Korvane.__text_signature__ == "(provider, model, api_key, endpoint=None)"
    assert Korvane.__doc__ == ""
    public = sorted(n for n in vars(Korvane) if not n.startswith("_"))
    assert public == sorted(name for name, _, _ in METHODS)
