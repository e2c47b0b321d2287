"""Knowledge methods: the object's own graph, grounded retrieval, and the
binding engine's ingest, retrieval, compilation and contradiction check."""
import pytest

from qel_ffi import Korvane

FIRST_RANK = 1 / 61  # reciprocal-rank score of a first place with k = 60
NO_FACTS = "No relevant facts found in kernel memory"


def test_fresh_graph_is_empty(k):
    assert k.knowledge_entity_count() == 0
    assert k.knowledge_entity_ids() == []
    assert k.knowledge_query() == []
    assert k.knowledge_query(entities=[], keywords=[]) == []
    assert k.knowledge_neighbors("anything") == []


def test_keyword_query_finds_an_added_entity(k):
    k.knowledge_add_entity("Alice")
    k.knowledge_add_entity("Bob", "person", ["friend"])
    [hit] = k.knowledge_query(keywords=["ali"])
    assert set(hit) == {"id", "score", "channels", "packet_cids"}
    assert hit["id"] == "Alice" and hit["channels"] == ["keyword"] and hit["packet_cids"] == []
    assert hit["score"] == pytest.approx(FIRST_RANK, abs=1e-12)
    # A tag is a keyword too; the graph channel ranks named entities.
    assert [h["id"] for h in k.knowledge_query(keywords=["friend"])] == ["Bob"]
    [graph_hit] = k.knowledge_query(entities=["Bob"])
    assert graph_hit["channels"] == ["graph"]


def test_adding_an_entity_again_keeps_one(k):
    k.knowledge_add_entity("Alice")
    k.knowledge_add_entity("Alice", entity_type="person", tags=("x",))
    assert k.knowledge_entity_count() == 1
    assert k.knowledge_entity_ids() == ["Alice"]


def test_limit_cuts_the_hits(k):
    for name in ("alpha", "alpine", "alto"):
        k.knowledge_add_entity(name)
    assert len(k.knowledge_query(keywords=["al"])) == 3
    assert len(k.knowledge_query(keywords=["al"], limit=2)) == 2
    assert k.knowledge_query(keywords=["al"], limit=0) == []


# A count or limit is a bound, never a size to make room for: the largest
# one a small graph is asked with returns what the graph holds.
HUGE = 2**64 - 1


def test_a_huge_limit_returns_what_a_small_graph_holds(k, agent, written):
    k.knowledge_ingest_full(agent, "ns:a")
    assert [hit["id"] for hit in k.knowledge_query(entities=["Alice"], keywords=["al"],
                                                   limit=HUGE)] == ["Alice"]
    assert [hit["id"] for hit in k.knowledge_query(keywords=["al"], limit=HUGE)] == ["Alice"]
    for retrieve in (k.rag_retrieve, k.knowledge_retrieve):
        result = retrieve(entities=["Alice"], token_budget=HUGE, max_facts=HUGE)
        assert result["facts_included"] == 1 and result["source_cids"] == [written]


def test_edges_do_not_make_entities(k):
    k.knowledge_add_edge("a", "b", "knows", 1.0)
    assert k.knowledge_entity_count() == 0
    assert k.knowledge_neighbors("a") == ["b"]
    assert k.knowledge_neighbors("b") == ["a"]
    # `from` is a keyword too, though not a Python identifier; an int weight
    # is a float.
    k.knowledge_add_edge(**{"from": "b", "to": "c", "relation": "knows", "weight": 2})
    assert sorted(k.knowledge_neighbors("b")) == ["a", "c"]


