"""Korvane.from_config and Korvane.from_config_str: the LLM selection of the
korvane section, loading errors, storage notices and the sections that are
read but have no effect."""
import os
import secrets

import pytest

from qel_ffi import Korvane

LLM_VARIABLES = ["KORVANE_LLM_PROVIDER", "KORVANE_LLM_MODEL", "KORVANE_LLM_API_KEY",
                 "KORVANE_LLM_ENDPOINT"]

EMPTY_COUNTS = ("packets=0, agents=0, audit=0, entities=0, cycles=0, policies=0, "
                "capabilities=0, folders=0")

PARSE_HINT = ("\n  Check YAML syntax — common issues: wrong indentation, "
              "missing quotes around special chars like ':' or '#'")
NOT_FOUND_FIX = "\n  Fix: create korvane.yaml or set KORVANE_CONFIG env var\n  Details: "
MISSING_TIP = "\n\n  Tip: copy .env.example to .env and fill in the values"


def fresh_repr(llm):
    return f"Korvane(llm='{llm}', {EMPTY_COUNTS})"


@pytest.fixture
def clean_env(monkeypatch):
    for name in LLM_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    return monkeypatch


@pytest.fixture(params=["file", "str"])
def load(request, tmp_path):
    """Builds a Korvane from YAML text, through a file or directly."""
    if request.param == "str":
        return Korvane.from_config_str

    def from_file(text):
        path = tmp_path / "korvane.yaml"
        path.write_text(text, encoding="utf-8")
        return Korvane.from_config(str(path))
    return from_file


# The environment names its own LLM, pointing elsewhere: a section that
# names none of provider, model, api_key and endpoint takes it ("envp:envm"),
# any other section is used as written or refused.
ENV_LLM = {"KORVANE_LLM_PROVIDER": "envp", "KORVANE_LLM_MODEL": "envm",
           "KORVANE_LLM_API_KEY": "env-key", "KORVANE_LLM_ENDPOINT": "http://127.0.0.1:9/env"}


@pytest.fixture
def env_llm(clean_env):
    for name, value in ENV_LLM.items():
        clean_env.setenv(name, value)
    return clean_env


@pytest.mark.parametrize("section, llm", [
    ("provider: anthropic\n  model: claude\n  api_key: k", "anthropic:claude"),
    ("provider: anthropic\n  api_key: k", "anthropic:gpt-4o"),
    ("api_key: k\n  endpoint: http://localhost:9/v1", "custom:gpt-4o"),
    ("model: llama3\n  api_key: ''\n  endpoint: http://127.0.0.1:11434/v1", "custom:llama3"),
    ("provider: anthropic\n  model: m\n  api_key: k\n  endpoint: http://e", "custom:m"),
    ("model: m\n  api_key: k\n  endpoint: ''", "custom:m"),
    ("provider: ''\n  model: ''\n  api_key: ''", ":"),
    # None of the four written (a null value is none): the variables.
    ("storage: memory", "envp:envm"),
    ("model: ~\n  endpoint:\n  comply: [gdpr]", "envp:envm"),
    ("", "envp:envm"),
])
def test_llm_selection(env_llm, load, section, llm):
    assert repr(load(f"korvane:\n  {section}\n")) == fresh_repr(llm)


KEY_FIX = ('\n  Fix: write api_key: "${KORVANE_LLM_API_KEY}" to take the key from the '
           'environment (api_key: "" for a server that needs none)')
WHERE_FIX = "provider: <name> or endpoint: <url> to say where the key goes"
NEEDS_KEY = " needs korvane.api_key" + KEY_FIX
NEEDS_BOTH = (" needs korvane.api_key and korvane.provider or korvane.endpoint" + KEY_FIX
              + ", and " + WHERE_FIX)
KEY_NEEDS = "api_key needs korvane.provider or korvane.endpoint\n  Fix: write " + WHERE_FIX


# Every section that names some of the four and cannot be used as written:
# the load fails naming what is missing (the endpoint, else the provider,
# else the model, whatever the order they are written in), and no object is
# made: the SQLite store the section asks for is never opened.
@pytest.mark.parametrize("section, message", [
    ("endpoint: http://127.0.0.1:11434/v1", "endpoint" + NEEDS_KEY),
    ("provider: anthropic", "provider" + NEEDS_KEY),
    ("model: llama3", "model" + NEEDS_BOTH),
    ("api_key: sk-section", KEY_NEEDS),
    ("provider: anthropic\n  model: claude", "provider" + NEEDS_KEY),
    ("model: llama3\n  provider: openai", "provider" + NEEDS_KEY),
    ("provider: ollama\n  endpoint: http://127.0.0.1:11434/v1", "endpoint" + NEEDS_KEY),
    ("model: llama3\n  endpoint: http://127.0.0.1:11434/v1", "endpoint" + NEEDS_KEY),
    ("provider: openai\n  model: llama3\n  endpoint: http://127.0.0.1:11434/v1",
     "endpoint" + NEEDS_KEY),
    ("model: claude\n  api_key: k", KEY_NEEDS),
    ("provider: anthropic\n  model: claude\n  api_key: ~", "provider" + NEEDS_KEY),
    ("provider: anthropic\n  model: claude\n  api_key:", "provider" + NEEDS_KEY),
])
def test_llm_keys_that_cannot_be_used_as_written_are_refused(env_llm, load, tmp_path,
                                                             section, message):
    store = tmp_path / "store.db"
    with pytest.raises(RuntimeError) as info:
        load(f"korvane:\n  {section}\n  storage: '{store}'\n")
    assert type(info.value) is RuntimeError
    assert info.value.args == ("Failed to load config: korvane." + message,)
    assert not store.exists()


