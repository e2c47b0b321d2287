#!/usr/bin/env python3
"""Differential of the masking of LLM error texts: this checkout against
commit 7aee87b, over random provider messages.

    bench/masking/masking_differential.py [--messages N] [--seed S]

Builds masking_driver.cpp twice with g++ (the old sources come from a git
worktree of 7aee87b under build/, made when missing), masks the same
messages with both, and checks every message the new masking returns: each
word (texts split at white space) reads as it was, but for a known secret
(the key in its forms, the endpoint's user-info and its parts, their Basic
authorization) or a URL's user-info inside that word (between "//" and an
at-sign) or a "key=" query value, each replaced by "****"; and no planted
secret shows. Prints how many messages the old masking took words from,
and exits non-zero when the new one takes any or leaves a secret.
Nothing is sent anywhere: the drivers read standard input.
"""
import argparse
import base64
import pathlib
import random
import struct
import subprocess
import sys
from urllib.parse import quote, unquote

ROOT = pathlib.Path(__file__).resolve().parents[2]
OLD_COMMIT = "7aee87b"
MASK = "****"
MIN_VERBATIM = 8
OLD_SOURCES = ["src/core/text/uri_user_info.cpp", "src/engine/llm/secret_redaction.cpp"]
NEW_SOURCES = ["src/core/text/uri_user_info.cpp", "src/core/text/address_masking.cpp",
               "src/core/text/control_bytes.cpp", "src/core/text/percent_encoding.cpp",
               "src/core/text/unicode_text.cpp", "src/engine/llm/known_secrets.cpp"]
# The new masking reads Unicode white space with ICU and the endpoint with
# libcurl's URL parser.
NEW_LIBRARIES = ["icu-uc", "libcurl"]


def build(out_dir):
    out_dir.mkdir(parents=True, exist_ok=True)
    worktree = ROOT / "build" / f"old-{OLD_COMMIT}"
    if not worktree.exists():
        subprocess.run(["git", "-C", str(ROOT), "worktree", "add", "--detach", str(worktree),
                        OLD_COMMIT], check=True, stdout=subprocess.DEVNULL)
    driver = pathlib.Path(__file__).with_name("masking_driver.cpp")
    binaries = {}
    new_libraries = subprocess.run(["pkg-config", "--libs", *NEW_LIBRARIES], check=True,
                                   stdout=subprocess.PIPE, text=True).stdout.split()
    for name, root, sources, defines, libraries in [
            ("old", worktree, OLD_SOURCES, ["-DQEL_MASKING_AT_7AEE87B"], []),
            ("new", ROOT, NEW_SOURCES, [], new_libraries)]:
        binary = out_dir / f"masking_driver_{name}"
        subprocess.run(["g++", "-std=c++20", "-O2", *defines, f"-I{root / 'src'}", str(driver),
                        *[str(root / s) for s in sources], *libraries, "-o", str(binary)],
                       check=True)
        binaries[name] = binary
    return binaries


def mask_all(binary, records):
    data = b"".join(struct.pack("<I", len(f)) + f
                    for r in records for f in (r[0].encode(), r[1].encode(), r[2].encode()))
    out = subprocess.run([str(binary)], input=data, stdout=subprocess.PIPE, check=True).stdout
    texts, pos = [], 0
    while pos < len(out):
        (n,) = struct.unpack_from("<I", out, pos)
        texts.append(out[pos + 4:pos + 4 + n].decode("utf-8", "surrogateescape"))
        pos += 4 + n
    return texts


def known_secrets(key, endpoint):
    """The texts the client knows as secrets (as KnownSecrets lists them)."""
    found = {key.strip(" \t"), quote(key, safe="-._~")}
    if endpoint:
        user_info = endpoint.split("://", 1)[1].rsplit("@", 1)[0]
        user, _, password = user_info.partition(":")
        for part in (user_info, user, password):
            found |= {part, unquote(part)}
        found.add(base64.b64encode(f"{unquote(user)}:{unquote(password)}".encode()).decode())
    return sorted((s for s in found if len(s) >= MIN_VERBATIM), key=lambda s: (-len(s), s))


def word_kept(original, masked):
    """Does `masked` read as `original` but for "****" in place of spans that
    are a URL's user-info (after "//", before an at-sign), a "key=" value or
    an already masked secret?"""
    pieces = masked.split(MASK)
    # Masks side by side read as one span.
    pieces = [p for i, p in enumerate(pieces) if p or i in (0, len(pieces) - 1)]
    if not original.startswith(pieces[0]) or not original.endswith(pieces[-1]):
        return False
    pos = len(pieces[0])
    for piece in pieces[1:]:
        limit = len(original) - len(pieces[-1]) if piece is pieces[-1] else len(original)
        found = limit if piece is pieces[-1] else original.find(piece, pos + 1)
        if found < 0 or found <= pos:
            return False
        span, before, after = original[pos:found], original[:pos], original[found:]
        user_info = before.endswith("//") and after[:1] in ("@", "\uff20", "\ufe6b")
        query = before.endswith("key=") and before[:-4][-1:] in ("?", "&")
        if not (user_info or query or span == MASK):
            return False
        pos = found + len(piece)
    return True


