"""Governance methods: policies, authorization, budgets, capabilities, records."""
import re
import time

import pytest


UUID4 = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
MAX_DOUBLE = 1.7976931348623157e308
DEFAULT = {"allowed": True, "effect": "allow", "reason": "default", "matched_rule": None,
           "requires_approval": False}
CAPABILITY_KEYS = {"token_id", "issuer", "subject", "actions", "resources", "expires_at"}


def decision(effect, policy, rule):
    return {"allowed": effect == "allow", "effect": effect, "reason": f"{effect} by '{policy}'",
            "matched_rule": rule, "requires_approval": effect == "require_approval"}


def now_ms():
    return time.time_ns() // 1_000_000


def test_empty_engine_allows_everything(k):
    assert k.evaluate_policy("anything", "anywhere") == DEFAULT
    assert k.authorize_tool("pid:000001", "x", "y", role="r") == DEFAULT
    assert [k.policy_count(), k.capability_count(), k.action_count(),
            k.interaction_count()] == [0, 0, 0, 0]


def test_rule_defaults(k):
    assert k.add_policy("ops", "Ops", [{"action_pattern": "db.*"}]) is None
    assert k.evaluate_policy("db.read", "any") == decision("allow", "Ops", "db.*")
    assert k.evaluate_policy("db.read", "any", "admin") == decision("allow", "Ops", "db.*")
    # None is the same as a missing key; a rule without an action pattern
    # matches only the empty action.
    k.add_policy("none", "None", [{"effect": None, "action_pattern": None,
                                   "resource_pattern": None, "roles": None, "priority": None,
                                   "unknown": object()}])
    assert k.evaluate_policy("", "r") == decision("allow", "None", "")
    assert k.evaluate_policy("x", "r") == DEFAULT


def test_rule_fields_are_read(k):
    k.add_policy("p", "P", [
        {"effect": "allow", "action_pattern": "*", "priority": -2**31},
        {"effect": "deny", "action_pattern": "a.*", "resource_pattern": "r:*",
         "roles": ("admin", "ops"), "priority": 2**31 - 1},
        {"effect": "require_approval", "action_pattern": "a.*", "roles": ["dev"], "priority": 7},
    ])
    assert k.evaluate_policy("a.x", "r:1", "ops") == decision("deny", "P", "a.*")
    assert k.evaluate_policy("a.x", "s:1", "ops") == decision("allow", "P", "*")
    assert k.evaluate_policy("a.x", "r:1", "dev") == decision("require_approval", "P", "a.*")
    assert k.evaluate_policy("a.x", "r:1") == decision("allow", "P", "*")


@pytest.mark.parametrize("rules, message", [
    ([{"effect": "Deny"}],
     "rules[0]['effect'] = 'Deny': not 'allow', 'deny' or 'require_approval'"),
    ([{}, {"effect": 1}], "rules[1]['effect'] = 1: not 'allow', 'deny' or 'require_approval'"),
    ([{"roles": "doctor"}], "rules[0]['roles'] = 'doctor': not a sequence of str"),
    ([{"roles": {"doctor"}}], "rules[0]['roles'] = {'doctor'}: not a sequence of str"),
    ([{"roles": ["doctor", 1]}], "rules[0]['roles'] = ['doctor', 1]: not a sequence of str"),
    ([{"priority": "5"}], "rules[0]['priority'] = '5': not an int in the signed 32-bit range"),
    ([{"priority": 2**31}],
     "rules[0]['priority'] = 2147483648: not an int in the signed 32-bit range"),
    ([{"priority": -2**31 - 1}],
     "rules[0]['priority'] = -2147483649: not an int in the signed 32-bit range"),
    ([{"priority": 5.0}], "rules[0]['priority'] = 5.0: not an int in the signed 32-bit range"),
    ([{"action_pattern": b"db.*"}], "rules[0]['action_pattern'] = b'db.*': not a str"),
    ([{"resource_pattern": ["r:*"]}], "rules[0]['resource_pattern'] = ['r:*']: not a str"),
    ([{"effect": "x" * 100}],
     "rules[0]['effect'] = '" + "x" * 59 + "...: not 'allow', 'deny' or 'require_approval'"),
    ([1], "'int' object cannot be converted to 'PyDict'"),
    ([{1: "deny"}], "'int' object cannot be converted to 'PyString'"),
    ("rules", "Can't extract `str` to `Vec`"),
    (None, "'NoneType' object cannot be converted to 'Sequence'"),
])
def test_unreadable_rules_are_refused(k, rules, message):
    with pytest.raises(TypeError) as info:
        k.add_policy("p", "P", rules)
    assert str(info.value) == "argument 'rules': " + message
    assert k.policy_count() == 0