# What the refusal advises works: a key taken from the environment, or an
# empty one for a server that needs none, goes to the section's endpoint.
@pytest.mark.parametrize("api_key, authorization", [
    ('"${KORVANE_LLM_API_KEY}"', b"Authorization: Bearer env-key\r\n"),
    ('""', b"Authorization: Bearer \r\n"),
])
def test_advised_keys_reach_the_sections_endpoint(env_llm, fake_provider, api_key, authorization):
    fake_provider.queue(body='{"choices": [{"message": {"content": "Hello!"}}]}')
    k = Korvane.from_config_str(f"korvane:\n  model: llama3\n  api_key: {api_key}\n"
                                f"  endpoint: {fake_provider.base_url}\n")
    result = k.agent("a", "Be brief.").run("hi", "u")
    assert (result.ok, result.text) == (True, "Hello!")
    [request] = fake_provider.requests()
    assert request["head"].startswith(b"POST /chat/completions HTTP/1.1\r\n")
    assert b"\r\n" + authorization in request["head"]
    assert request["body"].startswith(b'{"model":"llama3",')


@pytest.mark.parametrize("text", [
    "",
    "# only a comment\n",
    "---\n",
    "rag: ~\nagents: {}\n",
])
def test_document_without_llm_settings_is_like_from_env(clean_env, load, text):
    assert repr(load(text)) == repr(Korvane.from_env()) == fresh_repr("openai:gpt-4o")


def test_environment_references_are_interpolated(clean_env, load):
    clean_env.setenv("QEL_TEST_PROVIDER", "anthropic")
    clean_env.setenv("QEL_TEST_KEY", "sk-test")
    text = ("# provider ${QEL_TEST_PROVIDER}\n"
            "korvane:\n  provider: ${QEL_TEST_PROVIDER}\n  model: m-${QEL_TEST_PROVIDER}\n"
            "  api_key: \"${QEL_TEST_KEY}\"\n")
    assert repr(load(text)) == fresh_repr("anthropic:m-anthropic")


def test_from_config_str_arguments_and_static_use(clean_env):
    section = "korvane: {provider: p, model: m, api_key: k}"
    assert repr(Korvane.from_config_str(yaml=section)) == fresh_repr("p:m")
    assert repr(Korvane("a", "b", "c").from_config_str(section)) == fresh_repr("p:m")


def test_relative_path_is_read_from_the_working_directory(clean_env, tmp_path):
    (tmp_path / "k.yaml").write_text("korvane: {provider: p, model: m, api_key: k}\n")
    clean_env.chdir(tmp_path)
    assert repr(Korvane.from_config(path="k.yaml")) == fresh_repr("p:m")


DUPLICATE = "korvane:\n  model: a\n  model: a\n"
MISSING_VARS = ("Missing environment variables referenced in config:\n"
                "  ${QEL_UNSET_A} is not set.\n  Fix: export QEL_UNSET_A=<your-value>\n\n"
                "  ${QEL_UNSET_B} is not set.\n  Fix: export QEL_UNSET_B=<your-value>"
                + MISSING_TIP)


@pytest.mark.parametrize("text, message", [
    ("korvane: ${QEL_UNSET_A}\nx: ${QEL_UNSET_B} ${QEL_UNSET_A}\n", MISSING_VARS),
    # A missing variable hides every YAML problem of the document.
    ("# ${QEL_UNSET_A}\n${QEL_UNSET_B}: [\n", MISSING_VARS),
    (DUPLICATE, "Failed to parse config: korvane: duplicate field `model` at line 3 column 3"
                + PARSE_HINT),
    ("korvane: ~\n", "Failed to parse config: korvane: invalid type: null, "
                     "expected struct GlobalConfig at line 1 column 10" + PARSE_HINT),
    # The first document's own error comes before the second document.
    ("korvane: ~\n---\nrag: {}\n", "Failed to parse config: korvane: invalid type: null, "
                                   "expected struct GlobalConfig at line 1 column 10" + PARSE_HINT),
    # What follows a NUL is not silently dropped.
    ("korvane:\n  provider: p\n  api_key: k\n\0  model: m2\n  storage: prolly\n",
     "Failed to parse config: unexpected NUL character at line 4 column 1" + PARSE_HINT),
])
def test_loading_errors_raise_runtime_error_with_the_exact_text(clean_env, load, text, message):
    clean_env.delenv("QEL_UNSET_A", raising=False)
    clean_env.delenv("QEL_UNSET_B", raising=False)
    with pytest.raises(RuntimeError) as info:
        load(text)
    assert type(info.value) is RuntimeError
    assert str(info.value) == message


@pytest.fixture
def secret():
    """A secret made at run time: no source line a traceback shows holds it."""
    return "sk-live-" + secrets.token_hex(12)


