"""Perception, logic and cognitive-cycle methods."""
import pytest


UNKNOWN_PID = "pid:999999"
REFLECTION_OF_NOTHING = {
    "quality_score": 30, "grade": "F", "evidence_coverage": 0.0, "coherence": 1.0,
    "completeness": 0.0, "weaknesses": ["Low evidence coverage", "No conclusion"],
    "suggestions": ["Retrieve more facts", "Add conclusion"], "should_reconsider": True,
}
REPORT_KEYS = {"agent_pid", "namespace", "total_cycles", "total_observations",
               "total_reasoning_steps", "total_decisions", "contradictions_detected",
               "compilations", "final_quality_score"}


def test_observe_writes_the_input_and_scores_it(k, agent):
    result = k.perceive_observe(agent, "Meet Alice Brown today", "u", "pipe")
    assert set(result) == {"cid", "entities", "quality_score", "quality_grade", "warnings",
                           "timestamp"}
    assert result["entities"] == ["Meet Alice Brown"]
    assert k.memory_recall(agent, result["cid"]) == "Meet Alice Brown today"
    [packet] = k.search_namespace("ns:a")
    assert packet["entities"] == ["Meet Alice Brown"] and packet["packet_type"] == "Input"
    assert result["quality_score"] == k.judgment()["score"]
    assert result["quality_grade"] == k.judgment()["grade"]
    assert result["timestamp"] > 0
    # The claim switch has nothing to check from here.
    switched = k.perceive_observe(agent, "Meet Alice Brown today", "u", "pipe", None, True)
    assert switched["entities"] == result["entities"]
    assert not any("claims" in w for w in switched["warnings"])


def test_observe_tags_grounded_entities(k, agent):
    k.load_grounding_json('{"conditions": {"alice brown": {"code": "A1", "desc": "d"}}}')
    k.perceive_observe(agent, "Meet Alice Brown today", "u", "pipe")
    assert k.search_namespace("ns:a")[0]["tags"] == ["A1:d"]


def test_context_gathers_recent_memories(k, agent):
    session = k.create_session(agent)
    first = k.memory_write(agent, "one", "u", "pipe")
    second = k.memory_write(agent, "two", "u", "pipe", session_id=session)
    context = k.perceive_context("ns:a")
    assert set(context) == {"memories", "total_found", "judgment", "namespace", "active_session"}
    assert {m["cid"] for m in context["memories"]} == {first, second}
    assert context["total_found"] == 2
    assert context["namespace"] == "ns:a" and context["active_session"] is None
    # Freshness follows the wall clock, so two readings a moment apart may
    # differ in their last digits; everything else must be equal.
    judged, again = context["judgment"], k.judgment()
    freshness = judged["dimensions"].pop("temporal_freshness")
    assert freshness == pytest.approx(again["dimensions"].pop("temporal_freshness"))
    assert judged == again
    with_session = k.perceive_context("ns:other", session, 5)
    assert [m["cid"] for m in with_session["memories"]] == [second]
    assert (with_session["total_found"], with_session["active_session"]) == (0, session)
    empty = k.perceive_context("ns:a", limit=0)
    assert (empty["memories"], empty["total_found"]) == ([], 0)
    assert empty["judgment"]["score"] == k.judgment()["score"]


@pytest.mark.parametrize("steps, step_count, progress, text", [
    (["gather", "decide", "act"], 3, 0.0, "PLAN: g\n  1. gather\n  2. decide\n  3. act"),
    ([], 0, 1.0, "PLAN: g\n"),
])
def test_plan(k, agent, steps, step_count, progress, text):
    plan = k.logic_plan(agent, "g", steps)
    assert plan == {"goal": "g", "plan_cid": plan["plan_cid"], "step_count": step_count,
                    "progress": progress}
    assert k.memory_recall(agent, plan["plan_cid"]) == text


def test_every_reasoning_step_is_the_first_of_its_chain(k, agent):
    cids = [k.logic_reason(agent, "q", thought, "act", "res", ["bev"])
            for thought in ("one", "two")]
    assert cids[0] != cids[1]
    assert [k.memory_recall(agent, cid) for cid in cids] == ["STEP 1: one", "STEP 1: two"]
    assert k.logic_reason(agent, "q", "three", evidence_cids=None)


def test_reflection_grades_an_empty_chain(k, agent):
    assert k.logic_reflect(agent) == REFLECTION_OF_NOTHING
    k.logic_reason(agent, "q", "a thought with evidence", evidence_cids=["bev"])
    assert k.logic_reflect(agent) == REFLECTION_OF_NOTHING
    assert k.logic_reflect(UNKNOWN_PID) == REFLECTION_OF_NOTHING


