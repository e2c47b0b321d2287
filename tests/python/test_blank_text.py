"""Blank text, empty or made only of white space and invisible format
characters, matches nothing wherever text is matched: a claim's quote, a
grounding table's entry name, a knowledge keyword, an entity name. Each
matcher below answers what a text matched (a list); a blank text matches
nothing, while real text, with inner white space or an invisible character
among its letters included, matches as it always did."""
import json
import re

import pytest

# Each text is in the claims' source, in an entity id of the keyword world,
# and in a term looked up in the grounding table, so that a blank one taken
# for text would match there.
BLANKS = ["", " ", "\u3000", "\u200b", "\ufeff", "\u2060", "\u00ad\u034f\ufe0f",
          " \u00a0\u200b"]
REAL = ["asthma", "chronic asthma", "as\u200bthma"]

SOURCE = ("Seen for chronic asthma; as\u200bthma noted \u00a0\u200b\ufeff\u2060"
          "\u00ad\u034f\ufe0f\u3000.")
# An entity id that holds every blank text and reads as a word.
INVISIBLE_ID = "as\u200bthma \u00a0\u200b\ufeff\u2060\u00ad\u034f\ufe0f\u3000x"


def confirmed_by_quote(k, agent, text):
    # The quote stands between double quotes, which the check strips.
    claim = {"item": "asthma", "quote": f'"{text}"', "support": "explicit", "code": "J45"}
    result = k.verify_claims([claim], SOURCE, "")
    if not result["confirmed"]:
        # A blank quote is no quote at all.
        without = {key: value for key, value in claim.items() if key != "quote"}
        assert result == k.verify_claims([without], SOURCE, "")
    return [confirmed["code"] for confirmed in result["confirmed"]]


BLANK_NAME_REFUSED = re.compile(
    r"Entry #2 in 'conditions' has a blank name \"( |\\u\{[0-9a-f]+\})*\"")


def grounded_by_entry_named(k, agent, text):
    k.load_grounding_json(json.dumps({"conditions": {"asthma": {"icd10": "J45"}}}))
    table = {"conditions": {"wheeze": {"icd10": "R06.2"}, text: {"icd10": "X99"}}}
    try:
        k.load_grounding_json(json.dumps(table))
    except RuntimeError as refused:
        # Named by its place, its name escaped; the table loaded before stays.
        assert BLANK_NAME_REFUSED.fullmatch(str(refused)), str(refused)
        assert k.lookup_code("conditions", "asthma")["code"] == "J45"
    entry = k.lookup_code("conditions", f"chronic {text} today")
    return [entry["code"]] if entry else []


def keyword_world(k, agent):
    k.memory_write(agent, "Seen at the clinic.", "u", "p",
                   entities=["chronic asthma", INVISIBLE_ID])
    k.memory_write(agent, "Carol owes 500 dollars.", "u", "p", entities=["Debt"])


def found_by_knowledge_query(k, agent, text):
    keyword_world(k, agent)
    k.knowledge_ingest("ns:a")
    return sorted(hit["id"] for hit in k.knowledge_query(keywords=[text]))


def found_by_rag_retrieve(k, agent, text):
    keyword_world(k, agent)
    k.knowledge_ingest("ns:a")
    return sorted({fact["entity_id"] for fact in k.rag_retrieve(keywords=[text])["facts"]})


def found_by_knowledge_retrieve(k, agent, text):
    keyword_world(k, agent)
    k.knowledge_ingest_full(agent, "ns:a")
    return sorted(k.knowledge_retrieve(keywords=[text])["entities"])


def ingest_world(k, agent, text):
    k.memory_write(agent, "Blood test normal.", "u", "p", entities=[text, "BloodTest"])
    k.memory_write(agent, "Carol owes 500 dollars.", "u", "p", entities=[text, "Debt"])


def entities_by_knowledge_ingest(k, agent, text):
    ingest_world(k, agent, text)
    k.knowledge_ingest("ns:a")
    named = sorted(set(k.knowledge_entity_ids()) - {"BloodTest", "Debt"})
    # Only a name that became an entity links the two packets.
    facts = {fact["text"] for fact in k.rag_retrieve(entities=["BloodTest"])["facts"]}
    assert ("Carol owes 500 dollars." in facts) == bool(named)
    return named