@pytest.mark.parametrize("call, error, message", [
    (lambda k: k.knowledge_add_entity("x", None, "x"), TypeError,
     "argument 'tags': Can't extract `str` to `Vec`"),
    (lambda k: k.knowledge_add_entity(1), TypeError,
     "argument 'entity_id': 'int' object cannot be converted to 'PyString'"),
    (lambda k: k.knowledge_query(limit=None), TypeError, "argument 'limit'"),
    (lambda k: k.knowledge_query(limit=-1), OverflowError, None),
    (lambda k: k.knowledge_query(keywords="al"), TypeError,
     "argument 'keywords': Can't extract `str` to `Vec`"),
    (lambda k: k.knowledge_add_edge("a", "b", "r", "x"), TypeError, "argument 'weight'"),
    (lambda k: k.knowledge_add_edge("a", "b", "r"), TypeError,
     "Korvane.knowledge_add_edge() missing 1 required positional argument: 'weight'"),
    (lambda k: k.rag_retrieve(token_budget=None), TypeError, "argument 'token_budget'"),
    (lambda k: k.rag_retrieve(max_facts=-1), OverflowError, None),
    (lambda k: k.knowledge_retrieve(max_facts=None), TypeError, "argument 'max_facts'"),
    (lambda k: k.knowledge_compile("a", "i", [], [], None), TypeError, "argument 'confidence'"),
    (lambda k: k.knowledge_compile("a", "i", [], [], 0.5, None), TypeError,
     "argument 'reasoning_steps'"),
    (lambda k: k.knowledge_compile("a", "i", "s", []), TypeError,
     "argument 'source_cids': Can't extract `str` to `Vec`"),
])
def test_argument_errors_change_nothing(k, call, error, message):
    with pytest.raises(error) as info:
        call(k)
    if message is not None:
        assert str(info.value).startswith(message)
    assert k.knowledge_entity_count() == 0
    assert k.packet_count() == 0


def test_retrieval_on_a_fresh_object(k):
    assert k.rag_retrieve() == {
        "facts": [], "facts_included": 0, "total_retrieved": 0, "tokens_used": 0,
        "source_cids": [], "entities": [], "channels_used": [], "warnings": [NO_FACTS],
        "prompt_context": f"[{NO_FACTS}]",
    }
    assert k.knowledge_retrieve() == {
        "facts_included": 0, "tokens_used": 0, "prompt_context": f"[{NO_FACTS}]",
        "source_cids": [], "entities": [],
    }


@pytest.fixture
def written(k, agent):
    """One packet "hello" naming Alice, ingested into the object's graph."""
    cid = k.memory_write(agent, "hello", "u", "pipe", entities=["Alice"])
    k.knowledge_ingest("ns:a")
    return cid


def test_ingested_packets_stand_behind_their_entities(k, agent, written):
    [hit] = k.knowledge_query(entities=["Alice"])
    assert hit["packet_cids"] == [written] and hit["channels"] == ["graph"]
    second = k.memory_write(agent, "again", "u", "pipe", entities=["Alice", "Bob"])
    k.knowledge_ingest("ns:a")
    assert k.knowledge_query(entities=["Alice"])[0]["packet_cids"] == [written, second]
    assert k.knowledge_neighbors("Alice") == ["Bob"]


def test_retrieval_builds_a_grounded_fact(k, written):
    result = k.rag_retrieve(entities=["Alice"])
    [fact] = result["facts"]
    assert fact == {"text": "hello", "source_cid": written, "entity_id": "Alice",
                    "relevance_score": pytest.approx(FIRST_RANK), "tier": "Hot",
                    "namespace": "ns:a"}
    assert result["facts_included"] == 1 and result["total_retrieved"] == 1
    assert result["tokens_used"] == 2
    assert result["source_cids"] == [written]
    assert result["entities"] == ["Alice"] and result["channels_used"] == ["graph"]
    assert result["warnings"] == []
    assert result["prompt_context"] == (
        "=== GROUNDED CONTEXT (1 facts, 1 sources) ===\n"
        f"[1] hello (cid:{written}, entity:Alice)\n"
        "=== END CONTEXT ===")