class Repr:
    """A value whose repr is the text it carries, or raises the error it
    carries the first time (a failing test's report shows it after)."""

    def __init__(self, text="Repr()", error=None):
        self.text, self.error = text, error

    def __repr__(self):
        error, self.error = self.error, None
        if error is not None:
            raise error
        return self.text


class KeyLike(str):
    """A str key that the dict compares with "effect", as it has its hash:
    the comparison raises the error it carries, once."""

    def __hash__(self):
        return hash("effect")

    def __eq__(self, other):
        error, self.error = self.error, None
        if error is not None:
            raise error
        return str.__eq__(self, other)


def colliding_key(error):
    key = KeyLike("k")
    key.error = error
    return key


# The caller's own errors in reading a rule (Ctrl-C included) are the call's,
# not a refusal of the rule; a repr that cannot be written shows the type.
@pytest.mark.parametrize("rules, raises, message", [
    ([{"effect": Repr(error=KeyboardInterrupt())}], KeyboardInterrupt, ""),
    ([{"priority": Repr(error=ValueError("no repr"))}], ValueError, "no repr"),
    ([{"effect": Repr("\ud800")}], TypeError,
     "argument 'rules': rules[0]['effect'] = <Repr object>: "
     "not 'allow', 'deny' or 'require_approval'"),
    ([{colliding_key(KeyboardInterrupt()): "deny"}], KeyboardInterrupt, ""),
    ([{colliding_key(ValueError("no compare")): "deny"}], ValueError, "no compare"),
])
def test_errors_of_the_callers_objects_in_rules_fail_the_call(k, rules, raises, message):
    with pytest.raises(raises) as info:
        k.add_policy("p", "P", rules)
    assert type(info.value) is raises and str(info.value) == message
    assert k.policy_count() == 0


def test_policies_share_ids_and_are_removed_together(k):
    k.add_policy("p", "One", [])
    k.add_policy("p", "Two", [{"effect": "deny", "action_pattern": "*"}])
    k.add_hipaa_policy()
    assert k.policy_count() == 3
    assert k.evaluate_policy("x", "y") == decision("deny", "Two", "*")
    assert k.remove_policy("p") is None and k.remove_policy("nope") is None
    assert k.policy_count() == 1
    assert k.evaluate_policy("x", "y") == DEFAULT


@pytest.mark.parametrize("preset, action, resource, role, expected", [
    ("hipaa", "ehr.delete", "ehr:7", None, decision("deny", "HIPAA Guard", "*.delete")),
    ("hipaa", "ehr.delete", "billing:1", None, DEFAULT),
    ("hipaa", "ehr.update_chart", "x", None,
     decision("require_approval", "HIPAA Guard", "ehr.update_*")),
    ("hipaa", "ehr.read_chart", "ehr:7", None, DEFAULT),
    ("hipaa", "ehr.read_chart", "ehr:7", "doctor", decision("allow", "HIPAA Guard", "ehr.read_*")),
    ("hipaa", "ehr.read_chart", "ehr:7", "Nurse", DEFAULT),
    ("financial", "trade.delete", "ledger:7", None,
     decision("require_approval", "Financial Guard", "trade.*")),
    ("financial", "account.delete", "ledger:7", None,
     decision("deny", "Financial Guard", "*.delete")),
])
def test_presets(k, preset, action, resource, role, expected):
    getattr(k, f"add_{preset}_policy")()
    assert k.evaluate_policy(action, resource, role=role) == expected


def test_budgets(k):
    assert k.check_budget("pid:000001", "tokens") == MAX_DOUBLE
    assert k.consume_budget("pid:000001", "tokens", 5) is True
    assert k.check_budget("pid:000001", "tokens") == MAX_DOUBLE
    assert k.create_budget("pid:000001", "tokens", 10) is None
    assert k.consume_budget("pid:000001", "tokens", 10) is True
    assert k.consume_budget("pid:000001", "tokens", 0.5) is False
    assert k.check_budget("pid:000001", "tokens") == 0.0
    assert k.consume_budget("pid:000001", "tokens", -2.5) is True
    assert k.check_budget("pid:000001", "tokens") == 2.5
    for amount in (float("inf"), float("-inf"), float("nan")):
        assert k.consume_budget("pid:000001", "tokens", amount) is False
    assert k.check_budget("pid:000001", "tokens") == 2.5
    k.create_budget("pid:000001", "tokens", 10)
    assert k.check_budget("pid:000001", "tokens") == 10.0
    with pytest.raises(TypeError, match="^argument 'amount': "):
        k.consume_budget("pid:000001", "tokens", "1")


