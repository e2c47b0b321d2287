"""Folder and engine-store methods: folders of JSON values and the store's counts."""
import json
import random
import time

import pytest


def now_ms():
    return time.time_ns() // 1_000_000


def test_create_folders_list_with_owner_debug_text(k):
    before = now_ms()
    assert k.create_agent_folder("pid:000001", "notes", "scratch") is None
    assert k.create_tool_folder("search", "cache", "results") is None
    after = now_ms()
    folders = sorted(k.list_folders(), key=lambda f: f["namespace"])
    created = [f.pop("created_at") for f in folders]
    assert folders == [
        {"namespace": "agent:pid:000001/notes", "owner": 'Agent("pid:000001")',
         "description": "scratch", "entry_count": 0},
        {"namespace": "tool:search/cache", "owner": 'Tool("search")',
         "description": "results", "entry_count": 0},
    ]
    assert all(before <= t <= after for t in created)


@pytest.mark.parametrize("pid, owner", [
    ('a"b', r'Agent("a\"b")'),
    ("a\\b", r'Agent("a\\b")'),
    ("t\tn\nr\r0\0", r'Agent("t\tn\nr\r0\0")'),
    ("\x7f\x01", r'Agent("\u{7f}\u{1}")'),
    ("é", 'Agent("é")'),
])
def test_owner_text_escapes_the_id(k, pid, owner):
    k.create_agent_folder(pid, "f", "")
    [folder] = k.list_folders()
    assert folder["owner"] == owner
    assert folder["namespace"] == f"agent:{pid}/f"


def test_existing_folder_is_kept(k):
    k.create_agent_folder("pid:000001", "notes", "first")
    k.folder_put("agent:pid:000001/notes", "k", "1")
    k.create_agent_folder("pid:000001", "notes", "second")
    # Another pid and folder name can make the same namespace: the first folder stays.
    k.create_agent_folder("pid:000001/notes", "", "third")
    k.create_agent_folder("pid:000001", "notes/", "fourth")
    assert sorted((f["namespace"], f["owner"], f["description"], f["entry_count"])
                  for f in k.list_folders()) == [
        ("agent:pid:000001/notes", 'Agent("pid:000001")', "first", 1),
        ("agent:pid:000001/notes/", 'Agent("pid:000001/notes")', "third", 0)]


def test_put_makes_a_system_folder_that_create_keeps(k):
    k.folder_put("agent:pid:000001/notes", "k", "1")
    k.create_agent_folder("pid:000001", "notes", "scratch")
    [folder] = k.list_folders()
    assert (folder["owner"], folder["description"], folder["entry_count"]) == ("System", "", 1)


@pytest.mark.parametrize("text, stored", [
    ("42", "42"),
    (" [1 , 2] ", "[1,2]"),
    ('{"b":1,"a":2}', '{"a":2,"b":1}'),
    ('{"k":1,"k":2}', '{"k":2}'),
    ("hello", '"hello"'),
    ("", '""'),
    ("null", "null"),
    ("1.50", "1.5"),
    ("1e2", "100.0"),
    ("1e16", "1e+16"),
    ("18446744073709551616", "1.8446744073709552e+19"),
    ("-9223372036854775808", "-9223372036854775808"),
    ("1e400", '"1e400"'),
    ('"\\ud800"', '"\\"\\\\ud800\\""'),
    ('"\\u00e9\\u0001"', '"\u00e9\\u0001"'),
    ("[" * 127 + "]" * 127, "[" * 127 + "]" * 127),
    ("[" * 128 + "]" * 128, '"' + "[" * 128 + "]" * 128 + '"'),
    ("42 x", '"42 x"'),
])
def test_put_then_get_compact_json(k, text, stored):
    assert k.folder_put("ns", "key", text) is None
    assert k.folder_get("ns", "key") == stored


def random_text(rng):
    return "".join(rng.choice(["a", "B", "\n", "\x01", "\x7f", "\u00e9", "\"", "\\", "/",
                               "\U0001f600"]) for _ in range(rng.randrange(4)))


