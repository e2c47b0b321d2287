"""Grounding tables, claim verification and judgment reports."""
import json

import pytest

from qel_ffi import Korvane

DIMENSIONS = {"cid_integrity", "audit_coverage", "access_control", "evidence_quality",
              "claim_coverage", "temporal_freshness", "contradiction_score",
              "source_credibility"}
JUDGMENT_KEYS = {"score", "grade", "explanation", "operations_analyzed", "warnings",
                 "dimensions", "weighted"}

TABLE = {
    "conditions": {"Type 2 Diabetes": {"icd10": "E11.9", "desc": "Type 2 diabetes mellitus"}},
    "procedures": {"ecg": {"cpt": "93000"}, "triage": {"code": "T1"}},
}
SOURCE = "Patient has Type 2 diabetes and CHEST PAIN."


@pytest.fixture
def grounded(k):
    k.load_grounding_json(json.dumps(TABLE))
    return k


@pytest.mark.parametrize("category, term, found", [
    ("conditions", "type 2 diabetes", {"code": "E11.9", "desc": "Type 2 diabetes mellitus",
                                       "system": "icd10"}),
    ("conditions", "DIABETES", {"code": "E11.9", "desc": "Type 2 diabetes mellitus",
                                "system": "icd10"}),
    ("procedures", "ECG", {"code": "93000", "desc": "", "system": "cpt"}),
    ("procedures", "triage", {"code": "T1", "desc": "", "system": "unknown"}),
    ("Conditions", "diabetes", None),
    ("conditions", "fever", None),
])
def test_lookup_code(grounded, category, term, found):
    assert grounded.lookup_code(category, term) == found


def test_lookup_without_a_table(k):
    assert k.lookup_code("conditions", "x") is None


# Every lookup of the table by a term, each answering "{code}:{desc}" of the
# entry the term was grounded to, or None. An empty term is contained in
# every name and a blank one in every name with that white space or
# invisible character: taken for a name, "" would find asthma, " " type 2
# diabetes, "\u3000" the bronchial asthma (its words set apart by an
# ideographic space) and "\u200b" the exercise asthma (a zero width space
# and a word joiner between its words).
BLANK_TABLE = {"conditions": {
    "asthma": {"icd10": "J45", "desc": "Asthma"},
    "bronchial\u3000asthma": {"icd10": "J45.9", "desc": "Bronchial asthma"},
    "exercise\u200b\u2060asthma": {"icd10": "J45.990", "desc": "Exercise asthma"},
    "type 2 diabetes": {"icd10": "E11.9", "desc": "Diabetes"},
}}


def grounded_by_lookup_code(k, agent, term):
    entry = k.lookup_code("conditions", term)
    return entry and f"{entry['code']}:{entry['desc']}"


def grounded_by_claims(k, claim):
    # A claim whose quote is in the source is confirmed with a code, else
    # needs review; judgment_with_claims counts the same verdict.
    result = k.verify_claims([claim], "has cough", "")
    assert k.judgment_with_claims([claim], "has cough", "")["confirmed_count"] == len(
        result["confirmed"])
    if not result["confirmed"]:
        assert result["needs_review_count"] == 1
        assert result["warnings"] == [f"needs_review: '{claim.get('item', '')}' \u2014 evidence "
                                      "found but no code mapping in grounding table"]
        return None
    [confirmed] = result["confirmed"]
    assert confirmed["reason"] == f"evidence quote found in source, code={confirmed['code']}"
    return f"{confirmed['code']}:{confirmed['code_desc']}"


def grounded_by_claim_item(k, agent, term):
    return grounded_by_claims(k, {"item": term, "quote": "cough", "support": "explicit"})


def grounded_by_claim_code(k, agent, term):
    # "cough" is in no name and contains none: the claim's code is its own.
    return grounded_by_claims(k, {"item": "cough", "quote": "cough", "support": "explicit",
                                  "code": term, "code_desc": "Asthma"})


def grounded_in_context(result, term):
    # The grounding of the one fact, between its text and its source (the
    # entity, last on its line, may hold a line break).
    head, fact = result["prompt_context"].split("\n[1] hello", 1)
    assert head.startswith("=== GROUNDED CONTEXT (1 facts")
    assert fact.endswith(f", entity:{term})\n=== END CONTEXT ===")
    suffix = fact.split(" (cid:", 1)[0]
    return suffix.removeprefix(" [").removesuffix("]") or None