def test_a_spend_whose_total_would_not_be_finite_spends_nothing(k):
    k.create_budget("pid:000001", "tokens", float("inf"))
    assert k.consume_budget("pid:000001", "tokens", 1e308) is True
    assert k.consume_budget("pid:000001", "tokens", 1e308) is False
    # Nothing was spent: 1e308 + 7e307 is still finite.
    assert k.consume_budget("pid:000001", "tokens", 7e307) is True
    assert k.check_budget("pid:000001", "tokens") == float("inf")


def test_budgets_are_kept_under_the_joined_text(k):
    a = k.register_agent("a")
    # ("pid", "000001:calls") joins to pid:000001's "calls".
    k.create_budget("pid", "000001:calls", 0.0)
    assert k.check_budget(a, "calls") == 0.0
    assert k.authorize_tool(a, "x", "y")["reason"] == "budget exhausted"
    k.create_budget("x:y", "z", 1.0)
    assert k.check_budget("x", "y:z") == 1.0


def test_exhausted_call_budget_denies_first_and_is_never_consumed(k):
    k.add_policy("open", "Open", [{"action_pattern": "*"}])
    k.issue_capability("root", "pid:000001", ["*"], ["*"])
    k.create_budget("pid:000001", "tokens", 0)
    assert k.authorize_tool("pid:000001", "x", "y") == decision("allow", "Open", "*")
    k.create_budget("pid:000001", "calls", 0)
    denied = {"allowed": False, "effect": "deny", "reason": "budget exhausted",
              "matched_rule": None, "requires_approval": False}
    assert k.authorize_tool("pid:000001", "x", "y") == denied
    assert k.check_budget("pid:000001", "calls") == 0.0


def test_capability_authorization(k):
    no_capability = {"allowed": False, "effect": "deny", "reason": "no capability",
                     "matched_rule": None, "requires_approval": False}
    k.add_hipaa_policy()
    token = k.issue_capability("root", "pid:000001", ["ehr.read_*"], ["*"])
    assert k.authorize_tool("pid:000001", "ehr.write", "ehr:7") == no_capability
    assert k.authorize_tool("pid:000001", "ehr.read_chart", "ehr:7", "nurse") == decision(
        "allow", "HIPAA Guard", "ehr.read_*")
    k.revoke_capability(token["token_id"])
    assert k.authorize_tool("pid:000001", "ehr.read_chart", "ehr:7", "nurse") == no_capability
    # An expired token denies the same way.
    k.issue_capability("root", "pid:000002", ["*"], ["*"], ttl_hours=0)
    time.sleep(0.005)
    assert k.authorize_tool("pid:000002", "ehr.read_chart", "ehr:7") == no_capability


def test_issue_capability(k):
    before = now_ms()
    token = k.issue_capability("root", "pid:000001", ("a", "b"), ["r:*"])
    after = now_ms()
    assert set(token) == CAPABILITY_KEYS
    assert UUID4.fullmatch(token["token_id"])
    assert (token["issuer"], token["subject"]) == ("root", "pid:000001")
    assert (token["actions"], token["resources"]) == (["a", "b"], ["r:*"])
    assert before + 86_400_000 <= token["expires_at"] <= after + 86_400_000
    forever = k.issue_capability("root", "s", [], [], ttl_hours=2**64 - 1)
    assert forever["expires_at"] == 2**63 - 1
    assert k.verify_capability(forever["token_id"]) is True
    assert k.capability_count() == 2