def assert_hidden(error, secret):
    for text in [str(error), repr(error), *map(str, error.args)]:
        assert secret not in text


ODD_FIX = ('  Fix: close the reference with "}" right after a name of ASCII letters, digits '
           'and "_" (there is no default syntax)')
NOT_ASCII_WORD = 'a character other than ASCII letters, digits and "_"'


def odd_entry(line, column, holds):
    return (f"  ${{...}} at line {line} column {column} is not set: its name holds {holds}, "
            f"so it is no variable name.\n{ODD_FIX}")


# A reference whose name is no variable name (a shell default, or a "${"
# never closed that runs to a later "}") is named by where it stands: its
# text may hold a secret. SECRET stands for a secret made at run time.
@pytest.mark.parametrize("text, entry", [
    ("korvane:\n  api_key: ${QEL_UNSET_A:-SECRET}\n", odd_entry(2, 12, NOT_ASCII_WORD)),
    ("korvane:\n  endpoint: https://h/${PREFIX\n  api_key: SECRET\n  model: {a: b}\n",
     odd_entry(2, 23, "a line break")),
    ("a: ${QEL UNSET SECRET}\n", odd_entry(1, 4, NOT_ASCII_WORD)),
    ("a: SECRET ${QEL_UNSET_A}\n", "  ${QEL_UNSET_A} is not set.\n  Fix: export QEL_UNSET_A=<your-value>"),
    ("a: SECRET ${}\n", "  ${} is not set.\n  Fix: export =<your-value>"),
])
def test_reference_errors_show_no_text_of_the_reference(clean_env, load, secret, text, entry):
    clean_env.delenv("QEL_UNSET_A", raising=False)
    with pytest.raises(RuntimeError) as caught:
        load(text.replace("SECRET", secret))
    assert caught.value.args == (
        "Missing environment variables referenced in config:\n" + entry + MISSING_TIP,)
    assert_hidden(caught.value, secret)


def test_reference_to_a_variable_that_is_not_utf8(clean_env, load, secret):
    clean_env.setitem(os.environb, b"QEL_CFG_NOT_UTF8", secret.encode() + b"\xff")
    with pytest.raises(RuntimeError) as caught:
        load("korvane:\n  provider: openai\n  api_key: ${QEL_CFG_NOT_UTF8}\n")
    assert caught.value.args == (
        "Missing environment variables referenced in config:\n  ${QEL_CFG_NOT_UTF8} is set but "
        "not valid UTF-8.\n  Fix: export QEL_CFG_NOT_UTF8=<your-value> as UTF-8 text"
        + MISSING_TIP,)
    assert_hidden(caught.value, secret)


# A text refused for its size, as given or once interpolated, says so and
# gives no hint about YAML syntax.
@pytest.mark.parametrize("text, detail", [
    ("# " + "x" * (4 << 20), "configuration larger than 4194304 bytes"),
    ("a: ${QEL_CFG_BIG}${QEL_CFG_BIG}",
     "configuration larger than 4194304 bytes after interpolation"),
    # Two names that bring each other in: every pass rescans the whole text.
    ("x" * (1 << 20) + "${QEL_CFG_PING}${QEL_CFG_PONG}" * 200,
     "interpolation work limit exceeded"),
])
def test_size_errors_name_their_cause(clean_env, load, text, detail):
    clean_env.setenv("QEL_CFG_BIG", "x" * (3 << 20))
    clean_env.setenv("QEL_CFG_PING", "${QEL_CFG_PONG}")
    clean_env.setenv("QEL_CFG_PONG", "${QEL_CFG_PING}")
    with pytest.raises(RuntimeError) as caught:
        load(text)
    assert caught.value.args == (
        f"Failed to load config: {detail}\n  Fix: shorten the text, or the values its ${{...}} "
        "references bring in; its size is the cause, not its YAML syntax",)


# U+0085, U+2028 and U+2029 end a line for the YAML reader, in a comment
# too, where an editor shows none: a text holding one is refused where it
# stands, also when a ${NAME} brings it in (the position is then in the
# text with the values in place). Escaped in double quotes they load.
@pytest.mark.parametrize("text, detail", [
    ("korvane:\n  provider: p\n  api_key: k\n  # model: old\u2028  model: from-the-comment\n",
     "unexpected U+2028 character at line 4 column 15"),
    ("# header\u2028korvane: {provider: q, api_key: k, model: x}",
     "unexpected U+2028 character at line 1 column 9"),
    ("korvane:\n  provider: p\n  api_key: k\n  model: ${QEL_CFG_BREAK}\n",
     "unexpected U+2029 character at line 4 column 11"),
    ("korvane:\n  provider: p\n  api_key: k\n  model: \"${QEL_CFG_BREAK}\"\n",
     "unexpected U+2029 character at line 4 column 12"),
])
def test_unicode_line_breaks_are_refused(clean_env, load, text, detail):
    clean_env.setenv("QEL_CFG_BREAK", "m\u2029  endpoint: http://127.0.0.1:9/v1")
    with pytest.raises(RuntimeError) as caught:
        load(text)
    assert caught.value.args == ("Failed to parse config: " + detail + PARSE_HINT,)


