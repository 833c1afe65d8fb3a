#!/usr/bin/python3
"""A raw HTTP/1.1 client for tests that must send exact bytes: oversized
heads, bad request lines, pipelined requests, slow bodies, and Server-Sent
Events read with time stamps.

Library:
    c = rawhttp.Conn("127.0.0.1", port)
    c.send(b"GET /v1/health HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n")
    r = c.response()          # Response(status, reason, headers, body, raw)
    c.send_slowly(body, chunk=1, delay=0.05)
    for ev in c.sse(seconds=2): ev.t, ev.event, ev.data

Program (for gtest): request bytes on standard input, one JSON line per
response (or per SSE event with --sse) on standard output:
    printf 'GET / HTTP/1.1\\r\\n\\r\\n' | python3 rawhttp.py 127.0.0.1 PORT [--responses N]
"""
import argparse
import base64
import json
import socket
import sys
import time


class Response:
    def __init__(self, status, reason, version, headers, body, raw, t):
        self.status = status
        self.reason = reason
        self.version = version
        self.headers = headers      # list of (name, value) as received
        self.body = body
        self.raw = raw
        self.t = t                  # seconds from connect to the end of the response

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def json(self):
        return json.loads(self.body)

    def as_dict(self):
        return {"status": self.status, "reason": self.reason, "version": self.version,
                "headers": self.headers, "body": self.body.decode("utf-8", "replace"),
                "body_b64": base64.b64encode(self.body).decode(), "t": round(self.t, 6)}


class SseEvent:
    def __init__(self, t, event, data, id_, raw):
        self.t, self.event, self.data, self.id, self.raw = t, event, data, id_, raw

    def as_dict(self):
        return {"t": round(self.t, 6), "event": self.event, "data": self.data, "id": self.id}


class Closed(Exception):
    pass


