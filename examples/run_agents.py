"""Runs: an agent and a two-agent pipeline answering through an LLM provider.

Starts the local stand-in provider (tests/support/fake_provider.py) on
127.0.0.1, so that no request leaves the machine, and points a Korvane object
at it as a custom OpenAI-compatible endpoint. Each run writes its input and
answer into the kernel and returns a PipelineResult; this prints each
result's display and its compact summary for an LLM prompt.
"""
from __future__ import annotations

import contextlib
import http.client
import json
import os
import pathlib
import subprocess
import sys
from collections.abc import Iterator

from qel_ffi import Korvane

ROOT = pathlib.Path(__file__).resolve().parents[1]
FAKE_PROVIDER = ROOT / "tests" / "support" / "fake_provider.py"


@contextlib.contextmanager
def local_provider() -> Iterator[int]:
    """Runs the stand-in provider for the length of the block; yields its port."""
    process = subprocess.Popen([sys.executable, str(FAKE_PROVIDER)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert process.stdin is not None and process.stdout is not None
    try:
        yield int(process.stdout.readline())
    finally:
        process.stdin.close()  # the provider exits when its input closes
        process.wait(timeout=30)
        process.stdout.close()


def queue_answer(port: int, text: str) -> None:
    """Has the provider answer the next request with `text`."""
    reply = {"body": json.dumps({"choices": [{"message": {"content": text}}],
                                 "model": "gpt-4o-mini"})}
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("POST", "/_next", body=json.dumps(reply))
        connection.getresponse().read()
    finally:
        connection.close()


def main() -> None:
    # libcurl would send requests for 127.0.0.1 through a configured proxy.
    os.environ["NO_PROXY"] = os.environ["no_proxy"] = "127.0.0.1"
    with local_provider() as port:
        kv = Korvane("openai", "gpt-4o-mini", "sk-local-example",
                     endpoint=f"http://127.0.0.1:{port}/v1")

        # One agent: its instructions are the system prompt of its call.
        queue_answer(port, "Paris is the capital of France.")
        agent = kv.agent("geographer", "Answer in one sentence.").comply(["gdpr"])
        result = agent.run("What is the capital of France?", "user-1")
        print(result)
        print(result.to_llm())

        # Two agents in a row: the first one's answer is the second one's input.
        queue_answer(port, "Facts: Paris, capital since 987, about 2.1 million people.")
        queue_answer(port, "Paris has been France's capital for over a thousand years.")
        pipeline = (kv.pipeline("brief")
                    .agent("researcher", "List the facts.")
                    .agent("writer", "Write one sentence from the facts.")
                    .gdpr())
        result = pipeline.run("Tell me about Paris.", "user-1")
        print(result)
        print(result.to_llm())

        # The runs wrote their inputs and answers into the object's kernel.
        print("packets in ns:writer:", len(kv.search_namespace("ns:writer")),
              "| audit entries:", kv.audit_count())


if __name__ == "__main__":
    main()
