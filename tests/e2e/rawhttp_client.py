"""rawhttp against a real HTTP/1.1 server on loopback (Python's own): exact
bytes, pipelining, chunked bodies, slow bodies, bad request lines and SSE
events with time stamps."""
import http.server
import json
import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402
import rawhttp  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/events":
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.end_headers()
            for i in range(3):
                self.wfile.write(f": keep-alive\n\nevent: tick\nid: {i}\ndata: {{\"n\": {i}}}\n\n".encode())
                self.wfile.flush()
                time.sleep(0.1)
            self.close_connection = True
            return
        if self.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
            return
        body = json.dumps({"path": self.path}).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        self.send_response(201)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class RawHttp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        cls.port = cls.server.server_address[1]
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def test_pipelined_requests_get_responses_in_order(self):
        with rawhttp.Conn("127.0.0.1", self.port) as c:
            c.send(rawhttp.request("GET", "/a") + rawhttp.request("GET", "/b")
                   + rawhttp.request("GET", "/chunked"))
            self.assertEqual(c.response().json(), {"path": "/a"})
            self.assertEqual(c.response().json(), {"path": "/b"})
            self.assertEqual(c.response().body, b"hello world")

    def test_slow_body_and_exact_bad_request_line(self):
        with rawhttp.Conn("127.0.0.1", self.port) as c:
            body = b'{"x": 1}'
            c.send(b"POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 8\r\n\r\n")
            t0 = time.monotonic()
            c.send_slowly(body, chunk=2, delay=0.05)
            r = c.response()
            self.assertEqual((r.status, r.body), (201, body))
            self.assertGreaterEqual(time.monotonic() - t0, 0.15)
        with rawhttp.Conn("127.0.0.1", self.port) as c:
            # Python's server answers a bad request line in HTTP/0.9 form
            # (no status line), so read the exact bytes until it closes.
            c.send(b"NOT A REQUEST\r\n\r\n")
            raw = c.read_all()
            self.assertIn(b"Error code: 400", raw)
            self.assertTrue(c.eof)

    def test_sse_events_carry_increasing_time_stamps(self):
        with rawhttp.Conn("127.0.0.1", self.port) as c:
            c.send(rawhttp.request("GET", "/events"))
            head = c.response(head_only=True)
            self.assertEqual(head.header("content-type"), "text/event-stream")
            events = list(c.sse(seconds=3))
            self.assertEqual([(e.event, e.id, json.loads(e.data)["n"]) for e in events],
                             [("tick", "0", 0), ("tick", "1", 1), ("tick", "2", 2)])
            self.assertGreater(events[2].t - events[0].t, 0.15)

    def test_command_line_form(self):
        r = subprocess.run([peers.PYTHON, os.path.join(peers.PEERS_DIR, "rawhttp.py"), "127.0.0.1",
                            str(self.port), "--responses", "2"],
                           input=rawhttp.request("GET", "/x") + rawhttp.request("GET", "/y"),
                           stdout=subprocess.PIPE, timeout=10)
        lines = [json.loads(x) for x in r.stdout.splitlines()]
        self.assertEqual([json.loads(x["body"])["path"] for x in lines], ["/x", "/y"])


if __name__ == "__main__":
    unittest.main()