@pytest.mark.parametrize("call, error, message", [
    (lambda k: k.issue_capability("i", "s", "a", []), TypeError,
     "argument 'actions': Can't extract `str` to `Vec`"),
    (lambda k: k.issue_capability("i", "s", [], [], ttl_hours=None), TypeError,
     "argument 'ttl_hours': "),
    (lambda k: k.issue_capability("i", "s", [], [], -1), OverflowError, ""),
    (lambda k: k.delegate_capability("t", "s", remove_actions=None), TypeError,
     "argument 'remove_actions': "),
    (lambda k: k.record_action("i", "a", "t", "p", "o", evidence=None), TypeError,
     "argument 'evidence': "),
    (lambda k: k.record_action("i", "a", "t", "p", "o", confidence="high"), TypeError,
     "argument 'confidence': "),
    (lambda k: k.log_interaction("p", "i", "t", "o", "s", -1), OverflowError, ""),
    (lambda k: k.log_interaction("p", "i", "t", "o", "s", 1, tokens=-1), OverflowError, ""),
    (lambda k: k.set_compliance([], requires_human_review=1), TypeError,
     "argument 'requires_human_review': 'int' object cannot be converted to 'PyBool'"),
    (lambda k: k.set_compliance([], retention_days=None), TypeError,
     "argument 'retention_days': "),
    (lambda k: k.set_compliance("gdpr"), TypeError,
     "argument 'regulations': Can't extract `str` to `Vec`"),
])
def test_argument_errors_leave_the_engine_alone(k, call, error, message):
    with pytest.raises(error) as info:
        call(k)
    assert str(info.value).startswith(message)
    assert [k.capability_count(), k.action_count(), k.interaction_count()] == [0, 0, 0]


def test_delegation(k):
    parent = k.issue_capability("root", "pid:000001", ["a", "b", "c"], ["r:*"])
    child = k.delegate_capability(parent["token_id"], "pid:000002", ["b", "x"])
    assert set(child) == CAPABILITY_KEYS | {"parent_token_id"}
    assert UUID4.fullmatch(child["token_id"]) and child["token_id"] != parent["token_id"]
    assert child["parent_token_id"] == parent["token_id"]
    assert (child["issuer"], child["subject"]) == ("pid:000001", "pid:000002")
    assert (child["actions"], child["resources"]) == (["a", "c"], ["r:*"])
    assert child["expires_at"] == parent["expires_at"]
    empty = k.delegate_capability(child["token_id"], "pid:000003", remove_actions=["a", "c"])
    assert empty["actions"] == []
    assert k.capability_count() == 3


@pytest.mark.parametrize("actions, remove, kept", [
    (["c", "a", "b", "a"], [], ["c", "a", "b", "a"]),
    ([], ["a"], []),
    (["d", "c", "b", "a"], ["a", "c"], ["d", "b"]),
    (["a", "b", "a", "c", "a"], ["a", "a"], ["b", "c"]),
    (["a", "b"], ["x", "", "B"], ["a", "b"]),
    (["Read", "read", "READ"], ["read"], ["Read", "READ"]),
    (["a", "a ", " a", "ab", ""], ["a", ""], ["a ", " a", "ab"]),
    (["ehr.*", "ehr.read", "*"], ["ehr.*", "*"], ["ehr.read"]),
    (["a\0b", "a", "a\0"], ["a"], ["a\0b", "a\0"]),
    (["caf\u00e9", "cafe\u0301", "\U0001f600"], ["caf\u00e9", "\U0001f600"], ["cafe\u0301"]),
])
def test_delegation_keeps_the_actions_no_removal_equals(k, actions, remove, kept):
    parent = k.issue_capability("root", "pid:000001", actions, ["r:*", "r:*"])
    child = k.delegate_capability(parent["token_id"], "pid:000002", remove)
    assert child["actions"] == kept
    assert child["resources"] == ["r:*", "r:*"]


def test_a_child_dies_with_its_revoked_parent(k):
    parent = k.issue_capability("root", "pid:000001", ["*"], ["*"])
    child = k.delegate_capability(parent["token_id"], "pid:000001")
    grandchild = k.delegate_capability(child["token_id"], "pid:000002")
    assert k.verify_capability("never-issued") is None
    assert k.revoke_capability("never-issued") is None
    assert k.verify_capability(grandchild["token_id"]) is True
    k.revoke_capability(parent["token_id"])
    assert [k.verify_capability(t["token_id"]) for t in (parent, child, grandchild)] == [
        False, False, False]
    assert k.authorize_tool("pid:000001", "x", "y")["reason"] == "no capability"
    for parent_id in (parent["token_id"], child["token_id"], "never-issued"):
        with pytest.raises(RuntimeError) as info:
            k.delegate_capability(parent_id, "pid:000009")
        assert str(info.value) == "Parent capability not found or invalid"
    assert k.capability_count() == 3


