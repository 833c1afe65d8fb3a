#!/usr/bin/env python3
"""A fake HashiCorp Vault over HTTPS for tests.

--routes names a JSON file {"/v1/raw/path": {"status": 200, "body": {...}}};
the raw request path (as sent, percent-encoding kept) picks the answer and
unknown paths answer 404. Each request is appended to --log as
"PATH TOKEN" (TOKEN = the X-Vault-Token header). The bound port is written
to --port-file once the server listens.
"""
import argparse
import http.server
import json
import os
import ssl
import threading


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--routes", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with lock:
                with open(args.log, "a", encoding="utf-8") as f:
                    f.write("%s %s\n" % (self.path, self.headers.get("X-Vault-Token", "")))
                with open(args.routes, encoding="utf-8") as f:
                    routes = json.load(f)
            route = routes.get(self.path, {"status": 404, "body": {"errors": []}})
            body = route["body"]
            data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
            self.send_response(route["status"])
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, fmt, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
