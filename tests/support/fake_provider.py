#!/usr/bin/env python3
"""A local stand-in for an LLM provider, for tests and benchmarks (stdlib only).

    fake_provider.py [--cert CERT --key KEY]

Listens on 127.0.0.1 on a free port, speaking HTTP/1.1 (over TLS with
--cert/--key), and prints the port on the first line of standard output. It
exits when its standard input closes, and after 10 minutes in any case.

Control requests (never recorded):
  POST /_next      queue one reply, a JSON object (all keys optional):
                     status        int, default 200
                     headers       [[name, value], ...], default
                                   [["Content-Type", "application/json"]]
                     body          text, sent with its Content-Length
                     chunks        [text, ...], sent chunked instead of body
                     chunk_delay   seconds between chunks
                     delay         seconds before the response head
                     informational [status, ...]: 1xx heads sent before it
                     content_length  the Content-Length to announce, whatever
                                   the body holds
                     close         true: close the connection after the reply
                     endless       true: an endless chunked body (stops after
                                   256 MiB or when the client goes away)
                     echo          true: the answer (in all three protocols,
                                   as DEFAULT_BODY) is the request's body
                     quote_head    true: the body is a provider error
                                   {"error": {"message": ...}} quoting the
                                   request's head
                     raw           text sent as it is in place of a reply,
                                   then the connection is closed
                     hangup        true: no reply, the connection is closed
                     hold          true: the reply waits for POST /_release
                     times         how often the reply is used, default 1;
                                   0 for every request from then on
                   Replies are used in order; with none queued the answer is
                   DEFAULT_BODY, readable in all three protocols.
  GET /_requests   every recorded request so far, oldest first, as JSON:
                   [{"head": ..., "body": ..., "connection": n}], head and body
                   being the raw bytes as Latin-1 text, connection counting
                   the accepted connections from 1.
  POST /_reset     forget the queue and the recorded requests.
  POST /_release   lets a held reply go (see hold).
  POST /_close_connections
                   close every other connection, as a provider closes idle
                   kept ones; answered once each client has seen its close.
"""
import argparse
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
from http import HTTPStatus


def answer_body(text):
    """A reply body whose answer is `text` in all three protocols."""
    return json.dumps({
        "choices": [{"message": {"content": text}}],
        "content": [{"type": "text", "text": text}],
        "candidates": [{"content": {"parts": [{"text": text}]}}],
    }, separators=(",", ":"))


DEFAULT_BODY = answer_body("fake answer")
ENDLESS_LIMIT = 256 << 20
ENDLESS_CHUNK = b"x" * (64 << 10)
MAX_HEAD = 1 << 16
LIFETIME_SECONDS = 600


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.queue = []
        self.requests = []
        self.connections = 0
        self.open = set()  # the sockets of the connections being served
        self.released = threading.Event()

    def next_reply(self):
        with self.lock:
            if not self.queue:
                return {"body": DEFAULT_BODY}
            reply = self.queue[0]
            times = reply.get("times", 1)
            if times != 0:
                if times <= 1:
                    self.queue.pop(0)
                else:
                    reply["times"] = times - 1
            return reply


STATE = State()


