#!/usr/bin/python3
"""A Python http.server on loopback that serves one page, as the far end of
port-forward tests.

    python3 http_page.py [--host 127.0.0.1] [--text TEXT]

prints {"kind": "http_page", "host": ..., "port": ..., "text": ...} when it
listens; every GET answers 200 with TEXT.
"""
import argparse
import http.server
import sys

import peer_common


def main(argv):
    p = argparse.ArgumentParser(description="One-page HTTP server for tests.")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--text", default="quivenly forward target page\n")
    p.add_argument("--max-seconds", type=float, default=600)
    opts = p.parse_args(argv)
    peer_common.start_lifetime(opts.max_seconds)
    body = opts.text.encode()

    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    http.server.ThreadingHTTPServer.request_queue_size = 128
    srv = http.server.ThreadingHTTPServer((opts.host, 0), Page)
    srv.daemon_threads = True
    peer_common.emit_ready({"kind": "http_page", "host": opts.host, "port": srv.server_address[1],
                            "text": opts.text})
    srv.serve_forever()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