def test_action_records(k):
    before = now_ms()
    record = k.record_action("triage", "ehr.read", "ehr:7", "pid:000001", "ok",
                             evidence=["note"], confidence=0.9, regulations=["hipaa"])
    assert set(record) == {"record_id", "action", "outcome", "timestamp"}
    assert UUID4.fullmatch(record["record_id"])
    assert record["action"] == "ehr.read" and record["outcome"] == "ok"
    assert before <= record["timestamp"] <= now_ms()
    k.record_action("i", "a2", "t", "pid:000002", "ok")
    k.record_action("i", "a3", "t", "pid:000001", "failed", confidence=1)
    listed = k.list_actions("pid:000001")
    assert [r["action"] for r in listed] == ["ehr.read", "a3"]
    assert listed[0] == {"record_id": record["record_id"], "intent": "triage",
                         "action": "ehr.read", "target": "ehr:7", "agent_pid": "pid:000001",
                         "outcome": "ok", "confidence": 0.9, "regulations": ["hipaa"],
                         "timestamp": record["timestamp"]}
    assert listed[1]["confidence"] == 1.0
    assert [r["action"] for r in k.list_actions()] == ["ehr.read", "a2", "a3"]
    assert k.list_actions(agent_pid=None) == k.list_actions()
    assert k.list_actions("pid:000009") == []
    assert k.action_count() == 3


def test_interaction_records(k):
    logged = k.log_interaction("pid:000001", "tool", "search", "query", "ok", 12)
    assert set(logged) == {"id", "itype", "target", "timestamp"}
    assert UUID4.fullmatch(logged["id"])
    k.log_interaction("pid:000002", "llm", "gpt", "chat", "ok", 2**64 - 1, tokens=100,
                      cost_usd=0.25)
    assert k.list_interactions("pid:000001") == [{
        "id": logged["id"], "agent_pid": "pid:000001", "itype": "tool", "target": "search",
        "operation": "query", "status": "ok", "duration_ms": 12, "tokens": None,
        "cost_usd": None, "timestamp": logged["timestamp"]}]
    second = k.list_interactions()[1]
    assert (second["duration_ms"], second["tokens"], second["cost_usd"]) == (2**64 - 1, 100, 0.25)
    assert k.list_interactions("nobody") == [] and k.interaction_count() == 2


def test_set_compliance(k):
    assert k.set_compliance(["hipaa"], "phi", 30, True) is None
    assert k.set_compliance(regulations=("gdpr",)) is None


def test_repr_counts_policies_and_capabilities(k):
    k.add_hipaa_policy()
    k.add_hipaa_policy()
    token = k.issue_capability("root", "pid:000001", [], [])
    k.delegate_capability(token["token_id"], "pid:000002")
    k.revoke_capability(token["token_id"])
    assert "policies=2, capabilities=2, " in repr(k)


def test_result_dicts_keep_their_key_order(k):
    # Callers index by key, but the order the dicts are built in is kept.
    k.add_hipaa_policy()
    token = k.issue_capability("root", "pid:000001", ["ehr.*"], ["*"])
    child = k.delegate_capability(token["token_id"], "pid:000002")
    k.record_action("i", "a", "t", "pid:000001", "ok")
    k.log_interaction("pid:000001", "tool", "t", "op", "ok", 5)
    expected = {
        "decision": ["allowed", "effect", "reason", "matched_rule", "requires_approval"],
        "capability": ["token_id", "issuer", "subject", "actions", "resources", "expires_at"],
        "delegated": ["token_id", "issuer", "subject", "actions", "resources", "expires_at",
                      "parent_token_id"],
        "record_action": ["record_id", "action", "outcome", "timestamp"],
        "list_actions": ["record_id", "intent", "action", "target", "agent_pid", "outcome",
                         "confidence", "regulations", "timestamp"],
        "log_interaction": ["id", "itype", "target", "timestamp"],
        "list_interactions": ["id", "agent_pid", "itype", "target", "operation", "status",
                              "duration_ms", "tokens", "cost_usd", "timestamp"],
    }
    made = {
        "decision": [k.evaluate_policy("ehr.delete", "ehr:1"),
                     k.authorize_tool("pid:000001", "ehr.read_x", "r")],
        "capability": [token],
        "delegated": [child],
        "record_action": [k.record_action("i", "a", "t", "pid:000001", "ok")],
        "list_actions": k.list_actions(),
        "log_interaction": [k.log_interaction("pid:000001", "tool", "t", "op", "ok", 5)],
        "list_interactions": k.list_interactions(),
    }
    for what, dicts in made.items():
        assert dicts, what
        for d in dicts:
            assert list(d) == expected[what], what
