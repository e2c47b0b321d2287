"""Typed use of the whole module: every method and property once, and every
dict a method returns read through the type the stub gives it.

`mypy --strict` checks this file against qel_ffi.pyi (scripts/test);
test_stub.py runs it against the module and checks every value it gets back
against the type the stub declares for it.
"""
from __future__ import annotations

import json
from typing import TYPE_CHECKING

from qel_ffi import Agent, Korvane, Pipeline, PipelineResult

if TYPE_CHECKING:
    from qel_ffi import (
        ActionReceipt,
        ActionRecord,
        AgentAuditEntry,
        AgentDetail,
        AgentSummary,
        AuditEntry,
        Capability,
        ClaimJudgment,
        ClaimVerification,
        CognitiveReport,
        CompiledKnowledge,
        ConfirmedClaim,
        ContradictionReport,
        CycleResult,
        DelegatedCapability,
        EngineStats,
        Fact,
        FolderInfo,
        GroundingCode,
        IngestReport,
        InteractionReceipt,
        InteractionRecord,
        Judgment,
        JudgmentDimensions,
        JudgmentPoints,
        KernelHealth,
        KernelStats,
        KnowledgeHit,
        KnowledgeRetrieval,
        NamespaceInfo,
        Observation,
        Packet,
        PerceivedContext,
        Plan,
        PolicyDecision,
        RagRetrieval,
        Reflection,
        RejectedClaim,
        SessionInfo,
        TrustBreakdown,
        _AgentPhase,
        _AgentStatus,
        _CodeSystem,
        _CognitivePhase,
        _Effect,
        _Grade,
        _Outcome,
        _PacketType,
        _Tier,
        _TrustGrade,
    )

GROUNDING_TABLE = {
    "conditions": {"alice": {"icd10": "E11.9", "desc": "Type 2 diabetes mellitus"}},
    "procedures": {"ecg": {"cpt": "93000"}},
}
CONFIG = "korvane:\n  provider: openai\n  model: m\n  api_key: k\n"


# Each Literal of the stub compared with every value the module gives for it,
# each comparison on its own (a chain of `or` would narrow the type past the
# last value): mypy --strict refuses a comparison with a value the Literal
# leaves out (--strict-equality), and the calls below refuse a value left out
# here.
def is_tier(tier: _Tier) -> bool:
    return any((tier == "Hot", tier == "Warm", tier == "Cold", tier == "Archive"))


def is_packet_type(kind: _PacketType) -> bool:
    return any((kind == "Input", kind == "LlmRaw", kind == "Extraction", kind == "Decision",
                kind == "ToolCall", kind == "ToolResult", kind == "Action", kind == "Feedback",
                kind == "Contradiction", kind == "StateChange"))


def is_agent_status(status: _AgentStatus) -> bool:
    return any((status == "registered", status == "running", status == "suspended",
                status == "waiting", status == "completed", status == "failed",
                status == "terminated"))


def is_agent_phase(phase: _AgentPhase) -> bool:
    return any((phase == "Registered", phase == "Active", phase == "Suspended",
                phase == "ReadOnly", phase == "Terminating"))


def is_outcome(outcome: _Outcome) -> bool:
    return any((outcome == "Success", outcome == "Denied", outcome == "Failed",
                outcome == "Skipped", outcome == "Pending"))


def is_grade(grade: _Grade) -> bool:
    return any((grade == "A+", grade == "A", grade == "B", grade == "C", grade == "D",
                grade == "F"))


def is_trust_grade(grade: _TrustGrade) -> bool:
    return any((grade == "A+", grade == "A", grade == "B", grade == "C", grade == "D",
                grade == "F", grade == "N/A"))


def is_effect(effect: _Effect) -> bool:
    return any((effect == "allow", effect == "deny", effect == "require_approval"))


def is_code_system(system: _CodeSystem) -> bool:
    return any((system == "icd10", system == "cpt", system == "unknown"))


def is_cognitive_phase(phase: _CognitivePhase) -> bool:
    return any((phase == "idle", phase == "perceiving", phase == "retrieving",
                phase == "reasoning", phase == "reflecting", phase == "acting",
                phase == "complete"))


