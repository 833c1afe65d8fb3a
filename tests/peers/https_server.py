#!/usr/bin/env python3
"""A small HTTPS file server for tests.

GET /NAME answers the bytes of ROOT/NAME (404 when missing); ROOT/NAME.status,
when present, holds the HTTP status to answer with; with ROOT/NAME.truncate
present the answer claims 100 bytes more than it sends and the connection
closes, so the body cannot be read whole. Every accepted connection
and every request is appended to the --log file, so a test can tell that no
connection was made. The bound port is written to --port-file once the
server listens.
"""
import argparse
import http.server
import os
import ssl
import sys
import threading


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    lock = threading.Lock()

    def log(line):
        with lock, open(args.log, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            name = os.path.basename(self.path.split("?", 1)[0])
            log("request %s ua=%s" % (self.path, self.headers.get("User-Agent", "")))
            path = os.path.join(args.root, name)
            if not name or not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 200
            if os.path.isfile(path + ".status"):
                with open(path + ".status", encoding="ascii") as f:
                    status = int(f.read().strip())
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            truncate = os.path.isfile(path + ".truncate")
            self.send_header("Content-Length", str(len(body) + (100 if truncate else 0)))
            self.end_headers()
            self.wfile.write(body)
            if truncate:
                self.close_connection = True

        def log_message(self, fmt, *a):
            pass

    class Server(http.server.ThreadingHTTPServer):
        def get_request(self):
            sock, addr = self.socket.accept()
            log("connection")
            return sock, addr

        def handle_error(self, request, client_address):
            log("error %s" % (sys.exc_info()[1],))

    server = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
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