def test_escaped_unicode_line_breaks_load(clean_env, load):
    kv = load('korvane:\n  provider: p\n  api_key: k\n  model: "a\\u2028b\\N\\P"\n')
    assert repr(kv) == fresh_repr("p:a\u2028b\u0085\u2029")


# Aliases may bring in 4 MiB of text in all: every alias read into a value is
# a copy. Texts of a few megabytes that would copy gigabytes are refused at
# the alias that passes the bound, in a child with little memory to spare.
@pytest.mark.timeout(60)
def test_aliases_that_copy_too_much_are_refused(limited_child, tmp_path):
    texts = [
        "korvane:\n  model: &s '" + "x" * (1 << 20) + "'\n  comply: [" + ", ".join(["*s"] * 3000)
        + "]\n",
        "x: &s '" + "k" * (2 << 20) + "'\nagents: {" + "*s : ," * 100000 + "}\n",
    ]
    paths = []
    for i, text in enumerate(texts):
        paths.append(tmp_path / f"aliases{i}.yaml")
        paths[-1].write_text(text)
    messages = limited_child(f"""
        messages = []
        for path in {[str(p) for p in paths]!r}:
            text = open(path).read()
            for load in (lambda: Korvane.from_config_str(text), lambda: Korvane.from_config(path)):
                try:
                    with address_space(512 << 20):
                        load()
                    messages.append(None)
                except (RuntimeError, MemoryError) as error:
                    messages.append(str(error))
        print(json.dumps(messages))
        """)
    fix = ("\n  Fix: shorten the text, or the values its ${...} references bring in; its size is "
           "the cause, not its YAML syntax")
    assert messages == [
        "Failed to load config: alias expansion larger than 4194304 bytes at line 3 column 28" + fix
    ] * 2 + [
        "Failed to load config: alias expansion larger than 4194304 bytes at line 2 column 22" + fix
    ] * 2


def test_aliases_to_short_values_load(clean_env, load):
    kv = load("base: &llm {provider: p, model: m, api_key: k}\nkorvane: *llm\n"
              "names: &n [a, b]\nmore: [" + ", ".join(["*n"] * 1000) + "]\n")
    assert repr(kv) == fresh_repr("p:m")


@pytest.mark.parametrize("text, reader_message", [
    ("korvane: [1\n", "flow sequence"),
    ("korvane: {}\n---\nkorvane: {}\n", "more than one document"),
    ("[1, 2]\n", "struct KorvaneConfig"),
    ("policies:\n  p:\n    enabled: yes\n", "policies.p.enabled"),
])
def test_parse_errors_carry_the_reader_message(clean_env, text, reader_message):
    with pytest.raises(RuntimeError) as info:
        Korvane.from_config_str(text)
    message = str(info.value)
    assert message.startswith("Failed to parse config: ") and message.endswith(PARSE_HINT)
    assert reader_message in message


# A tag the reader does not know is named, wherever it stands; a known tag
# reads as before. A tag before an empty value is not shown: it may be a key
# written without quotes.
@pytest.mark.parametrize("text, description", [
    ("korvane:\n  api_key: !env OPENAI_API_KEY\n",
     "korvane.api_key: unknown tag !env at line 2 column 12"),
    ("korvane:\n  model: !custom gpt\n", "korvane.model: unknown tag !custom at line 2 column 10"),
    ("korvane:\n  api_key: !!binary c2VjcmV0\n",
     "korvane.api_key: unknown tag !!binary at line 2 column 12"),
    ("korvane:\n  model: !!timestamp 2001-12-14\n",
     "korvane.model: unknown tag !!timestamp at line 2 column 10"),
    ("server:\n  port: !port 80\n", "server.port: unknown tag !port at line 2 column 9"),
    ("korvane:\n  comply: !!set {a, b}\n", "korvane.comply: unknown tag !!set at line 2 column 11"),
    ("korvane: !config {model: m}\n", "korvane: unknown tag !config at line 1 column 10"),
    ("korvane:\n  model: !<tag:example.com,2000:x> m\n",
     "korvane.model: unknown tag !<tag:example.com,2000:x> at line 2 column 10"),
    ("%TAG !e! tag:example.com,2000:\n---\nkorvane:\n  model: !e!m gpt\n",
     "korvane.model: unknown tag !<tag:example.com,2000:m> at line 4 column 10"),
    ("korvane:\n  api_key: !Secret123\n",
     'korvane.api_key: unknown tag before an empty value (a text that begins with "!" is a tag '
     "unless it is quoted) at line 2 column 10"),
    ("server:\n  port: !!str 80\n", "server.port: invalid type: a string, expected uint16 "
                                     "at line 2 column 9"),
    ("server:\n  port: !!int abc\n", "server.port: tag !!int on a value that is not an integer "
                                      "at line 2 column 9"),
    ("korvane:\n  model: !!int abc\n", "korvane.model: tag !!int on a value that is not an "
                                       "integer at line 2 column 10"),
    ("korvane:\n  model: !!null x\n", "korvane.model: tag !!null on a value that is not null "
                                      "at line 2 column 10"),
    ("korvane: !!seq [m]\n", "korvane: invalid type: a sequence, expected struct GlobalConfig "
                             "at line 1 column 10"),
])
def test_tags_the_reader_does_not_know_are_named(clean_env, load, text, description):
    with pytest.raises(RuntimeError) as info:
        load(text)
    assert str(info.value) == "Failed to parse config: " + description + PARSE_HINT


