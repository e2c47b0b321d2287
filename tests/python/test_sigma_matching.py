"""Texts compared without regard to case take final sigma and sigma as one
letter: lower-casing picks "ς" for a capital sigma at the end of a word and
"σ" inside one, so the same letters cut out of a word would lower-case
otherwise than in the word. What the calls return stays as it was given."""
import json

import pytest

FOUND = "evidence quote found in source, code=R50"


# (source, quote): each quote is the source's own letters.
@pytest.mark.parametrize("source, quote", [
    ("Ο ΑΣΘΕΝΗΣ ΕΧΕΙ ΠΥΡΕΤΟ", "ΑΣ"),               # capital sigma at the cut, inside the word
    ("Ο ΑΣΘΕΝΗΣ ΕΧΕΙ ΠΥΡΕΤΟ", "Ο ΑΣ"),
    ("Ο ΑΣΘΕΝΗΣ ΕΧΕΙ ΠΥΡΕΤΟ", '"ΑΣ"'),             # the quote's own double quotes end the word
    ("ΔΙΑΓΝΩΣΗ: ΠΥΡΕΤΟΣ", "ΔΙΑΓΝΩΣ"),
    ("ΔΙΑΓΝΩΣΗ: ΠΥΡΕΤΟΣ", "ΠΥΡΕΤΟΣ"),              # at the end of the word, as before
    ("ο ασθενής έχει πυρετό", "ας"),               # small final sigma, sigma in the source
    ("ο ασθενής έχει πυρετό", "ΑΣ"),
    ("διάγνωση: πυρετός", "πυρετόσ"),              # sigma in the quote, final sigma in the source
    ("διάγνωση: πυρετός", "ΤΌΣ"),
    ("ΔΙΑΓΝΩΣΗ: ΠΥΡΕΤΟΣ", "πυρετος"),
    ("Patient ΑΣΘΕΝΗΣ", "patient ασ"),
])
def test_a_verbatim_quote_is_confirmed(k, source, quote):
    claim = {"item": "fever", "quote": quote, "support": "explicit", "code": "R50"}
    result = k.verify_claims([claim], source, "c")
    assert result["confirmed_count"] == 1, result["warnings"]
    # The quote is given back as it came.
    assert result["confirmed"][0]["quote"] == quote
    assert result["confirmed"][0]["reason"] == FOUND


@pytest.mark.parametrize("entity_id, keyword", [
    ("ΑΣΘΕΝΗΣ", "ΑΣ"),
    ("ΑΣΘΕΝΗΣ", "ας"),
    ("ΑΣΘΕΝΗΣ", "ΘΕΝΗσ"),
    ("Διάγνωσης", "ΓΝΩΣ"),
    ("Διάγνωσης", "ΗΣ"),                          # at the end of the word, as before
    ("πυρετός", "πυρετόσ"),
    ("ΠΥΡΕΤΟΣ", "ΠΥΡΕΤΟΣ"),
])
def test_a_keyword_cut_from_an_id_finds_its_entity(k, entity_id, keyword):
    k.knowledge_add_entity("other")
    k.knowledge_add_entity(entity_id)
    assert [hit["id"] for hit in k.knowledge_query(keywords=[keyword])] == [entity_id]


@pytest.mark.parametrize("tag, keyword", [
    ("πυρετος", "ΠΥΡΕΤΟΣ"),                        # as before
    ("πυρετος", "πυρετοσ"),
    ("ασ", "ΑΣ"),
    ("ας", "ασ"),
])
def test_a_keyword_finds_a_tag_whatever_its_sigmas(k, tag, keyword):
    k.knowledge_add_entity("x", tags=[tag, "other"])
    k.knowledge_add_entity("y", tags=["other"])
    [hit] = k.knowledge_query(keywords=[keyword])
    assert hit["id"] == "x"


def test_a_tag_with_a_capital_letter_is_still_found_by_no_keyword(k):
    k.knowledge_add_entity("x", tags=["Πυρετος"])
    assert k.knowledge_query(keywords=["πυρετος"]) == []
    assert k.knowledge_query(keywords=["πυρετοσ"]) == []


def test_a_keyword_cut_from_a_packets_text_finds_its_entity(k, agent):
    k.memory_write(agent, "Ο ΑΣΘΕΝΗΣ ΕΧΕΙ ΠΥΡΕΤΟ", "u", "pipe", entities=["p1"])
    k.knowledge_ingest("ns:a")
    assert [hit["id"] for hit in k.knowledge_query(keywords=["ΑΣ"])] == ["p1"]


@pytest.mark.parametrize("name, term", [
    ("ΠΥΡΕΤΟΣ", "πυρετοσ"),                        # the whole name
    ("πυρετοσ", "ΠΥΡΕΤΟΣ"),
    ("ΑΣΘΜΑ", "ΑΣ"),                               # contained in the name
    ("ΑΣ", "ΑΣΘΜΑ"),                               # containing it
])
def test_a_grounding_name_matches_whatever_its_sigmas(k, name, term):
    k.load_grounding_json(json.dumps({"conditions": {name: {"icd10": "R50"}}}))
    assert k.lookup_code("conditions", term) == {"code": "R50", "desc": "", "system": "icd10"}


def test_a_claim_cut_inside_a_word_is_grounded_by_its_item(k):
    k.load_grounding_json(json.dumps({"conditions": {"ΑΣΘΜΑ": {"icd10": "J45"}}}))
    claim = {"item": "ΑΣ", "quote": "ΑΣ", "support": "explicit"}
    result = k.verify_claims([claim], "ΙΣΤΟΡΙΚΟ ΑΣΘΜΑΤΟΣ", "c")
    assert result["confirmed"] == [{"item": "ΑΣ", "code": "J45", "code_desc": "", "quote": "ΑΣ",
                                    "reason": "evidence quote found in source, code=J45"}]
