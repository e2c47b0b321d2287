"""The fake LLM provider that the LLM tests run against."""
import http.client
import json


def post(port, path, body, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("POST", path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.getheaders(), response.read()
    finally:
        connection.close()


def test_queued_replies_in_order_then_the_default(fake_provider):
    fake_provider.queue(status=503, headers=[["Content-Type", "text/html"]], body="<html>down</html>")
    fake_provider.queue(chunks=['{"a":', '1}'], times=2)
    replies = [post(fake_provider.port, "/v1/chat/completions", b"{}") for _ in range(4)]
    assert [(status, body) for status, _, body in replies] == [
        (503, b"<html>down</html>"), (200, b'{"a":1}'), (200, b'{"a":1}'),
        (200, json.dumps({
            "choices": [{"message": {"content": "fake answer"}}],
            "content": [{"type": "text", "text": "fake answer"}],
            "candidates": [{"content": {"parts": [{"text": "fake answer"}]}}],
        }, separators=(",", ":")).encode())]
    assert ("Transfer-Encoding", "chunked") in replies[1][1]


def test_requests_are_recorded_raw(fake_provider):
    post(fake_provider.port, "/v1/messages", "caf\u00e9".encode(), {"x-api-key": "k"})
    [request] = fake_provider.requests()
    assert request["head"].startswith(b"POST /v1/messages HTTP/1.1\r\n")
    assert b"\r\nx-api-key: k\r\n" in request["head"]
    assert request["head"].endswith(b"\r\n\r\n")
    assert request["body"] == "caf\u00e9".encode()
    fake_provider.reset()
    assert fake_provider.requests() == []