def random_document(rng, depth=0):
    """A value of integers, texts, booleans and nulls, nested a few levels."""
    kind = rng.randrange(2 if depth > 4 else 4)
    if kind == 0:
        return rng.choice([0, -1, 7, 2**63 - 1, -2**63, 2**64 - 1, True, False, None])
    if kind == 1:
        return random_text(rng)
    if kind == 2:
        return [random_document(rng, depth + 1) for _ in range(rng.randrange(4))]
    return {random_text(rng) if rng.randrange(2) else rng.choice("abAB"):
            random_document(rng, depth + 1) for _ in range(rng.randrange(5))}


def test_values_come_back_as_canonical_compact_json(k):
    # Members written in any order, repeated keys and any spacing come back
    # as the compact text with keys in ascending order, the last repeat kept.
    rng = random.Random(20261212)
    for i in range(500):
        value = random_document(rng)
        text = json.dumps(value, ensure_ascii=rng.randrange(2) == 0,
                          indent=rng.choice([None, 1]))
        if isinstance(value, dict) and value and rng.randrange(2):
            first = next(iter(value))
            text = text[:-1].rstrip() + ", " + json.dumps(first) + ": 5}"
            value[first] = 5
        k.folder_put("ns", str(i), text)
        assert k.folder_get("ns", str(i)) == json.dumps(
            value, ensure_ascii=False, separators=(",", ":"), sort_keys=True), text


def test_get_missing_gives_none_and_null_is_text(k):
    k.folder_put("ns", "n", "null")
    assert k.folder_get("ns", "n") == "null"
    assert k.folder_get("ns", "other") is None
    assert k.folder_get("other", "n") is None


def test_put_replaces_and_keys_are_exact(k):
    k.folder_put("ns", "k", "1")
    k.folder_put("ns", "k", "2")
    k.folder_put("ns", "K", "3")
    k.folder_put("ns", "k\0", "4")
    k.folder_put("NS", "k", "5")
    assert [k.folder_get("ns", key) for key in ("k", "K", "k\0")] == ["2", "3", "4"]
    assert k.folder_get("NS", "k") == "5"
    assert k.folder_keys("ns") == ["K", "k", "k\0"]


def test_folder_keys_sorted_by_bytes_with_prefix(k):
    for key in ("b", "a2", "a10"):
        k.folder_put("ns", key, "0")
    assert k.folder_keys("ns") == ["a10", "a2", "b"]
    assert k.folder_keys("ns", None) == ["a10", "a2", "b"]
    assert k.folder_keys("ns", "") == ["a10", "a2", "b"]
    assert k.folder_keys("ns", "a") == ["a10", "a2"]
    assert k.folder_keys("ns", prefix="a1") == ["a10"]
    assert k.folder_keys(namespace="ns", prefix="c") == []
    assert k.folder_keys("unknown") == []


def test_delete_key_keeps_folder_delete_folder_drops_it(k):
    k.folder_put("ns", "a", "1")
    k.folder_delete("ns", "a")
    k.folder_delete("ns", "a")
    k.folder_delete("unknown", "a")
    assert [(f["namespace"], f["entry_count"]) for f in k.list_folders()] == [("ns", 0)]
    k.folder_put("ns", "b", "2")
    assert k.delete_folder("ns") is None
    k.delete_folder("unknown")
    assert k.list_folders() == []
    assert k.folder_get("ns", "b") is None
    assert k.folder_keys("ns") == []


def test_engine_stats_counts_folders_only(k):
    assert k.engine_stats() == {"folders": 0, "tools": 0, "policies": 0}
    k.create_agent_folder("pid:000001", "notes", "")
    k.folder_put("written", "k", "1")
    # Governance policies are no engine-store records.
    k.add_policy("p1", "deny all", [{"effect": "deny", "action_pattern": "*"}])
    assert k.policy_count() == 1
    assert k.engine_stats() == {"folders": 2, "tools": 0, "policies": 0}


def test_repr_counts_folders(k):
    k.create_tool_folder("search", "cache", "")
    k.folder_put("ns", "k", "1")
    assert repr(k).endswith(", folders=2)")