def entities_by_knowledge_ingest_full(k, agent, text):
    ingest_world(k, agent, text)
    k.knowledge_ingest_full(agent, "ns:a")
    return sorted(set(k.knowledge_retrieve(entities=["BloodTest"])["entities"]) - {"BloodTest"})


def entities_by_knowledge_compile(k, agent, text):
    k.knowledge_compile(agent, "insight", [], [text, "BloodTest"])
    # The binding engine's graph lists no ids; its count tells whether the
    # text became an entity beside BloodTest.
    total = k.knowledge_ingest_full(agent, "ns:none")["total_entities"]
    return [text] * (total - 1)


def entities_by_knowledge_add_entity(k, agent, text):
    try:
        k.knowledge_add_entity(text, "condition", ["t"])
    except RuntimeError as refused:
        assert str(refused).startswith("Blank entity id: \""), str(refused)
    return k.knowledge_entity_ids()


def neighbors_by_knowledge_add_edge(k, agent, text):
    for ends in ((text, "BloodTest"), ("BloodTest", text)):
        try:
            k.knowledge_add_edge(*ends, "related", 1.0)
        except RuntimeError as refused:
            assert str(refused).startswith("Blank entity id: \""), str(refused)
    return k.knowledge_neighbors("BloodTest")


KEYWORD_HITS = {"asthma": ["chronic asthma"], "chronic asthma": ["chronic asthma"],
                "as\u200bthma": [INVISIBLE_ID]}
# What each matcher answers for a real text.
MATCHES = {
    confirmed_by_quote: lambda text: ["J45"],
    grounded_by_entry_named: lambda text: ["X99"],
    found_by_knowledge_query: KEYWORD_HITS.get,
    found_by_rag_retrieve: KEYWORD_HITS.get,
    found_by_knowledge_retrieve: KEYWORD_HITS.get,
    entities_by_knowledge_ingest: lambda text: [text],
    entities_by_knowledge_ingest_full: lambda text: [text],
    entities_by_knowledge_compile: lambda text: [text],
    entities_by_knowledge_add_entity: lambda text: [text],
    neighbors_by_knowledge_add_edge: lambda text: [text],
}


@pytest.mark.parametrize("matcher, text, matched", [
    *[(matcher, blank, []) for matcher in MATCHES for blank in BLANKS],
    *[(matcher, real, answer(real)) for matcher, answer in MATCHES.items() for real in REAL],
], ids=lambda value: value.__name__ if callable(value) else repr(value))
def test_blank_text_matches_nothing(k, agent, matcher, text, matched):
    assert matcher(k, agent, text) == matched


# Blank is White_Space and Default_Ignorable_Code_Point only: a text that
# shows little or nothing but is neither is text, and matches as text.
LOOKS_BLANK = ["\u2800", "\u0301", "\x01", "\x7f"]  # braille blank, a lone mark, controls


@pytest.mark.parametrize("matcher", [
    grounded_by_entry_named, entities_by_knowledge_ingest, entities_by_knowledge_ingest_full,
    entities_by_knowledge_compile, entities_by_knowledge_add_entity,
    neighbors_by_knowledge_add_edge,
], ids=lambda matcher: matcher.__name__)
@pytest.mark.parametrize("text", LOOKS_BLANK, ids=ascii)
def test_text_that_looks_blank_matches_as_text(k, agent, matcher, text):
    assert matcher(k, agent, text) == MATCHES[matcher](text)


@pytest.mark.parametrize("text", LOOKS_BLANK, ids=ascii)
def test_a_quote_or_keyword_that_looks_blank_matches_as_text(k, agent, text):
    claim = {"item": "asthma", "quote": f'"{text}"', "support": "explicit", "code": "J45"}
    confirmed = k.verify_claims([claim], f"Seen for asthma {text} today.", "")["confirmed"]
    assert [c["code"] for c in confirmed] == ["J45"]
    assert k.verify_claims([claim], "Seen for asthma today.", "")["confirmed"] == []
    keyword_world(k, agent)
    k.memory_write(agent, "Noted.", "u", "p", entities=[f"x{text}y"])
    k.knowledge_ingest("ns:a")
    assert [hit["id"] for hit in k.knowledge_query(keywords=[text])] == [f"x{text}y"]