def grounded_by_rag_retrieve(k, agent, term):
    # A blank entity name makes no entity, so no fact.
    k.memory_write(agent, "hello", "u", "pipe", entities=[term])
    k.knowledge_ingest("ns:a")
    result = k.rag_retrieve(entities=[term])
    if not result["facts"]:
        return None
    [fact] = result["facts"]
    shown = grounded_in_context(result, term)
    assert shown == (f"{fact['grounded_code']}:{fact['grounded_desc']}"
                     if "grounded_code" in fact else None)
    return shown


def grounded_by_knowledge_retrieve(k, agent, term):
    k.memory_write(agent, "hello", "u", "pipe", entities=[term])
    k.knowledge_ingest_full(agent, "ns:a")
    result = k.knowledge_retrieve(entities=[term])
    return grounded_in_context(result, term) if result["facts_included"] else None


def grounded_by_perception(k, agent, term):
    # Perception looks up the candidates it picks out of the content, which
    # are never blank: blank content tags nothing.
    k.perceive_observe(agent, term, "u", "pipe")
    [packet] = k.search_namespace("ns:a")
    assert len(packet["tags"]) <= 1
    return packet["tags"][0] if packet["tags"] else None


GROUNDING_LOOKUPS = [grounded_by_lookup_code, grounded_by_claim_item, grounded_by_claim_code,
                     grounded_by_rag_retrieve, grounded_by_knowledge_retrieve,
                     grounded_by_perception]
# Text that names an entry: "chronic asthma" holds the name "asthma".
REAL_TERMS = {grounded_by_claim_code: "J45"}


@pytest.mark.parametrize("lookup, term, grounded", [
    *[(lookup, blank, None) for lookup in GROUNDING_LOOKUPS
      for blank in ("", " ", "\t", "\u3000", " \n\u00a0", "\u200b", "\u2060\ufeff ")],
    *[(lookup, REAL_TERMS.get(lookup, "Chronic Asthma"), "J45:Asthma")
      for lookup in GROUNDING_LOOKUPS],
], ids=lambda value: value.__name__ if callable(value) else repr(value))
def test_a_blank_term_is_grounded_by_no_lookup(k, agent, lookup, term, grounded):
    k.load_grounding_json(json.dumps(BLANK_TABLE))
    assert lookup(k, agent, term) == grounded


def test_a_blank_code_is_no_code(grounded):
    # The item's entry gives the code, as it does to a claim without one.
    claim = {"item": "diabetes", "quote": "chest pain", "support": "explicit"}
    without = grounded.verify_claims([claim], SOURCE, "c")
    assert without["confirmed"][0]["code"] == "E11.9"
    for code in ("", " \t", "\u200b\ufeff"):
        assert grounded.verify_claims([{**claim, "code": code, "code_desc": "d"}], SOURCE,
                                      "c") == without


@pytest.mark.parametrize("text, message", [
    ("{", "Invalid JSON: "),
    ("[]", "Expected JSON object at top level"),
    ('{"c": 1}', "Category 'c' must be an object"),
    ('{"c": {"e": 1}}', "Entry 'e' in 'c' must be an object"),
    ('{"c": {"e": {"desc": "d"}}}', "Entry 'e' missing code/icd10/cpt field"),
])
def test_a_failed_load_keeps_the_loaded_table(grounded, text, message):
    with pytest.raises(RuntimeError) as info:
        grounded.load_grounding_json(text)
    assert str(info.value).startswith(message)
    assert grounded.lookup_code("procedures", "ecg")["code"] == "93000"


def test_loading_from_a_file_replaces_the_table(grounded, tmp_path):
    path = tmp_path / "table.json"
    path.write_text('{"procedures": {"x-ray": {"code": "X9"}}}')
    grounded.load_grounding_table(str(path))
    assert grounded.lookup_code("procedures", "x-ray")["code"] == "X9"
    assert grounded.lookup_code("procedures", "ecg") is None
    missing = str(tmp_path / "missing.json")
    with pytest.raises(RuntimeError) as info:
        grounded.load_grounding_table(missing)
    assert str(info.value).startswith(f"Cannot read file '{missing}': ")
    assert grounded.lookup_code("procedures", "x-ray")["code"] == "X9"