@pytest.mark.parametrize("call, message", [
    (lambda k: k.folder_put("ns", "k", {"a": 1}),
     "argument 'value': 'dict' object cannot be converted to 'PyString'"),
    (lambda k: k.folder_put("ns", 1, "v"),
     "argument 'key': 'int' object cannot be converted to 'PyString'"),
    (lambda k: k.folder_keys("ns", 3),
     "argument 'prefix': 'int' object cannot be converted to 'PyString'"),
    (lambda k: k.create_agent_folder("p", "f", None),
     "argument 'description': 'NoneType' object cannot be converted to 'PyString'"),
])
def test_conversion_errors_name_the_argument(k, call, message):
    with pytest.raises(TypeError) as raised:
        call(k)
    assert str(raised.value) == message
    assert k.list_folders() == []


@pytest.mark.parametrize("call", [
    lambda k: k.folder_get("ns"),
    lambda k: k.folder_delete("ns", "k", "extra"),
    lambda k: k.list_folders(1),
    lambda k: k.engine_stats(x=1),
    lambda k: k.delete_folder(),
])
def test_wrong_arguments_raise_type_error(k, call):
    with pytest.raises(TypeError):
        call(k)


def test_a_value_too_large_to_hold_raises_memory_error_and_changes_nothing(limited_child):
    # A 10^7-element array and a 10^6-member object, put with room for a
    # part of them, then for all: each put either fails with MemoryError,
    # leaving the store without the key, or stores the whole value. The
    # process never aborts and the object stays usable.
    seen, kept, recalled = limited_child('''
        k = Korvane("p", "m", "k")
        agent = k.register_agent("a")
        small = k.memory_write(agent, "small", "u", "p")
        k.folder_put("ns:f", "kept", '{"n": 1}')
        # Each text is made just before its puts, the array without a list
        # whose freed memory the put could take without mapping more.
        values = {"array": lambda: "[" + "1," * (10**7 - 1) + "1]",
                  "object": lambda: "{" + ",".join('"k%d":%d' % (i, i) for i in range(10**6)) + "}"}
        seen = []
        for key, make in values.items():
            text = make()
            for extra in (1 << 20, 4 << 20, 16 << 20, 64 << 20, 256 << 20):
                try:
                    with address_space(extra):
                        k.folder_put("ns:f", key, text)
                    stored = k.folder_get("ns:f", key)
                    seen.append([key, "stored", len(stored) == len(text)])
                    k.folder_delete("ns:f", key)
                except MemoryError:
                    seen.append([key, "MemoryError", k.folder_keys("ns:f") == ["kept"]])
        print(json.dumps([seen, k.folder_get("ns:f", "kept"), k.memory_recall(agent, small)]))
    ''')
    assert any(outcome == "MemoryError" for _, outcome, _ in seen), seen
    assert all(whole for _, _, whole in seen), seen
    assert kept == '{"n":1}' and recalled == "small"


def test_a_folder_that_cannot_grow_raises_memory_error_and_stays_usable(limited_child):
    # Keys put one by one with little room to spare, until the folder's
    # table cannot grow: the put that fails leaves the folder as it was, the
    # store takes puts again once there is room, and nothing aborts, also not
    # when the object is freed.
    count, listed, value, after = limited_child('''
        k = Korvane("p", "m", "k")
        keys = ["key%07d" % i for i in range(2_000_000)]
        count = 0
        try:
            with address_space(8 << 20):
                for key in keys:
                    k.folder_put("ns:f", key, "[1]")
                    count += 1
        except MemoryError:
            pass
        listed = len(k.folder_keys("ns:f"))
        k.folder_put("ns:f", "after", "2")
        result = [count, listed, k.folder_get("ns:f", keys[0]), k.folder_get("ns:f", "after")]
        del k
        print(json.dumps(result))
    ''')
    assert 0 < count < 2_000_000
    assert listed == count and value == "[1]" and after == "2"


def test_result_dicts_keep_their_key_order(k):
    k.create_agent_folder("pid:000001", "notes", "d")
    assert list(k.list_folders()[0]) == ["namespace", "owner", "description", "entry_count",
                                         "created_at"]
    assert list(k.engine_stats()) == ["folders", "tools", "policies"]