@pytest.mark.parametrize("text, llm", [
    ("korvane:\n  provider: p\n  api_key: k\n  model: !!str 5\n", "p:5"),
    ("korvane:\n  provider: p\n  api_key: k\n  model: ! gpt\n", "p:gpt"),
    ("korvane: !!map {provider: p, api_key: k, model: m, comply: !!seq [a]}\n", "p:m"),
    ("korvane:\n  provider: p\n  api_key: k\n  model: !<tag:yaml.org,2002:str> m\n", "p:m"),
    ("server:\n  port: !!int 80\n", None),
])
def test_known_tags_load(clean_env, load, text, llm):
    kv = load(text)
    if llm is not None:
        assert "llm='%s'" % llm in repr(kv)


# The layouts docs/LIMITS.md names as read differently by libyaml, each as
# written there: the problem a refused one raises, or the model a loaded one
# reads (the section's LLM keys show in the repr once it has a provider and a
# key).
LLM = "korvane:\n  provider: p\n  api_key: k\n"


@pytest.mark.parametrize("text, outcome", [
    ("\t# c\nkorvane: {model: m}\n", "found character that cannot start any token"),
    ("\t{korvane: {model: m}}", "found character that cannot start any token"),
    ("  model: m\n  \t\n  storage: memory", "found a tab character that violates indentation"),
    ("korvane:\n  model: m\n\ufeff  storage: memory", "did not find expected key"),
    ("%YAML 1.3\n---\nkorvane: {}\n", "found incompatible YAML document"),
    ("%YAML 2.0\n---\nkorvane: {}\n", "found incompatible YAML document"),
    ("korvane: {model: !!str}", "did not find expected whitespace or line break"),
    ("# c\n...\n", "did not find expected node content"),
    ("korvane:\n  model: |\n  x: y\n  model: z", "duplicate field `model`"),
    (LLM + "  model: |\n  x: y", "p:"),
    (LLM + "  model: |#c\n    x\n", "p:x\n"),
    (LLM + "  model: >-#c\n    x\n", "p:x"),
    (LLM + "  model: m\n\ufeff# c\n", "p:m"),
    (LLM + "  model: m\n\ufeff", "p:m"),
    ("\ufeff\ufeff" + LLM + "  model: m\n", "p:m"),
    (LLM + "  model: a\ufeffb\n", "p:a\ufeffb"),
    (LLM + "  \ufeffmodel: m\n", "p:gpt-4o"),
])
def test_layouts_read_as_the_limits_say(clean_env, text, outcome):
    if not outcome.startswith("p:"):
        with pytest.raises(RuntimeError) as info:
            Korvane.from_config_str(text)
        assert str(info.value).startswith("Failed to parse config: ")
        assert outcome in str(info.value)
        return
    assert repr(Korvane.from_config_str(text)).startswith(f"Korvane(llm='{outcome}', ")


PAD = "# " + "x" * 4_000_000 + "\n"


@pytest.mark.parametrize("text, loads", [
    # Each variable name is a pass over the whole text, and a name's second
    # reference another: a 4 MB text meets the limit with 100 names, or 40
    # names referenced twice, while 250,000 references to one name load.
    (PAD + "a: " + "".join("${QEL_CFG_V%d}" % i for i in range(100)), False),
    (PAD + "a: " + "".join("${QEL_CFG_V%d}${QEL_CFG_V%d}" % (i, i) for i in range(40)), False),
    (PAD + "a: " + "".join("${QEL_CFG_V%d}" % i for i in range(60)), True),
    ("a: " + "${QEL_CFG_V0}" * 250_000, True),
], ids=["100-names", "40-names-twice", "60-names", "one-name-250000-times"])
def test_interpolation_work_grows_with_the_names(clean_env, text, loads):
    for i in range(100):
        clean_env.setenv("QEL_CFG_V%d" % i, "v")
    if loads:
        Korvane.from_config_str(text)
        return
    with pytest.raises(RuntimeError, match="interpolation work limit exceeded"):
        Korvane.from_config_str(text)


# Malformed documents, loaded from text and from a file in a child
# interpreter, so that a crash fails its row and not the run: a complex key
# holding a mapping value, then a tab and a colon ("? a:\t:"), alone and in
# each place of a configuration, and the same shape with other keys (these
# once ended the interpreter inside the YAML library). Each raises
# RuntimeError naming the syntax problem and where it is.
MALFORMED = [
    ("alone", "? a:\t:", "mapping values are not allowed in this context at line 1 column 6"),
    ("under-korvane", "korvane:\n  provider: openai\n  ? a:\t:\n  model: m\n",
     "mapping values are not allowed in this context at line 3 column 8"),
    ("in-an-agent", "agents:\n  w:\n    instructions: hi\n    ? a:\t:\n",
     "mapping values are not allowed in this context at line 4 column 10"),
    ("in-a-sequence", "korvane:\n  comply:\n    - soc2\n    - ? a:\t:\n",
     "mapping values are not allowed in this context at line 4 column 12"),
    ("after-a-document-start", "---\n? a:\t:\n",
     "mapping values are not allowed in this context at line 2 column 6"),
    ("at-the-end", "korvane:\n  provider: openai\n? a:\t:",
     "mapping values are not allowed in this context at line 3 column 6"),
    ("twice", "? a:\t:\n? b:\t:\n",
     "mapping values are not allowed in this context at line 1 column 6"),
    ("sequence-key", "? - a:\t:", "mapping values are not allowed in this context at line 1 column 8"),
    ("quoted-key", "? 'a':\t:", "mapping values are not allowed in this context at line 1 column 8"),
    ("anchored-key", "? &x a:\t:", "mapping values are not allowed in this context at line 1 column 9"),
    ("spaces-before-the-tab", "? a:  \t:", "mapping values are not allowed in this context at line 1 column 8"),
]


