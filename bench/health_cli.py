#!/usr/bin/env python3
"""GET /v1/health on headless `quivenly --headless --port 0 --json` under
`wrk -t4 -c64 -d10s -H "Connection: close"` (every request a new
connection: accept, head, token, close) beside the minimal C server
min_http_server, one accepting thread per processor as the API has, under
the same wrk line, whole processes, one after the other in one session. Prints both rates and the ratio. Goal: at least 0.6
of the minimal server, with no failed request.

  health_cli.py [path/to/quivenly] [path/to/min_http_server] [seconds]
                (default $QUIVENLY_BIN, else ../build/release/app/quivenly,
                 and min_http_server beside it in ../bench; 10)
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = (sys.argv[1] if len(sys.argv) > 1 else None) or os.environ.get("QUIVENLY_BIN") \
    or os.path.join(HERE, "..", "build", "release", "app", "quivenly")
PEER = (sys.argv[2] if len(sys.argv) > 2 else None) \
    or os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(BIN))), "bench", "min_http_server")
SECONDS = int(sys.argv[3]) if len(sys.argv) > 3 else 10
ROUNDS = int(sys.argv[4]) if len(sys.argv) > 4 else 3
GOAL = 0.6


def wrk(port, token):
    r = subprocess.run(["wrk", "-t4", "-c64", f"-d{SECONDS}s", "-H", "Connection: close",
                        "-H", f"Authorization: Bearer {token}", f"http://127.0.0.1:{port}/v1/health"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=SECONDS + 60, check=False)
    out = r.stdout.decode(errors="replace")
    m = re.search(r"Requests/sec:\s*([0-9.]+)", out)
    if r.returncode != 0 or not m:
        sys.exit(f"wrk failed: {out}")
    failed = []
    for pattern in (r"Non-2xx or 3xx responses: (\d+)", r"Socket errors: (.*)"):
        f = re.search(pattern, out)
        if f:
            failed.append(f.group(0))
    return float(m.group(1)), failed


def main():
    if not shutil.which("wrk"):
        sys.exit("health_cli needs wrk (apt-get install wrk)")
    config = tempfile.mkdtemp(prefix="qv-health-bench-")
    env = dict(os.environ, QUIVENLY_CONFIG_DIR=config, QUIVENLY_LOG_DIR=os.path.join(config, "logs"))
    ours = subprocess.Popen([BIN, "--headless", "--port", "0", "--json"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    peer = subprocess.Popen([PEER, str(os.cpu_count() or 1)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    our_rates, peer_rates, our_failed = [], [], []
    try:
        report = json.loads(ours.stdout.readline())
        peer_port = int(peer.stdout.readline())
        for _ in range(ROUNDS):
            rps, failed = wrk(report["port"], report["token"])
            our_rates.append(rps)
            our_failed += failed
            peer_rates.append(wrk(peer_port, "x")[0])
    finally:
        for p in (ours, peer):
            p.terminate()
            p.wait(timeout=30)
        shutil.rmtree(config, ignore_errors=True)
    our_rps, peer_rps = statistics.median(our_rates), statistics.median(peer_rates)
    ratio = our_rps / peer_rps if peer_rps else 0
    print(f"health_cli: GET /v1/health, wrk -t4 -c64 -d{SECONDS}s, Connection: close, whole processes, "
          f"median of {ROUNDS} rounds")
    print(f"  quivenly --headless {our_rps:10.0f} req/s{'  FAILED: ' + '; '.join(our_failed) if our_failed else ''}")
    print(f"  min_http_server     {peer_rps:10.0f} req/s")
    print(f"  ratio {ratio:.2f} (goal >= {GOAL:.2f}): {'met' if ratio >= GOAL and not our_failed else 'NOT met'}")


if __name__ == "__main__":
    main()