@pytest.mark.parametrize("call", [
    lambda k: k.perceive_observe(UNKNOWN_PID, "c", "u", "p"),
    lambda k: k.logic_plan(UNKNOWN_PID, "g", ["s"]),
    lambda k: k.logic_reason(UNKNOWN_PID, "q", "t"),
    lambda k: k.cognitive_cycle(UNKNOWN_PID, "input", "u", "p"),
    lambda k: k.knowledge_compile(UNKNOWN_PID, "insight", [], []),
])
def test_writers_refuse_an_unknown_agent(k, call):
    with pytest.raises(RuntimeError):
        call(k)
    assert k.packet_count() == 0


def test_fresh_engine(k):
    assert k.cognitive_phase() == "idle"
    assert k.cognitive_cycle_count() == 0
    report = k.cognitive_report("pid:x", "ns:y")
    assert report == {"agent_pid": "pid:x", "namespace": "ns:y", "total_cycles": 0,
                      "total_observations": 0, "total_reasoning_steps": 0,
                      "total_decisions": 0, "contradictions_detected": 0, "compilations": 0,
                      "final_quality_score": 0}


def test_a_failed_cycle_still_counts(k):
    with pytest.raises(RuntimeError):
        k.cognitive_cycle(UNKNOWN_PID, "input", "u", "p")
    assert k.cognitive_cycle_count() == 1
    assert k.cognitive_phase() == "perceiving"
    assert k.cognitive_report(UNKNOWN_PID, "ns:x")["total_cycles"] == 1
    assert k.cognitive_report(UNKNOWN_PID, "ns:x")["total_reasoning_steps"] == 0


def test_cycles(k):
    agent = k.register_agent("000001")
    first = k.cognitive_cycle(agent, "Meet Alice Brown today", "u", "pipe")
    assert set(first) == {"cycle_number", "observation_cid", "facts_retrieved",
                          "reasoning_steps", "quality_score", "contradiction_detected",
                          "decision_cid", "warnings"}
    assert first["cycle_number"] == 1 == k.cognitive_cycle_count()
    assert (first["facts_retrieved"], first["reasoning_steps"]) == (1, 2)
    assert isinstance(first["observation_cid"], str) and isinstance(first["decision_cid"], str)
    assert k.memory_recall(agent, first["observation_cid"]) == "Meet Alice Brown today"
    assert k.cognitive_phase() == "complete"
    second = k.cognitive_cycle(agent, "more", "u", "pipe", goal="g", steps=["a", "b"])
    assert second["cycle_number"] == 2
    report = k.cognitive_report(agent, "ns:000001")
    assert set(report) == REPORT_KEYS
    assert report["total_cycles"] == report["total_observations"] == 2
    assert report["total_decisions"] == 2
    assert report["total_reasoning_steps"] == first["reasoning_steps"] + second["reasoning_steps"]
    assert report["final_quality_score"] == second["quality_score"]


def test_a_cycle_for_an_agent_registered_by_name_finds_no_facts(k, agent):
    result = k.cognitive_cycle(agent, "Meet Alice Brown today", "u", "pipe")
    assert (result["facts_retrieved"], result["reasoning_steps"]) == (0, 1)


@pytest.mark.parametrize("call, error, message", [
    (lambda k, a: k.perceive_observe(a, "c", "u", "p", None, None), TypeError,
     "argument 'extract_claims'"),
    (lambda k, a: k.perceive_context("ns:a", None, None), TypeError, "argument 'limit'"),
    (lambda k, a: k.perceive_context("ns:a", limit=-1), OverflowError, None),
    (lambda k, a: k.logic_plan(a, "g", "steps"), TypeError,
     "argument 'steps': Can't extract `str` to `Vec`"),
    (lambda k, a: k.logic_reason(a, "q", "t", evidence_cids="ev"), TypeError,
     "argument 'evidence_cids': Can't extract `str` to `Vec`"),
    (lambda k, a: k.logic_reflect(1), TypeError, "argument 'agent_pid'"),
    (lambda k, a: k.cognitive_cycle(a, "i", "u", "p", goal=None), TypeError,
     "argument 'goal'"),
    (lambda k, a: k.cognitive_cycle(a, "i", "u", "p", steps="s"), TypeError,
     "argument 'steps': Can't extract `str` to `Vec`"),
])
def test_argument_errors_write_nothing(k, agent, call, error, message):
    before = k.packet_count()
    with pytest.raises(error) as info:
        call(k, agent)
    if message is not None:
        assert str(info.value).startswith(message)
    assert k.packet_count() == before
    assert k.cognitive_cycle_count() == 0