@pytest.mark.parametrize("text, description", [row[1:] for row in MALFORMED],
                         ids=[row[0] for row in MALFORMED])
def test_malformed_documents_raise_in_a_child(limited_child, tmp_path, text, description):
    path = tmp_path / "korvane.yaml"
    path.write_bytes(text.encode())
    messages = limited_child(f"""
        messages = []
        for load in (lambda: Korvane.from_config_str({text!r}),
                     lambda: Korvane.from_config({str(path)!r})):
            try:
                load()
                messages.append(None)
            except RuntimeError as error:
                messages.append(str(error))
        print(json.dumps(messages))
        """)
    assert messages == ["Failed to parse config: " + description + PARSE_HINT] * 2


CANNOT_READ = "\n  Details: "
NOT_UTF8 = "stream did not contain valid UTF-8 (configurations are read as UTF-8)"
GOOD_TEXT = "korvane:\n  model: caf\u00e9\n"


def write_bytes(path, data):
    path.write_bytes(data)
    return path


def unix_socket(path):
    import socket
    with socket.socket(socket.AF_UNIX) as listener:
        listener.bind(str(path))
    return path


# Each row makes a path in a fresh folder. Only a path that names no file is
# "not found"; every other row names a file that is there, or a path that
# cannot name one, and says why it cannot be read. All of them hold for root.
FILE_ERRORS = [
    ("missing", lambda d: d / "missing.yaml", "No such file or directory (os error 2)"),
    ("empty-path", lambda d: "", "No such file or directory (os error 2)"),
    ("directory", lambda d: d, "Is a directory (os error 21)"),
    ("under-a-file", lambda d: write_bytes(d / "k.yaml", GOOD_TEXT.encode()) / "k.yaml",
     "Not a directory (os error 20)"),
    ("socket", lambda d: unix_socket(d / "k.sock"), "No such device or address (os error 6)"),
    ("read-fails", lambda d: "/proc/self/mem", "Input/output error (os error 5)"),
    ("utf-16", lambda d: write_bytes(d / "k.yaml", GOOD_TEXT.encode("utf-16")), NOT_UTF8),
    ("utf-16-be", lambda d: write_bytes(d / "k.yaml", b"\xfe\xff" + GOOD_TEXT.encode("utf-16-be")),
     NOT_UTF8),
    ("utf-32", lambda d: write_bytes(d / "k.yaml", GOOD_TEXT.encode("utf-32")), NOT_UTF8),
    ("latin-1", lambda d: write_bytes(d / "k.yaml", GOOD_TEXT.encode("latin-1")), NOT_UTF8),
    # The whole path reaches the loader, so the NUL is seen and the path is
    # echoed as given.
    ("nul-in-the-name", lambda d: str(d / "a.yaml") + "\0.txt",
     "file name contained an unexpected NUL byte"),
]


@pytest.mark.parametrize("make, details", [row[1:] for row in FILE_ERRORS],
                         ids=[row[0] for row in FILE_ERRORS])
def test_file_errors_name_their_cause(clean_env, tmp_path, make, details):
    path = str(make(tmp_path))
    with pytest.raises(RuntimeError) as info:
        Korvane.from_config(path)
    if details.startswith("No such file"):
        expected = "Config file not found: " + path + NOT_FOUND_FIX + details
    else:
        expected = "Config file cannot be read: " + path + CANNOT_READ + details
    assert str(info.value) == expected
    assert str(info.value) == info.value.args[0]


def test_file_errors_of_permissions_name_their_cause(limited_child):
    # Root reads a file whatever its permission bits say, so the child drops
    # to an unprivileged user (after the module is loaded) and makes its own
    # files: a file it may not read, and a readable one in a folder it may
    # not search.
    rows = limited_child("""
        import os, shutil, tempfile
        if os.geteuid() == 0:
            try:
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)
            except PermissionError:
                print(json.dumps("root, and not allowed to become another user"))
                raise SystemExit
        folder = tempfile.mkdtemp()
        unreadable = os.path.join(folder, "unreadable.yaml")
        locked = os.path.join(folder, "locked")
        hidden = os.path.join(locked, "korvane.yaml")
        os.mkdir(locked)
        for path in (unreadable, hidden):
            with open(path, "w") as out:
                out.write("korvane:\\n  model: m\\n")
        os.chmod(unreadable, 0o200)
        os.chmod(locked, 0o600)
        rows = []
        for path in (unreadable, hidden):
            try:
                Korvane.from_config(path)
                rows.append([path, None])
            except RuntimeError as error:
                rows.append([path, str(error)])
        os.chmod(locked, 0o700)
        shutil.rmtree(folder)
        print(json.dumps(rows))
        """)
    if isinstance(rows, str):
        pytest.skip(rows)
    assert [message for _, message in rows] == [
        "Config file cannot be read: " + path + CANNOT_READ + "Permission denied (os error 13)"
        for path, _ in rows]