def use_kernel(k: Korvane) -> str:
    pid = k.register_agent("a")
    other = k.register_agent("b")
    cid = k.write_packet(pid, "raw text", "u", "pipe")
    counts: list[int] = [k.packet_count(), k.namespace_packet_count("ns:a"), k.audit_count(),
                         k.agent_count(), k.denied_count()]
    assert all(count >= 0 for count in counts)
    text: str = k.try_read(other, cid)
    assert text.startswith("DENIED:")
    granted = k.grant_access(pid, "ns:a", other)
    assert granted == "Success" and is_outcome(granted)
    ok, findings = k.integrity_check()
    assert ok and findings == 0
    trust: TrustBreakdown = k.trust_breakdown()
    assert trust["total"] <= 100 and trust["memory_integrity"] <= 20
    assert k.storage_tree().count("\n") > 0
    return pid


def use_memory(k: Korvane, pid: str) -> str:
    session = k.create_session(pid, label="s")
    cid = k.memory_write(pid, "Alice met Bob.", "u", "pipe", packet_type="decision",
                         session_id=session, entities=["alice", "bob"], tags=("t",))
    assert k.memory_recall(pid, cid) == "Alice met Bob."
    packets: list[Packet] = k.search_namespace("ns:a", limit=10) + k.search_session(session)
    for packet in packets:
        namespace: str | None = packet["namespace"]
        assert is_tier(packet["tier"]) and is_packet_type(packet["packet_type"])
        assert namespace is not None
    k.memory_promote(pid, cid)
    k.memory_demote(pid, cid)
    k.memory_seal(pid, cid)
    k.close_session(pid, session)
    grantee = k.register_agent("c")
    k.grant_read(pid, "ns:a", grantee)
    k.revoke_access(pid, "ns:a", grantee)
    return cid


def use_administration(k: Korvane, pid: str) -> None:
    stats: KernelStats = k.kernel_stats()
    assert stats["total_agents"] >= 1
    namespaces: list[NamespaceInfo] = k.list_namespaces()
    info: NamespaceInfo | None = k.namespace_info("ns:a")
    assert info is not None and [n["name"] for n in namespaces].count(info["name"]) == 1
    sessions: list[SessionInfo] = k.list_sessions()
    assert not sessions[0]["is_active"] and sessions[0]["ended_at"] is not None
    assert all(is_tier(session["tier"]) for session in sessions)
    agents: list[AgentSummary] = k.list_agents()
    assert agents[0]["phase"] == "Active"
    assert all(is_agent_phase(a["phase"]) and is_agent_status(a["status"]) for a in agents)
    detail: AgentDetail | None = k.agent_detail(pid)
    assert detail is not None and detail["registered_at"] <= detail["last_active_at"]
    spare = k.register_agent("spare")
    k.suspend_agent(spare)
    k.resume_agent(spare)
    k.terminate_agent(spare, reason="done")
    tail: list[AuditEntry] = k.audit_tail(limit=5)
    assert tail[-1]["reason"] == "done" and all(is_outcome(e["outcome"]) for e in tail)
    mine: list[AgentAuditEntry] = k.audit_by_agent(pid, 3)
    assert mine[0]["agent_pid"] == pid
    health: KernelHealth = k.kernel_health()
    assert health["healthy"] and health["memory_pressure"] >= 0.0
    assert json.loads(k.kernel_export(audit_tail_limit=2))["version"] == 1


def use_knowledge(k: Korvane, pid: str, cid: str) -> None:
    k.knowledge_ingest("ns:a")
    k.knowledge_add_entity("carol", entity_type="person", tags=["x"])
    k.knowledge_add_edge("carol", "alice", "knows", 0.5)
    hits: list[KnowledgeHit] = k.knowledge_query(entities=["alice"], keywords=["bo"], limit=5)
    assert hits[0]["score"] > 0.0 and hits[0]["packet_cids"]
    assert k.knowledge_entity_count() == len(k.knowledge_entity_ids())
    assert "alice" in k.knowledge_neighbors("carol")
    k.load_grounding_json(json.dumps(GROUNDING_TABLE))
    rag: RagRetrieval = k.rag_retrieve(entities=["alice"], token_budget=512, max_facts=5)
    fact: Fact = rag["facts"][0]
    assert fact.get("grounded_code") == "E11.9" and rag["total_retrieved"] >= 1
    assert is_tier(fact["tier"])
    ingest: IngestReport = k.knowledge_ingest_full(pid, "ns:a")
    assert ingest["total_entities"] >= ingest["entities_upserted"]
    retrieval: KnowledgeRetrieval = k.knowledge_retrieve(keywords=["alice"])
    assert retrieval["tokens_used"] >= 0
    compiled: CompiledKnowledge = k.knowledge_compile(pid, "insight", [cid], ["alice"],
                                                      confidence=0.8, reasoning_steps=2)
    assert compiled["reasoning_steps"] == 2
    contradictions: ContradictionReport = k.knowledge_contradictions(pid, "ns:a")
    assert 0.0 <= contradictions["interference_score"] <= 1.0