def test_interrupting_a_file_load_raises_keyboard_interrupt(interrupted_fifo_read):
    # A FIFO whose writer stays open would keep the load waiting for good;
    # Ctrl-C stops it, and the object keeps its table and its packets.
    out = interrupted_fifo_read("""if True:
        import json, sys
        from qel_ffi import Korvane
        k = Korvane("p", "m", "k")
        agent = k.register_agent("a")
        cid = k.memory_write(agent, "kept", "u", "pipe")
        k.load_grounding_json(json.dumps({"procedures": {"ecg": {"cpt": "93000"}}}))
        try:
            k.load_grounding_table(sys.argv[1])
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        print(k.memory_recall(agent, cid), k.lookup_code("procedures", "ecg")["code"])
        k.load_grounding_json(json.dumps({"procedures": {"x-ray": {"code": "X9"}}}))
        print(k.lookup_code("procedures", "x-ray")["code"])
        """)
    assert out == "KeyboardInterrupt\nkept 93000\nX9\n"


def test_an_endless_file_is_refused_within_its_bound(limited_child):
    # Reading stops one byte past the 256 MiB bound, and the buffer never
    # grows past it: under a 450 MiB address-space cap the load is refused as
    # too large, not failed for want of memory.
    out = limited_child("""
        k = Korvane("p", "m", "k")
        agent = k.register_agent("a")
        cid = k.memory_write(agent, "kept", "u", "pipe")
        with address_space(450 * 2**20):
            try:
                k.load_grounding_table("/dev/zero")
                outcome = "loaded"
            except RuntimeError as error:
                outcome = str(error)
            except MemoryError:
                outcome = "MemoryError"
        print(json.dumps([outcome, k.memory_recall(agent, cid)]))
    """)
    assert out == ["Cannot read file '/dev/zero': file larger than 268435456 bytes", "kept"]

CLAIMS = [
    # Confirmed through the table: code and description looked up.
    {"item": "Type 2 Diabetes", "quote": ' "type 2 diabetes" ', "support": "explicit"},
    {"item": "chest pain", "quote": "chest pain", "support": " Implied "},
    {"item": "fever", "quote": "fever", "support": "explicit"},
    # A description without a code is ignored: no code, so review.
    {"item": "x", "quote": "chest pain", "support": "explicit", "code_desc": "ignored"},
    {"item": "y", "support": "yes", "code": "C1", "other": "kept out"},
    {"item": "z", "quote": "chest pain", "support": "EXPLICIT", "code": "Z9"},
]


def test_verify_claims(grounded):
    result = grounded.verify_claims(CLAIMS, SOURCE, "bsource")
    assert set(result) == {"confirmed", "rejected", "confirmed_count", "rejected_count",
                           "needs_review_count", "total", "validity_ratio", "warnings",
                           "trust_score", "trust_grade", "claim_validity"}
    assert result["confirmed"] == [
        {"item": "Type 2 Diabetes", "code": "E11.9", "code_desc": "Type 2 diabetes mellitus",
         "quote": ' "type 2 diabetes" ', "reason": "evidence quote found in source, code=E11.9"},
        {"item": "z", "code": "Z9", "code_desc": "", "quote": "chest pain",
         "reason": "evidence quote found in source, code=Z9"},
    ]
    assert result["rejected"] == [
        {"item": "fever", "code": "", "outcome": "rejected",
         "reason": "evidence quote not found in source record (hallucinated evidence)"},
        {"item": "y", "code": "C1", "outcome": "rejected",
         "reason": "support=absent \u2014 not documented in source"},
    ]
    assert (result["confirmed_count"], result["rejected_count"], result["needs_review_count"],
            result["total"]) == (2, 2, 2, 6)
    assert result["validity_ratio"] == pytest.approx(1 / 3)
    assert result["warnings"] == [
        "needs_review: 'chest pain' \u2014 support=implied \u2014 requires physician/human "
        "confirmation",
        "rejected: 'fever' \u2014 evidence quote not found in source record (hallucinated "
        "evidence)",
        "needs_review: 'x' \u2014 evidence found but no code mapping in grounding table",
        "rejected: 'y' \u2014 support=absent \u2014 not documented in source",
    ]
    assert result["claim_validity"] == 7  # 20 * 2 / 6, rounded
    assert result["trust_grade"] == "F"
    assert grounded.verify_claims(CLAIMS, SOURCE, "other cid") == result