def test_file_errors_show_an_address_path_masked(clean_env, tmp_path):
    # A path that is an address shows without its user-info and secret query
    # values; a path holding an at-sign shows whole.
    for path, shown in [
        ("https://deploy:S3cret@config.example/k.yaml", "https://****@config.example/k.yaml"),
        ("https://config.example/k.yaml?Token=S3cret", "https://config.example/k.yaml?Token=****"),
        (str(tmp_path / "deploy:S3cret@config.yaml"), str(tmp_path / "deploy:S3cret@config.yaml")),
    ]:
        with pytest.raises(RuntimeError) as info:
            Korvane.from_config(path)
        assert str(info.value) == ("Config file not found: " + shown + NOT_FOUND_FIX +
                                   "No such file or directory (os error 2)")


def test_interrupting_a_file_load_raises_keyboard_interrupt(clean_env, interrupted_fifo_read):
    out = interrupted_fifo_read("""if True:
        import sys
        from qel_ffi import Korvane
        try:
            Korvane.from_config(sys.argv[1])
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        print(type(Korvane.from_config_str("korvane:\\n  storage: memory\\n")).__name__)
        """)
    assert out == "KeyboardInterrupt\nKorvane\n"

def test_path_is_not_interpolated(clean_env, tmp_path):
    # The text a path would hold is never interpolated: a path naming a
    # variable is just a path.
    path = str(tmp_path / "${QEL_UNSET_A}.yaml")
    with pytest.raises(RuntimeError) as info:
        Korvane.from_config(path)
    assert str(info.value).startswith("Config file not found: " + path + "\n")


@pytest.mark.parametrize("method, args, kwargs, error, message", [
    ("from_config", (), {}, TypeError,
     "Korvane.from_config() missing 1 required positional argument: 'path'"),
    ("from_config", ("a", "b"), {}, TypeError,
     "Korvane.from_config() takes 1 positional arguments but 2 were given"),
    ("from_config", (), {"yaml": "x"}, TypeError,
     "Korvane.from_config() got an unexpected keyword argument 'yaml'"),
    ("from_config", ("a",), {"path": "b"}, TypeError,
     "Korvane.from_config() got multiple values for argument 'path'"),
    ("from_config", (None,), {}, TypeError,
     "argument 'path': 'NoneType' object cannot be converted to 'PyString'"),
    ("from_config", (b"k.yaml",), {}, TypeError,
     "argument 'path': 'bytes' object cannot be converted to 'PyString'"),
    ("from_config_str", (), {"path": "x"}, TypeError,
     "Korvane.from_config_str() got an unexpected keyword argument 'path'"),
    ("from_config_str", (1,), {}, TypeError,
     "argument 'yaml': 'int' object cannot be converted to 'PyString'"),
    ("from_config_str", ("\ud800",), {}, UnicodeEncodeError, None),
])
def test_argument_errors(method, args, kwargs, error, message):
    with pytest.raises(error) as info:
        getattr(Korvane, method)(*args, **kwargs)
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize("storage, notice", [
    (None, ""),
    ("memory", ""),
    ("''", ""),
    ("prolly", "[korvane] Prolly storage not yet implemented, using in-memory.\n"),
    ("sqlite:///tmp/k.db",
     "[korvane] SQLite storage not yet implemented, using in-memory. URI: sqlite:///tmp/k.db\n"),
    ("postgres://user:hunter2@db/k",
     "[korvane] Postgres storage not yet implemented, using in-memory. URI: "
     "postgres://****@db/k\n"),
    ("'postgresql://a,b:hunter2@db/k?sslmode=require&Password=hunter2'",
     "[korvane] Postgres storage not yet implemented, using in-memory. URI: "
     "postgresql://****@db/k?sslmode=require&Password=****\n"),
    # A path holding an at-sign is no address: it shows whole.
    ("sqlite:data@2024.db",
     "[korvane] SQLite storage not yet implemented, using in-memory. URI: sqlite:data@2024.db\n"),
    # A parameter opens only after '?' or '&': one after ';' or '#' shows.
    ("'postgres://db/k;password=hunter2'",
     "[korvane] Postgres storage not yet implemented, using in-memory. URI: "
     "postgres://db/k;password=hunter2\n"),
    ("'sqlite:///tmp/k.db#key=hunter2'",
     "[korvane] SQLite storage not yet implemented, using in-memory. URI: "
     "sqlite:///tmp/k.db#key=hunter2\n"),
    # A known secret of the LLM settings is masked wherever it stands.
    ("sqlite:sk-live-0123456789.db",
     "[korvane] SQLite storage not yet implemented, using in-memory. URI: sqlite:****.db\n"),
])
def test_storage_notices(clean_env, capfd, storage, notice):
    section = "korvane:\n  provider: p\n  model: m\n  api_key: sk-live-0123456789\n"
    if storage is not None:
        section += f"  storage: {storage}\n"
    k = Korvane.from_config_str(section)
    assert repr(k) == fresh_repr("p:m")
    out, err = capfd.readouterr()
    assert (out, err) == ("", notice)