def use_grounding(k: Korvane, tmp_dir: str) -> None:
    path = f"{tmp_dir}/table.json"
    with open(path, "w", encoding="utf-8") as table:
        json.dump(GROUNDING_TABLE, table)
    k.load_grounding_table(path)
    code: GroundingCode | None = k.lookup_code("procedures", "ECG")
    assert code is not None and code["system"] == "cpt" and is_code_system(code["system"])
    claims = [{"item": "alice", "quote": "diabetes", "support": "explicit"},
              {"item": "bob", "quote": "absent quote", "support": "explicit", "code": "B1"}]
    verified: ClaimVerification = k.verify_claims(claims, "She has diabetes.", "cid")
    confirmed: list[ConfirmedClaim] = verified["confirmed"]
    rejected: list[RejectedClaim] = verified["rejected"]
    assert confirmed[0]["code"] == "E11.9" and rejected[0]["outcome"] == "rejected"
    assert verified["total"] == 2 and is_trust_grade(verified["trust_grade"])
    judgment: Judgment = k.judgment(profile="medical")
    dimensions: JudgmentDimensions = judgment["dimensions"]
    points: JudgmentPoints = judgment["weighted"]
    assert 0.0 <= dimensions["cid_integrity"] <= 1.0 and points["cid_integrity"] <= 20
    assert is_grade(judgment["grade"])
    with_claims: ClaimJudgment = k.judgment_with_claims(claims, "She has diabetes.", "cid")
    assert with_claims["validity_ratio"] == 0.5


def use_cognition(k: Korvane, pid: str) -> None:
    observation: Observation = k.perceive_observe(pid, "Alice Brown visits", "u", "pipe",
                                                  extract_claims=True)
    assert observation["quality_score"] <= 100 and is_grade(observation["quality_grade"])
    context: PerceivedContext = k.perceive_context("ns:a", limit=3)
    memories: list[Packet] = context["memories"]
    assert len(memories) == context["total_found"] and context["active_session"] is None
    plan: Plan = k.logic_plan(pid, "goal", ["one", "two"])
    assert plan["step_count"] == 2 and plan["plan_cid"] is not None
    step: str = k.logic_reason(pid, "q", "thought", action="a", evidence_cids=[])
    assert step
    reflection: Reflection = k.logic_reflect(pid)
    assert reflection["should_reconsider"] and is_grade(reflection["grade"])
    cycle: CycleResult = k.cognitive_cycle(pid, "Alice Brown again", "u", "pipe",
                                           goal="g", steps=["s"])
    assert cycle["cycle_number"] == k.cognitive_cycle_count()
    report: CognitiveReport = k.cognitive_report(pid, "ns:a")
    assert report["total_cycles"] == 1 and k.cognitive_phase() == "complete"
    assert is_cognitive_phase(k.cognitive_phase())


def use_governance(k: Korvane) -> None:
    k.add_policy("p", "Ops", [{"effect": "deny", "action_pattern": "db.drop*", "priority": 5},
                              {"action_pattern": "db.*", "roles": ["admin"]}])
    k.add_hipaa_policy()
    k.add_financial_policy()
    decision: PolicyDecision = k.evaluate_policy("db.drop_table", "orders", role="admin")
    assert not decision["allowed"] and decision["matched_rule"] == "db.drop*"
    k.remove_policy("p")
    assert k.policy_count() == 2
    k.create_budget("pid:9", "calls", 2)
    assert k.consume_budget("pid:9", "calls", 1.5) and k.check_budget("pid:9", "calls") == 0.5
    token: Capability = k.issue_capability("root", "pid:9", ["db.*"], ["*"], ttl_hours=1)
    delegated: DelegatedCapability = k.delegate_capability(token["token_id"], "pid:10",
                                                           remove_actions=[])
    assert delegated["parent_token_id"] == token["token_id"]
    authorized: PolicyDecision = k.authorize_tool("pid:10", "db.read", "orders")
    assert is_effect(authorized["effect"]) and is_effect(decision["effect"])
    k.revoke_capability(delegated["token_id"])
    assert k.verify_capability(delegated["token_id"]) is False
    assert k.verify_capability("unknown") is None and k.capability_count() == 2
    receipt: ActionReceipt = k.record_action("i", "a", "t", "pid:9", "ok", evidence=["e"],
                                             confidence=0.5, regulations=["gdpr"])
    actions: list[ActionRecord] = k.list_actions(agent_pid="pid:9")
    assert actions[0]["record_id"] == receipt["record_id"] and k.action_count() == 1
    logged: InteractionReceipt = k.log_interaction("pid:9", "tool", "t", "op", "ok", 12,
                                                   tokens=3, cost_usd=0.25)
    interactions: list[InteractionRecord] = k.list_interactions()
    assert interactions[0]["id"] == logged["id"] and k.interaction_count() == 1
    k.set_compliance(["hipaa"], data_classification="phi", retention_days=30,
                     requires_human_review=True)