def check(original, masked, secrets):
    """None when `masked` takes no word from `original`, else why it does."""
    for secret in secrets:
        original = original.replace(secret, MASK)
    words, shown = original.split(), masked.split()
    if len(words) != len(shown):
        return "words lost"
    for word, out in zip(words, shown):
        if word != out and not word_kept(word, out):
            return f"word {word!r} read {out!r}"
    return None


WORDS = ["error", "quota", "exceeded", "at", "contact", "today", "see", "retry", "upstream",
         "failed", "for", "the", "request", "12:30@server", "mailto:help@example.com",
         "finance@example.com", "sqlite:data@2024.db", "/srv/data@2024/k.db", "user:pw@host",
         "a,b", "it's", "(details)", "now:", "HTTP/1.1", "key=value", "?key=abc&x=1", "//share/x"]
HOSTS = ["example.com", "api.example.com:8443", "[::1]:9", "127.0.0.1", "h"]


def random_url(rng, planted):
    url = rng.choice(["http", "https", "ftp", "postgres"]) + "://"
    if rng.random() < 0.5:
        user = rng.choice(["user", "a,b", 'a"b', "a'b", "deploy", "svc-" + str(rng.randrange(999))])
        password = rng.choice(["", "S3cret-" + str(rng.randrange(10**6)), "123,x", "p%40ss",
                               "pw/x", "pw?x", "pw#x", "pw@x"])
        url += user + (":" + password if password else "") + "@"
        if len(password) >= MIN_VERBATIM:
            planted.append(password)
    url += rng.choice(HOSTS)
    url += rng.choice(["", "/v1", "/v1/chat", "/a@b", "/x?q=1", "?key=k-123&a=b"])
    return url + rng.choice(["", "", ":", ",", ".", ")", "'"])


def random_message(rng, key, endpoint):
    planted = []
    parts = []
    for _ in range(rng.randrange(1, 12)):
        roll = rng.random()
        if roll < 0.3:
            parts.append(random_url(rng, planted))
        elif roll < 0.38:
            parts.append(rng.choice([key, key.strip(), quote(key, safe="-._~")]))
        elif roll < 0.42 and endpoint:
            user_info = endpoint.split("://", 1)[1].rsplit("@", 1)[0]
            user, _, password = user_info.partition(":")
            parts.append("Basic " + base64.b64encode(
                f"{unquote(user)}:{unquote(password)}".encode()).decode())
        else:
            parts.append(rng.choice(WORDS))
    text = ""
    for part in parts:
        text += part + rng.choice([" ", " ", " ", "\n", ", ", "\u00a0", "\u3000"])
    return text.rstrip(), planted


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--messages", type=int, default=20000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    binaries = build(ROOT / "build" / "masking-differential")

    records, planted_by_record = [], []
    for _ in range(args.messages):
        key = rng.choice(["sk-live-" + str(rng.randrange(10**9)), " sk-trim-0123456789 ",
                          "AIza#SECRET&x y-0123", "k"])
        endpoint = rng.choice(["", "http://carol:s3cr%2Ft-pw@127.0.0.1:9/v1",
                               "https://svc:Tok3n-0123456789@proxy.example.com"])
        text, planted = random_message(rng, key, endpoint)
        records.append((key, endpoint, text))
        planted_by_record.append(planted)

    old = mask_all(binaries["old"], records)
    new = mask_all(binaries["new"], records)
    old_lost = new_lost = leaks = differ = 0
    for (key, endpoint, text), planted, old_text, new_text in zip(records, planted_by_record,
                                                                  old, new):
        secrets = known_secrets(key, endpoint)
        differ += old_text != new_text
        if check(text, old_text, secrets) is not None:
            old_lost += 1
        problem = check(text, new_text, secrets)
        if problem is not None:
            new_lost += 1
            if new_lost <= 5:
                print(f"new masking takes a word: {problem}\n  {text!r}\n  {new_text!r}")
        shown = [s for s in secrets + planted if s in new_text]
        if shown:
            leaks += 1
            if leaks <= 5:
                print(f"new masking shows {shown!r}\n  {text!r}\n  {new_text!r}")
    print(f"messages: {len(records)}; old and new differ on {differ}")
    print(f"messages that lost a word: old {old_lost}, new {new_lost}")
    print(f"messages that show a known or planted secret, new: {leaks}")
    return 1 if new_lost or leaks else 0


if __name__ == "__main__":
    sys.exit(main())