class Closed(Exception):
    pass


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        # A reply goes out as head and body in two writes: without this the
        # body would wait for the client's (delayed) acknowledgement of the head.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.server.tls is not None:
            self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        with STATE.lock:
            STATE.connections += 1
            self.connection_id = STATE.connections
            STATE.open.add(self.request)
        self.pending = b""

    def finish(self):
        with STATE.lock:
            STATE.open.discard(self.request)

    def read_exact(self, n):
        while len(self.pending) < n:
            data = self.request.recv(65536)
            if not data:
                raise Closed()
            self.pending += data
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def read_line(self):
        while b"\r\n" not in self.pending:
            if len(self.pending) > MAX_HEAD:
                raise Closed()
            data = self.request.recv(65536)
            if not data:
                raise Closed()
            self.pending += data
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line

    def read_request(self):
        lines = [self.read_line()]
        while lines[-1] != b"":
            lines.append(self.read_line())
        head = b"\r\n".join(lines) + b"\r\n"
        fields = {}
        for line in lines[1:-1]:
            name, _, value = line.partition(b":")
            fields[name.strip().lower().decode("latin-1")] = value.strip().decode("latin-1")
        if fields.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.read_line().split(b";")[0], 16)
                if size == 0:
                    while self.read_line() != b"":
                        pass
                    break
                body += self.read_exact(size)
                self.read_exact(2)
        else:
            body = self.read_exact(int(fields.get("content-length", "0")))
        method, path = lines[0].decode("latin-1").split(" ")[:2]
        return method, path, head, body

    def send_json(self, value):
        body = json.dumps(value).encode()
        self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def handle(self):
        try:
            while True:
                method, path, head, body = self.read_request()
                if method == "POST" and path == "/_next":
                    reply = json.loads(body)
                    with STATE.lock:
                        STATE.queue.append(reply)
                    self.send_json({})
                elif method == "GET" and path == "/_requests":
                    with STATE.lock:
                        self.send_json(list(STATE.requests))
                elif method == "POST" and path == "/_reset":
                    with STATE.lock:
                        STATE.queue.clear()
                        STATE.requests.clear()
                    self.send_json({})
                elif method == "POST" and path == "/_release":
                    STATE.released.set()
                    self.send_json({})
                elif method == "POST" and path == "/_close_connections":
                    with STATE.lock:
                        others = [s for s in STATE.open if s is not self.request]
                    for other in others:
                        close_seen_by_client(other)
                    self.send_json({})
                else:
                    with STATE.lock:
                        STATE.requests.append({"head": head.decode("latin-1"),
                                               "body": body.decode("latin-1"),
                                               "connection": self.connection_id})
                    if not self.reply(STATE.next_reply(), head, body):
                        return
        except (Closed, OSError, ValueError):
            return

    def reply(self, script, request_head, request_body):
        """Sends one scripted reply; False when the connection is to close."""
        if script.get("hangup"):
            self.request.shutdown(socket.SHUT_RDWR)
            return False
        if script.get("hold"):
            STATE.released.wait(LIFETIME_SECONDS)
            STATE.released.clear()
        if "raw" in script:
            self.request.sendall(script["raw"].encode("latin-1"))
            self.request.shutdown(socket.SHUT_RDWR)
            return False
        for early in script.get("informational", []):
            self.request.sendall(b"HTTP/1.1 %d Informational\r\n\r\n" % early)
        time.sleep(script.get("delay", 0))
        status = script.get("status", 200)
        try:
            reason = HTTPStatus(status).phrase
        except ValueError:
            reason = "Status"
        headers = script.get("headers", [["Content-Type", "application/json"]])
        chunked = "chunks" in script or script.get("endless", False)
        if script.get("echo"):
            body = answer_body(request_body.decode("utf-8", "replace")).encode()
        elif script.get("quote_head"):
            body = json.dumps({"error": {"message": request_head.decode("latin-1")}}).encode()
        else:
            body = script.get("body", "").encode()
        head = ["HTTP/1.1 %d %s" % (status, reason)]
        head += ["%s: %s" % (name, value) for name, value in headers]
        if "content_length" in script:
            head.append("Content-Length: %d" % script["content_length"])
        elif chunked:
            head.append("Transfer-Encoding: chunked")
        else:
            head.append("Content-Length: %d" % len(body))
        if script.get("close"):
            head.append("Connection: close")
        self.request.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))
        if script.get("endless"):
            sent = 0
            while sent < ENDLESS_LIMIT:
                self.request.sendall(b"%x\r\n" % len(ENDLESS_CHUNK) + ENDLESS_CHUNK + b"\r\n")
                sent += len(ENDLESS_CHUNK)
            return False
        if chunked:
            for i, chunk in enumerate(script["chunks"]):
                if i:
                    time.sleep(script.get("chunk_delay", 0))
                data = chunk.encode()
                self.request.sendall(b"%x\r\n" % len(data) + data + b"\r\n")
            if "content_length" not in script:
                self.request.sendall(b"0\r\n\r\n")
        else:
            self.request.sendall(body)
        if script.get("close"):
            self.request.shutdown(socket.SHUT_RDWR)
            return False
        return True


def close_seen_by_client(sock):
    """Closes a connection and returns once the client has acknowledged the
    close (the connection left FIN-WAIT-1), so that the client's next use
    finds it closed."""
    tcp_fin_wait1 = 4
    try:
        sock.shutdown(socket.SHUT_WR)
        for _ in range(10000):
            if sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] != tcp_fin_wait1:
                break
            time.sleep(0.001)
        sock.shutdown(socket.SHUT_RD)  # ends the handler waiting on it
    except OSError:
        pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, tls):
        self.tls = tls
        super().__init__(("127.0.0.1", 0), Handler)

    def handle_error(self, request, client_address):
        pass  # a client that goes away mid-reply is part of the tests


def loopback_name():
    """A name that /etc/hosts gives 127.0.0.1 alone, by which a client
    reaches this provider through a host name that libcurl resolves like
    any other (not "localhost" nor a name under it, which it answers
    itself); None when there is none. Only names found in the file are
    looked up, so no name server is asked."""
    try:
        with open("/etc/hosts") as hosts:
            lines = hosts.read().splitlines()
    except OSError:
        return None
    for line in lines:
        fields = line.split("#")[0].split()
        if len(fields) < 2 or fields[0] != "127.0.0.1":
            continue
        for name in fields[1:]:
            if name.lower() == "localhost" or name.lower().endswith(".localhost"):
                continue
            try:
                found = {a[4][0] for a in socket.getaddrinfo(name, 80, type=socket.SOCK_STREAM)}
            except OSError:
                continue
            if found == {"127.0.0.1"}:
                return name
    return None


def exit_when_stdin_closes():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
    server = Server(tls)
    threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    threading.Timer(LIFETIME_SECONDS, lambda: os._exit(0)).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