def use_folders(k: Korvane, pid: str) -> None:
    k.create_agent_folder(pid, "notes", "scratch")
    k.create_tool_folder("search", "cache", "results")
    namespace = f"agent:{pid}/notes"
    k.folder_put(namespace, "config", '{"b": 1, "a": 2}')
    k.folder_put(namespace, "gone", "x")
    k.folder_delete(namespace, "gone")
    assert k.folder_get(namespace, "config") == '{"a":2,"b":1}'
    assert k.folder_keys(namespace, prefix="c") == ["config"]
    folders: list[FolderInfo] = k.list_folders()
    assert sorted(f["entry_count"] for f in folders) == [0, 1]
    k.delete_folder("tool:search/cache")
    stats: EngineStats = k.engine_stats()
    assert stats["folders"] == 1


def use_runs(k: Korvane) -> None:
    agent: Agent = k.agent("runner", "Be brief.").comply(["gdpr"])
    assert agent.pid().startswith("pid:")
    results: list[PipelineResult] = [agent.run("hi", "u")]
    pipeline: Pipeline = k.pipeline("p").agent("x", "X").route("r").hipaa().soc2().gdpr()
    results.append(pipeline.run("hi", "u"))
    for result in results:
        assert result.text and 0 <= result.trust <= 100 and is_trust_grade(result.trust_grade)
        assert result.duration_ms >= 0 and result.actors == 1
        assert result.steps == result.event_count == result.span_count
        # The try_read refused in use_kernel stays in the audit log.
        assert not result.ok and result.warnings and isinstance(result.errors, list)
        assert result.trace_id.startswith("pipe:")
        for rendering in (result.to_json(), result.to_otel(), result.to_llm(),
                          result.provenance()):
            json.loads(rendering)
        assert result.is_verified()


def use_empty_kernel(k: Korvane) -> None:
    # Nothing audited yet: a pipeline without actors audits nothing, and the
    # trust score has no grade to give.
    result = k.pipeline("empty").run("hi", "u")
    assert result.trust_grade == "N/A" and result.steps == 0
    assert k.verify_claims([], "s", "c")["trust_grade"] == "N/A"


def use_constructors(korvane: type[Korvane], endpoint: str, tmp_dir: str) -> Korvane:
    path = f"{tmp_dir}/korvane.yaml"
    with open(path, "w", encoding="utf-8") as config:
        config.write(CONFIG)
    made = [korvane("openai", "m", "k"), korvane("openai", "m", "k", endpoint=None),
            korvane.from_env(), korvane.from_config(path), korvane.from_config_str(CONFIG)]
    assert all(repr(k).startswith("Korvane(llm=") for k in made)
    return korvane.custom(endpoint, "m", "token")


def exercise(korvane: type[Korvane], endpoint: str, tmp_dir: str) -> None:
    """Calls every method and property of the module's classes; runs go to
    the LLM provider at `endpoint`, which answers in the OpenAI protocol."""
    k = use_constructors(korvane, endpoint, tmp_dir)
    use_empty_kernel(k)
    pid = use_kernel(k)
    cid = use_memory(k, pid)
    use_administration(k, pid)
    use_knowledge(k, pid, cid)
    use_grounding(k, tmp_dir)
    use_cognition(k, pid)
    use_governance(k)
    use_folders(k, pid)
    use_runs(k)