# The secrets of the LLM endpoint, as the transfer reads it and in every
# spelling, are masked in a notice too.
@pytest.mark.parametrize("endpoint, storage", [
    ("http:/carol:S3cretPW9@h/v1", "sqlite:S3cretPW9.db"),
    ("http:///carol:S3cretPW9@h/v1", "sqlite:S3cretPW9.db"),
    ("http://carol:p%40ss%3aw0rd-99@h/v1", "sqlite:p%40ss%3Aw0rd-99.db"),
    ("http://h/v1?token=tok%20SECRET%20one", "sqlite:tok+SECRET+one.db"),
    # Addresses libcurl refuses, a password beyond ASCII echoed
    # percent-encoded, a query value's space as "%20" beside a '+'.
    ("http:////carol:S3cretPW9@h/v1", "sqlite:S3cretPW9.db"),
    ("http:/carol:S3cretPW9@h:99999/v1", "sqlite:S3cretPW9.db"),
    ("http://carol:p\u00e4ssw\u00f6rd-99@h/v1", "sqlite:p%C3%A4ssw%C3%B6rd-99.db"),
    ("http://carol:p\u00e4ssw\u00f6rd-99@h/v1", "sqlite:p%c3%a4ssw%c3%b6rd-99.db"),
    ("http://h/v1?token=tok+SE%2BCRET-1", "sqlite:tok%20SE+CRET-1.db"),
])
def test_storage_notices_mask_the_endpoints_secrets(clean_env, capfd, endpoint, storage):
    Korvane.from_config_str(f"korvane:\n  provider: p\n  model: m\n  api_key: k\n"
                            f"  endpoint: '{endpoint}'\n  storage: '{storage}'\n")
    assert capfd.readouterr() == (
        "", "[korvane] SQLite storage not yet implemented, using in-memory. URI: sqlite:****.db\n")


def test_disk_storage_is_opened_or_falls_back_with_a_notice(clean_env, capfd, tmp_path):
    store = tmp_path / "kernel.qeldb"
    k = Korvane.from_config_str(f"korvane:\n  storage: '{store}'\n")
    assert store.exists()
    assert repr(k) == fresh_repr("openai:gpt-4o")
    assert capfd.readouterr() == ("", "")

    missing_dir = tmp_path / "no" / "such" / "dir.qeldb"
    k = Korvane.from_config_str(f"korvane:\n  storage: 'qeldb:{missing_dir}'\n")
    assert repr(k) == fresh_repr("openai:gpt-4o")
    out, err = capfd.readouterr()
    assert out == ""
    assert err.startswith(f"[korvane] Failed to open qeldb at '{missing_dir}': ")
    assert err.endswith(". Falling back to in-memory.\n") and err.count("\n") == 1


# The store's error quotes the path again; there it is masked as the path.
def test_failed_open_notice_masks_the_quoted_path(clean_env, capfd, tmp_path, secret):
    path = f"{tmp_path}/no/such/db"
    Korvane.from_config_str(
        f"korvane:\n  storage: '{path}?key={secret}1&password={secret}2&token={secret}3"
        f"&X-Api-Key={secret}4&a=1'\n")
    shown = f"{path}?key=****&password=****&token=****&X-Api-Key=****&a=1"
    out, err = capfd.readouterr()
    assert out == ""
    assert err.startswith(f"[korvane] Failed to open storage at '{shown}': "
                          f"StoreError: Failed to open qeldb at {shown}: ")
    assert err.endswith(". Falling back to in-memory.\n") and secret not in err


FULL_DOCUMENT = """\
korvane:
  provider: anthropic
  model: claude
  api_key: sk-ant-test
  comply: [hipaa, gdpr]
  unknown_key: {nested: [1, 2]}
agents:
  triage:
    instructions: Sort the tickets.
    role: reader
    tools: [search]
  writer:
    instructions: Write the answer.
pipelines:
  support:
    actors:
      - {name: triage, instructions: Sort.}
      - {name: writer, instructions: Write.}
tools:
  search:
    description: Search the knowledge base.
    blocked: true
policies:
  strict:
    name: strict
    rules:
      - {effect: deny, action_pattern: "tool.*", priority: 10}
rag: ~
"""


def test_other_sections_are_read_but_do_not_act(clean_env, load, capfd):
    k = load(FULL_DOCUMENT)
    assert repr(k) == fresh_repr("anthropic:claude")
    assert capfd.readouterr() == ("", "")
    # Each object starts empty; nothing carries over from the document.
    assert repr(load(FULL_DOCUMENT)) == repr(k)


def test_sections_are_still_checked(clean_env):
    with pytest.raises(RuntimeError) as info:
        Korvane.from_config_str(FULL_DOCUMENT.replace("    name: strict\n", ""))
    assert "missing field `name`" in str(info.value)
