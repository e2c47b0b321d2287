"""Quickstart: build a Korvane object in memory and look at its state.

Runs offline: no LLM call is made, and every object keeps its kernel and
engine state in memory for as long as it lives.
"""
import qel_ffi
from qel_ffi import Korvane

print("qel_ffi classes:", ", ".join(qel_ffi.__all__))

# Explicit provider, model and key.
kv = Korvane("openai", "gpt-4o", "sk-example")
print(repr(kv))

# An OpenAI-compatible server at a custom endpoint (provider "custom").
local = Korvane.custom("http://localhost:11434/v1", "llama3.3", "")
print(repr(local))

# Settings from KORVANE_LLM_PROVIDER, _MODEL, _API_KEY and _ENDPOINT.
print(repr(Korvane.from_env()))

# The storage zones every object describes for its cell.
print(kv.storage_tree())

# Arguments are checked before anything is built.
try:
    Korvane("openai", "gpt-4o")
except TypeError as err:
    print("TypeError:", err)