class Conn:
    def __init__(self, host, port, timeout=10.0):
        self.t0 = time.monotonic()
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.timeout = timeout
        self.buf = b""
        self.eof = False

    def now(self):
        return time.monotonic() - self.t0

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendall(data)

    def send_slowly(self, data, chunk=1, delay=0.05):
        """Sends data in chunks of `chunk` bytes with `delay` seconds between."""
        for i in range(0, len(data), chunk):
            self.sock.sendall(data[i:i + chunk])
            if i + chunk < len(data):
                time.sleep(delay)

    def shutdown_write(self):
        self.sock.shutdown(socket.SHUT_WR)

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"timed out; have {self.buf[:300]!r}")
        self.sock.settimeout(left)
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        except socket.timeout:
            raise TimeoutError(f"timed out; have {self.buf[:300]!r}") from None
        if not chunk:
            self.eof = True
            raise Closed()
        self.buf += chunk

    def _until(self, marker, deadline):
        while marker not in self.buf:
            self._fill(deadline)
        k = self.buf.index(marker) + len(marker)
        out, self.buf = self.buf[:k], self.buf[k:]
        return out

    def _take(self, n, deadline):
        while len(self.buf) < n:
            self._fill(deadline)
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def response(self, timeout=None, head_only=False):
        """Reads one response: status line, headers and a body framed by
        Content-Length, chunked coding, or the connection's end."""
        deadline = time.monotonic() + (timeout or self.timeout)
        head = self._until(b"\r\n\r\n", deadline)
        lines = head[:-4].split(b"\r\n")
        version, _, rest = lines[0].decode("latin-1").partition(" ")
        code, _, reason = rest.partition(" ")
        headers = []
        for ln in lines[1:]:
            k, _, v = ln.decode("latin-1").partition(":")
            headers.append((k, v.strip()))
        resp = Response(int(code), reason, version, headers, b"", head, 0.0)
        if head_only:
            return resp
        te = (resp.header("Transfer-Encoding") or "").lower()
        cl = resp.header("Content-Length")
        body = b""
        if "chunked" in te:
            while True:
                size_line = self._until(b"\r\n", deadline)
                size = int(size_line.split(b";")[0].strip(), 16)
                if size == 0:
                    while self._until(b"\r\n", deadline) != b"\r\n":
                        pass      # trailer fields
                    break
                body += self._take(size + 2, deadline)[:-2]
        elif cl is not None:
            body = self._take(int(cl), deadline)
        elif int(code) not in (204, 304) and not 100 <= int(code) < 200:
            try:
                while True:
                    self._fill(deadline)
            except Closed:
                pass
            body, self.buf = self.buf, b""
        resp.body = body
        resp.raw = head + body
        resp.t = self.now()
        return resp

    def read_all(self, timeout=None):
        """Every byte until the peer closes (for checking exact bytes)."""
        deadline = time.monotonic() + (timeout or self.timeout)
        try:
            while True:
                self._fill(deadline)
        except Closed:
            pass
        out, self.buf = self.buf, b""
        return out

    def closed_by_peer(self, timeout=2.0):
        """True when the peer closes within timeout with nothing more sent."""
        try:
            self._fill(time.monotonic() + timeout)
        except Closed:
            return True
        except TimeoutError:
            return False
        return False

    def sse(self, seconds=2.0, max_events=None):
        """Yields SSE events (after the response head was read with
        response(head_only=True)) until seconds pass or the stream ends."""
        deadline = time.monotonic() + seconds
        count = 0
        while max_events is None or count < max_events:
            try:
                block = self._until_any((b"\n\n", b"\r\n\r\n"), deadline)
            except (TimeoutError, Closed):
                return
            event, data, id_ = "message", [], None
            for ln in block.replace(b"\r\n", b"\n").split(b"\n"):
                if not ln or ln.startswith(b":"):
                    continue
                k, _, v = ln.decode("utf-8", "replace").partition(":")
                v = v[1:] if v.startswith(" ") else v
                if k == "event":
                    event = v
                elif k == "data":
                    data.append(v)
                elif k == "id":
                    id_ = v
            if not data and event == "message":
                continue      # a comment or keep-alive block
            count += 1
            yield SseEvent(self.now(), event, "\n".join(data), id_, block)

    def _until_any(self, markers, deadline):
        while True:
            hits = [(self.buf.find(m), m) for m in markers if m in self.buf]
            if hits:
                k, m = min(hits)
                out, self.buf = self.buf[:k + len(m)], self.buf[k + len(m):]
                return out
            self._fill(deadline)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def request(method, path, headers=(), body=b"", host="127.0.0.1"):
    """Builds request bytes exactly as given (no header is added unless the
    caller omits Host, then Host is added; Content-Length for a body)."""
    names = [k.lower() for k, _ in headers]
    lines = [f"{method} {path} HTTP/1.1"]
    if "host" not in names:
        lines.append(f"Host: {host}")
    lines += [f"{k}: {v}" for k, v in headers]
    if body and "content-length" not in names:
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def main(argv):
    p = argparse.ArgumentParser(description="Send exact bytes to an HTTP server.")
    p.add_argument("host")
    p.add_argument("port", type=int)
    p.add_argument("--responses", type=int, default=1, help="responses to read (pipelining)")
    p.add_argument("--slow", type=float, default=0, metavar="SECONDS",
                   help="send one byte every SECONDS")
    p.add_argument("--sse", type=float, default=0, metavar="SECONDS",
                   help="read the head, then SSE events for SECONDS")
    p.add_argument("--timeout", type=float, default=10)
    opts = p.parse_args(argv)
    data = sys.stdin.buffer.read()
    with Conn(opts.host, opts.port, timeout=opts.timeout) as c:
        if opts.slow:
            c.send_slowly(data, 1, opts.slow)
        else:
            c.send(data)
        try:
            if opts.sse:
                print(json.dumps(c.response(head_only=True).as_dict()), flush=True)
                for ev in c.sse(opts.sse):
                    print(json.dumps(ev.as_dict()), flush=True)
                return 0
            for _ in range(opts.responses):
                print(json.dumps(c.response().as_dict()), flush=True)
        except Closed:
            print(json.dumps({"closed": True, "t": round(c.now(), 6)}), flush=True)
        except TimeoutError as e:
            print(json.dumps({"timeout": True, "detail": str(e)}), flush=True)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
