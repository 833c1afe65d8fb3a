#!/usr/bin/env python3
"""The local API under hostile clients on loopback, with figures: headless
quivenly is started, then each attack runs while a token holder asks for
GET /v1/health; prints the server's memory (VmRSS), its open descriptors
and the token holder's latency during each attack.

  api_attack.py [path/to/quivenly] [connections]   (default $QUIVENLY_BIN,
                                                    else ../build/dev/app/quivenly; 2000)
"""
import json
import os
import resource
import selectors
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = (sys.argv[1] if len(sys.argv) > 1 else None) or os.environ.get("QUIVENLY_BIN") \
    or os.path.join(HERE, "..", "build", "dev", "app", "quivenly")
N = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
TOKEN = "attack-bench-token"

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def start():
    d = tempfile.mkdtemp(prefix="qv-attack-")
    env = dict(os.environ, QUIVENLY_CONFIG_DIR=d + "/c", QUIVENLY_LOG_DIR=d + "/l", QUIVENLY_API_TOKEN=TOKEN)
    p = subprocess.Popen([BIN, "--headless", "--port", "0", "--json"], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return p, json.loads(p.stdout.readline())["port"]


def figures(pid):
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) // 1024
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


def request(port, method, path, body=b"", timeout=30):
    t0 = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(f"{method} {path} HTTP/1.1\r\nAuthorization: Bearer {TOKEN}\r\n"
              f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
    out = b""
    try:
        while True:
            b = s.recv(65536)
            if not b:
                break
            out += b
    except OSError:
        pass
    s.close()
    return (time.monotonic() - t0) * 1000, out[9:12].decode(errors="replace")


def health_during(port, seconds=2.0):
    worst, statuses, n = 0.0, set(), 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ms, status = request(port, "GET", "/v1/health")
        worst, n = max(worst, ms), n + 1
        statuses.add(status)
        time.sleep(0.05)
    return worst, statuses, n


def open_many(port, count, first_bytes):
    socks = []
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", port))
            s.setblocking(False)
            if first_bytes:
                s.send(first_bytes)
            socks.append(s)
        except OSError:
            break
    return socks


def trickle(socks, byte, rounds, pause):
    for _ in range(rounds):
        for s in socks:
            try:
                s.send(byte)
            except OSError:
                pass
        time.sleep(pause)


def report(name, pid, port, during):
    rss, fds = figures(pid)
    worst, statuses, n = during
    print(f"{name}\n  server: {rss} MiB resident, {fds} descriptors; token holder: "
          f"{n} health requests, worst {worst:.1f} ms, statuses {sorted(statuses)}")


def main():
    p, port = start()
    try:
        rss, fds = figures(p.pid)
        print(f"idle server: {rss} MiB resident, {fds} descriptors")

        # 1. Bodies announced without the token, trickled.
        socks = open_many(port, N, b"POST /v1/sessions HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n")
        t = threading.Thread(target=trickle, args=(socks, b"x" * 512, 10, 0.2))
        t.start()
        during = health_during(port)
        t.join()
        answered = 0
        for s in socks:
            try:
                if s.recv(64).startswith(b"HTTP/1.1 401"):
                    answered += 1
            except OSError:
                pass
            s.close()
        report(f"1. {N} unauthorised connections announcing 1 MiB bodies ({answered} answered 401)",
               p.pid, port, during)

        # 3. Heads trickled a byte at a time, never finished.
        socks = open_many(port, N * 2, b"G")
        t = threading.Thread(target=trickle, args=(socks, b"E", 3, 0.7))
        t.start()
        during = health_during(port)
        t.join()
        report(f"3. {len(socks)} connections trickling their heads", p.pid, port, during)
        for s in socks:
            s.close()

        # 2. Opens whose TCP connect never completes.
        hang = socket.socket()
        hang.bind(("127.0.0.1", 0))
        hang.listen(0)
        hport = hang.getsockname()[1]
        fill = open_many(hport, 4, b"")
        time.sleep(0.2)
        body = json.dumps({"host": "127.0.0.1", "port": hport, "protocol": "telnet",
                           "connectTimeoutS": 20}).encode()
        opens = [threading.Thread(target=request, args=(port, "POST", "/v1/sessions", body, 60), daemon=True)
                 for _ in range(100)]
        for o in opens:
            o.start()
        time.sleep(1.0)
        worst = {}
        for path in ("/v1/health", "/v1/sessions", "/v1/sessions/none"):
            worst[path] = max(request(port, "GET", path)[0] for _ in range(5))
        rss, fds = figures(p.pid)
        print(f"2. 100 opens to a connect that never completes\n  server: {rss} MiB resident, {fds} descriptors; "
              + ", ".join(f"{k} worst {v:.1f} ms" for k, v in worst.items()))
        hang.close()
        for s in fill:
            s.close()
    finally:
        p.terminate()
        p.wait()


if __name__ == "__main__":
    main()