def test_retrieval_shows_grounding_codes_once_a_table_is_loaded(k, written):
    k.load_grounding_json('{"conditions": {"alice": {"code": "X1", "desc": "d"}}}')
    result = k.rag_retrieve(keywords=["alice"])
    [fact] = result["facts"]
    assert (fact["grounded_code"], fact["grounded_desc"]) == ("X1", "d")
    assert result["prompt_context"].splitlines()[1] == (
        f"[1] hello [X1:d] (cid:{written}, entity:Alice)")
    assert k.lookup_code("conditions", "ALICE") == {"code": "X1", "desc": "d",
                                                    "system": "unknown"}


def test_retrieval_within_a_token_budget(k, written):
    result = k.rag_retrieve(entities=["Alice"], token_budget=0)
    assert (result["facts"], result["facts_included"], result["total_retrieved"]) == ([], 0, 1)
    assert result["warnings"] == ["Token budget (0) reached after 0 facts, 1 facts dropped"]
    assert result["prompt_context"] == f"[{NO_FACTS}]"


def test_the_two_graphs_stay_apart(k, agent, written):
    # The object's graph knows Alice; the engine's graph does not.
    assert k.knowledge_retrieve(entities=["Alice"])["entities"] == []
    report = k.knowledge_ingest_full(agent, "ns:a")
    assert report["total_entities"] == 1
    assert k.knowledge_retrieve(entities=["Alice"])["facts_included"] == 1
    k.knowledge_add_entity("Bob")
    assert k.knowledge_retrieve(entities=["Bob"])["entities"] == []
    # What only the engine ingested stays out of the object's graph.
    k.memory_write(agent, "carol was here", "u", "pipe", entities=["Carol"])
    k.knowledge_ingest_full(agent, "ns:a")
    assert k.knowledge_query(entities=["Carol"]) == []


def test_ingest_of_an_empty_namespace(k, agent):
    assert k.knowledge_ingest_full(agent, "ns:nothing") == {
        "entities_upserted": 0, "total_entities": 0, "contradiction_detected": False,
        "interference_score": 0.0, "warnings": ["No packets in namespace"],
    }
    k.knowledge_ingest("ns:nothing")
    assert k.knowledge_entity_count() == 0


def test_contradictions_before_any_ingest(k, agent):
    k.memory_write(agent, "x", "u", "pipe", entities=["Alice"])
    assert k.knowledge_contradictions(agent, "ns:a") == {
        "has_contradictions": False, "interference_score": 0.0, "phase_delta": 0.0,
        "warnings": ["No previous state to compare"],
    }


def test_contradictions_after_an_ingest(k, agent):
    k.memory_write(agent, "x", "u", "pipe", entities=["Alice"])
    k.knowledge_ingest_full(agent, "ns:a")
    report = k.knowledge_contradictions(agent, "ns:a")
    assert set(report) == {"has_contradictions", "interference_score", "phase_delta", "warnings"}
    assert report["has_contradictions"] is False and report["warnings"] == []


def test_compile_writes_the_insight(k, agent):
    result = k.knowledge_compile(agent, "insight text", ["bsrc"], ["Topic"], 1, 3)
    assert set(result) == {"cid", "insight", "confidence", "reasoning_steps"}
    assert result["insight"] == "insight text"
    assert result["confidence"] == 1.0 and isinstance(result["confidence"], float)
    assert result["reasoning_steps"] == 3
    assert k.memory_recall(agent, result["cid"]) == "insight text"
    assert k.cognitive_report(agent, "ns:a")["compilations"] == 1
    assert k.knowledge_compile(agent, "again", [], [])["confidence"] == 0.9


def test_compile_for_an_unknown_agent_raises_and_keeps_nothing(k):
    with pytest.raises(RuntimeError):
        k.knowledge_compile("pid:999999", "insight", [], ["Topic"])
    assert k.cognitive_report("pid:999999", "ns:x")["compilations"] == 0
    assert k.knowledge_retrieve(entities=["Topic"])["entities"] == []