def test_claim_defaults(k):
    # No keys: an absent-support claim on "conditions"; no table, no code.
    result = k.verify_claims([{}], "s", "c")
    assert result["rejected"] == [{"item": "", "code": "", "outcome": "rejected",
                                   "reason": "support=absent \u2014 not documented in source"}]
    # Without a table, an explicit claim found in the source needs review.
    result = k.verify_claims([{"item": "Type 2 Diabetes", "quote": "s", "support": "explicit"}],
                             "s", "c")
    assert result["needs_review_count"] == 1 and result["confirmed"] == []


def test_verify_no_claims_on_a_fresh_object(k):
    result = k.verify_claims([], "s", "c")
    assert result["confirmed"] == [] and result["rejected"] == [] and result["warnings"] == []
    assert (result["total"], result["validity_ratio"], result["claim_validity"]) == (0, 1.0, 20)
    assert (result["trust_score"], result["trust_grade"]) == (0, "N/A")
    one = k.verify_claims([{"item": "i"}], "s", "c")
    assert one["trust_grade"] == "F"


@pytest.mark.parametrize("profile", [(), ("default",), ("Financial",), ("anything",)])
def test_judgment_of_a_fresh_kernel(k, profile):
    report = k.judgment(*profile)
    assert set(report) == JUDGMENT_KEYS
    assert (report["score"], report["grade"]) == (66, "C")
    assert report["explanation"] == "66/100 \u2014 weakest: audit (0%)"
    assert report["warnings"] == ["Only 0 ops (min 1)"]
    assert report["operations_analyzed"] == 0
    assert set(report["dimensions"]) == DIMENSIONS == set(report["weighted"])
    assert all(isinstance(v, float) for v in report["dimensions"].values())
    assert all(isinstance(v, int) for v in report["weighted"].values())


def test_judgment_profiles_weigh_differently(k):
    agent = k.register_agent("a")
    k.memory_write(agent, "x", "u", "pipe")
    weighted = {name: k.judgment(name)["weighted"] for name in ("default", "financial",
                                                               "medical")}
    assert weighted["default"] != weighted["financial"] != weighted["medical"]
    assert k.judgment()["operations_analyzed"] == k.audit_count()


def test_judgment_with_claims(grounded):
    report = grounded.judgment_with_claims(CLAIMS, SOURCE, "c", profile="medical")
    assert set(report) == JUDGMENT_KEYS | {"confirmed_count", "rejected_count", "validity_ratio"}
    assert (report["confirmed_count"], report["rejected_count"]) == (2, 2)
    assert report["validity_ratio"] == pytest.approx(1 / 3)
    without = grounded.judgment_with_claims([], SOURCE, "c")
    assert without["validity_ratio"] == 1.0


@pytest.mark.parametrize("call, message", [
    (lambda k: k.judgment(None), "argument 'profile'"),
    (lambda k: k.judgment_with_claims([], "s", "c", None), "argument 'profile'"),
    (lambda k: k.verify_claims([1], "s", "c"),
     "argument 'claims_dicts': 'int' object cannot be converted to 'PyDict'"),
    (lambda k: k.verify_claims("ab", "s", "c"),
     "argument 'claims_dicts': Can't extract `str` to `Vec`"),
    (lambda k: k.verify_claims([{"item": 1}], "s", "c"), "argument 'claims_dicts'"),
    (lambda k: k.verify_claims([{1: "x"}], "s", "c"), "argument 'claims_dicts'"),
    (lambda k: k.verify_claims([], None, "c"), "argument 'source_text'"),
    (lambda k: k.load_grounding_json(None), "argument 'json_str'"),
    (lambda k: k.lookup_code("c"),
     "Korvane.lookup_code() missing 1 required positional argument: 'term'"),
])
def test_argument_errors(k, call, message):
    with pytest.raises(TypeError) as info:
        call(k)
    assert str(info.value).startswith(message)
