#!/usr/bin/python3
"""Starts a throwaway OpenSSH server (`sshd -D -e`) on loopback for tests.

Own host keys, config and log in a temp dir; no system service is touched.
Test users are created once (idempotently, under a lock): one that signs in
with a key or a password and gets a shell, and one whose ForceCommand runs
devsim.py --stdio. Prints one JSON line with everything a test needs (port,
users, key files, known_hosts, fingerprints, log path), then serves until
--max-seconds, SIGTERM or its starter going away.

Variants: --legacy (only diffie-hellman-group14-sha1, ssh-rsa, aes128-cbc,
hmac-sha1), --forwarding yes|no|local, --jump (a bastion on 127.0.0.1 and a
target on 127.0.0.2), --silent (also a TCP listener that never speaks).
"""
import argparse
import fcntl
import glob
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import warnings

PEERS_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, PEERS_DIR)
import peer_common  # noqa: E402

SSHD = "/usr/sbin/sshd"
SHELL_USER = "qvtest"
DEVSIM_USER = "qvdev"
NOPASSWD_USER = "qvnopw"   # sudo without a password with --sudoers
# A shell account no fixture ever gives sudo rights: a run that must see
# none cannot meet another test's drop-in for qvtest.
PLAIN_USER = "qvplain"
# Throwaway accounts that exist only for these loopback servers.
PASSWORD = "Qv-test-pass-1"
KEY_PASSPHRASE = "qv-key-pass"
USERS_LOCK = "/tmp/quivenly-peers-users.lock"


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kw)


def ensure_users():
    """Creates the test users if missing and sets their password; a file lock
    keeps parallel fixtures from racing on /etc/passwd."""
    with open(USERS_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for user in (SHELL_USER, DEVSIM_USER, NOPASSWD_USER, PLAIN_USER):
            try:
                pwd.getpwnam(user)
            except KeyError:
                run(["useradd", "-m", "-s", "/bin/bash", user])
            entry = pwd.getpwnam(user)
            hush = os.path.join(entry.pw_dir, ".hushlogin")
            if not os.path.exists(hush):
                open(hush, "w").close()
                os.chown(hush, entry.pw_uid, entry.pw_gid)
        # chpasswd hashes on every call and all fixtures queue on this lock:
        # set the password only where it is not the one already.
        stale = [u for u in (SHELL_USER, DEVSIM_USER, NOPASSWD_USER, PLAIN_USER) if not password_is_set(u)]
        if stale:
            run(["chpasswd"], input="".join(f"{u}:{PASSWORD}\n" for u in stale))


def password_is_set(user):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            import crypt
        with open("/etc/shadow") as f:
            for line in f:
                name, stored = line.split(":")[:2]
                if name == user:
                    return stored.startswith("$") and crypt.crypt(PASSWORD, stored) == stored
    except (OSError, ImportError, ValueError):
        pass
    return False


def keygen(path, kind, passphrase=""):
    args = ["ssh-keygen", "-q", "-t", kind, "-N", passphrase, "-C", "quivenly-test", "-f", path]
    if kind == "rsa":
        args[4:4] = ["-b", "2048"]
    run(args)


def fingerprint(pub):
    out = run(["ssh-keygen", "-l", "-E", "sha256", "-f", pub]).stdout.split()
    return out[1]


# "silent" starts fine and then never says a word; "echo" sends back what
# it gets, so it never speaks SFTP.
SFTP_SUBSYSTEMS = {"internal": "internal-sftp", "server": "/usr/lib/openssh/sftp-server",
                   "silent": "/bin/sleep 600", "echo": "/bin/cat"}


def write_config(d, name, host, port, opts, devsim_cmd):
    # sshd keeps the first value of a keyword, so the test's own lines come
    # first and win over the defaults below.
    lines = list(opts.option) + [
        f"Port {port}", f"ListenAddress {host}",
        f"PidFile {d}/{name}.pid",
        "UsePAM yes", "KbdInteractiveAuthentication yes", "PasswordAuthentication yes",
        "PubkeyAuthentication yes", f"AuthorizedKeysFile {d}/authorized_keys",
        # Temp dirs live under the world-writable /tmp, which StrictModes refuses.
        "StrictModes no", "PermitRootLogin no", "UseDNS no", "PrintMotd no", "PrintLastLog no",
        "MaxStartups 100:30:200", "MaxSessions 50", "MaxAuthTries 10", "LoginGraceTime 60",
        f"LogLevel {opts.log_level}",
        f"AllowTcpForwarding {opts.forwarding}", "PermitTTY yes", "X11Forwarding no",
    ]
    if opts.sftp in SFTP_SUBSYSTEMS:
        lines.append(f"Subsystem sftp {SFTP_SUBSYSTEMS[opts.sftp]}")
    if opts.legacy:
        lines += [f"HostKey {d}/host_rsa", "KexAlgorithms diffie-hellman-group14-sha1",
                  "HostKeyAlgorithms ssh-rsa", "PubkeyAcceptedAlgorithms +ssh-rsa",
                  "Ciphers aes128-cbc", "MACs hmac-sha1"]
    else:
        lines += [f"HostKey {d}/host_ed25519", f"HostKey {d}/host_rsa"]
    lines += [f"Match User {DEVSIM_USER}", f"    ForceCommand {devsim_cmd}"]
    cfg = os.path.join(d, f"{name}_config")
    with open(cfg, "w") as f:
        f.write("\n".join(lines) + "\n")
    check = subprocess.run([SSHD, "-t", "-f", cfg], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    if check.returncode != 0:
        peer_common.fail_ready(f"sshd refused its config {cfg}: {check.stdout.strip()}")
    return cfg


def wait_banner(host, port, proc, pidfile, deadline):
    """True once our sshd listens: it writes its pid file only after binding,
    so a banner from another test's server on a reused port is not taken
    for ours."""
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with open(pidfile) as f:
                if int(f.read().strip() or 0) != peer_common.child_pid(proc.pid):
                    raise OSError("not our pid file yet")
        except (OSError, ValueError):
            time.sleep(0.02)
            continue
        try:
            with socket.create_connection((host, port), timeout=1) as s:
                s.settimeout(2)
                if s.recv(64).startswith(b"SSH-2.0-"):
                    return True
        except OSError:
            time.sleep(0.05)
    return False


def start_sshd(d, name, host, opts, devsim_cmd, port=0):
    """Starts one sshd, retrying on another port when the picked one was
    taken meanwhile by a parallel test."""
    log = os.path.join(d, f"{name}.log")
    for _ in range(8):
        p = port or peer_common.free_port(host)
        cfg = write_config(d, name, host, p, opts, devsim_cmd)
        pidfile = f"{d}/{name}.pid"
        if os.path.exists(pidfile):
            os.unlink(pidfile)
        with open(log, "ab") as logf:
            proc = subprocess.Popen(peer_common.bounded([SSHD, "-D", "-e", "-f", cfg], opts.max_seconds),
                                    stdin=subprocess.DEVNULL, stdout=logf, stderr=logf)
        if wait_banner(host, p, proc, pidfile, time.monotonic() + 15):
            return proc, p, cfg, log
        proc.kill()
        proc.wait()
        if port:
            break
    tail = open(log, errors="replace").read()[-2000:]
    peer_common.fail_ready(f"sshd on {host} did not start; its log {log} ends:\n{tail}")


def silent_listener(host):
    srv = socket.socket()
    srv.bind((host, 0))
    srv.listen(16)
    held = []

    def accept():
        while True:
            conn, _ = srv.accept()
            held.append(conn)   # kept open, never written to

    threading.Thread(target=accept, daemon=True).start()
    return srv.getsockname()[1]


def main(argv):
    p = argparse.ArgumentParser(description="Throwaway OpenSSH server for tests.")
    p.add_argument("--dir", help="work dir (default: a fresh temp dir, removed at exit)")
    p.add_argument("--legacy", action="store_true")
    p.add_argument("--forwarding", choices=("yes", "no", "local", "remote"), default="yes")
    p.add_argument("--jump", action="store_true", help="bastion on 127.0.0.1, target on 127.0.0.2")
    p.add_argument("--silent", action="store_true", help="also a listener that never sends a banner")
    p.add_argument("--devsim-args", default="--mode ios",
                   help="arguments of devsim.py --stdio for the ForceCommand user")
    p.add_argument("--sftp", choices=("internal", "server", "none", "silent", "echo"), default="internal",
                   help="the sftp subsystem: sshd's own, OpenSSH's sftp-server, none, one that never answers, or cat")
    p.add_argument("--sudoers", action="store_true",
                   help=f"a sudoers.d drop-in while the fixture runs: {SHELL_USER} with its password, "
                        f"{NOPASSWD_USER} without one")
    p.add_argument("--log-level", default="VERBOSE")
    p.add_argument("--option", action="append", default=[], help="one more sshd_config line, ahead of the defaults")
    p.add_argument("--max-seconds", type=float, default=600)
    opts = p.parse_args(argv)

    peer_common.start_lifetime(opts.max_seconds)
    if os.geteuid() != 0:
        peer_common.fail_ready("sshd_fixture needs root (it runs sshd and creates test users)")
    if not os.access(SSHD, os.X_OK):
        peer_common.fail_ready(f"{SSHD} is missing: install openssh-server")
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    ensure_users()

    own_dir = opts.dir is None
    d = opts.dir or tempfile.mkdtemp(prefix="qv-sshd-")
    os.chmod(d, 0o755)
    children = []

    sudoers = f"/etc/sudoers.d/quivenly-test-{os.getpid()}"
    # A fixture killed outright leaves its drop-in behind, and the user it
    # names keeps its rights: runs that expect none would see them.
    for stale in glob.glob("/etc/sudoers.d/quivenly-test-*"):
        pid = stale.rsplit("-", 1)[1]
        if pid.isdigit() and not os.path.exists(f"/proc/{pid}"):
            try:
                os.unlink(stale)
            except OSError:
                pass

    def cleanup():
        if opts.sudoers and os.path.exists(sudoers):
            os.unlink(sudoers)
        for c in children:
            peer_common.kill_tree(c.pid)
        peer_common.kill_tree(os.getpid(), include_self=False)
        if own_dir:
            shutil.rmtree(d, ignore_errors=True)

    peer_common.on_exit(cleanup)

    if opts.sudoers:
        if not os.access("/usr/bin/sudo", os.X_OK):
            peer_common.fail_ready("--sudoers needs sudo: install it (scripts/deps.sh test packages)")
        # No cached sign-in: every sudo asks again, so runs do not depend on
        # each other.
        rules = (f"Defaults:{SHELL_USER} timestamp_timeout=0, !lecture\n"
                 f"{SHELL_USER} ALL=(ALL) ALL\n"
                 f"{NOPASSWD_USER} ALL=(ALL) NOPASSWD: ALL\n")
        tmp = sudoers + ".tmp"
        with open(tmp, "w") as f:
            f.write(rules)
        os.chmod(tmp, 0o440)
        run(["visudo", "-cf", tmp])
        os.rename(tmp, sudoers)

    for kind in ("ed25519", "rsa"):
        keygen(f"{d}/host_{kind}", kind)
    keygen(f"{d}/client_ed25519", "ed25519")
    keygen(f"{d}/client_rsa", "rsa")
    keygen(f"{d}/client_ed25519_pass", "ed25519", KEY_PASSPHRASE)
    with open(f"{d}/authorized_keys", "w") as f:
        for k in ("client_ed25519", "client_rsa", "client_ed25519_pass"):
            f.write(open(f"{d}/{k}.pub").read())
    os.chmod(f"{d}/authorized_keys", 0o644)

    # The forced command runs as DEVSIM_USER: give it its own copy of the
    # simulator and a journal it may write.
    for name in ("devsim.py", "devsim_device.py", "peer_common.py"):
        shutil.copy(os.path.join(PEERS_DIR, name), os.path.join(d, name))
    journal = os.path.join(d, "devsim.jsonl")
    open(journal, "w").close()
    dev = pwd.getpwnam(DEVSIM_USER)
    os.chown(journal, dev.pw_uid, dev.pw_gid)
    devsim_cmd = (f"/usr/bin/python3 {d}/devsim.py --stdio --journal {journal} "
                  f"--max-seconds {int(opts.max_seconds)} {opts.devsim_args}")

    fps = {"ed25519": fingerprint(f"{d}/host_ed25519.pub"), "rsa": fingerprint(f"{d}/host_rsa.pub")}
    if opts.legacy:
        fps = {"rsa": fps["rsa"]}
    proc, port, cfg, log = start_sshd(d, "sshd", "127.0.0.1", opts, devsim_cmd)
    children.append(proc)

    def known_line(host, p):
        keys = ["host_rsa"] if opts.legacy else ["host_ed25519", "host_rsa"]
        return "".join(f"[{host}]:{p} " + " ".join(open(f"{d}/{k}.pub").read().split()[:2]) + "\n"
                       for k in keys)

    info = {
        "kind": "sshd", "host": "127.0.0.1", "port": port, "pid": peer_common.child_pid(proc.pid),
        "supervisor_pid": os.getpid(), "dir": d, "config": cfg, "log": log,
        "user": SHELL_USER, "password": PASSWORD, "nopasswd_user": NOPASSWD_USER,
        "plain_user": PLAIN_USER,
        "key": f"{d}/client_ed25519", "rsa_key": f"{d}/client_rsa",
        "encrypted_key": f"{d}/client_ed25519_pass", "key_passphrase": KEY_PASSPHRASE,
        "devsim_user": DEVSIM_USER, "devsim_journal": journal,
        "fingerprints": fps, "legacy": opts.legacy, "forwarding": opts.forwarding,
    }
    known = known_line("127.0.0.1", port)
    if opts.jump:
        tproc, tport, tcfg, tlog = start_sshd(d, "target", "127.0.0.2", opts, devsim_cmd)
        children.append(tproc)
        known += known_line("127.0.0.2", tport)
        info["target"] = {"host": "127.0.0.2", "port": tport, "pid": peer_common.child_pid(tproc.pid),
                          "config": tcfg, "log": tlog}
    with open(f"{d}/known_hosts", "w") as f:
        f.write(known)
    info["known_hosts"] = f"{d}/known_hosts"

    # A client config for `ssh -F`: the -J hop does not take -i or
    # UserKnownHostsFile from the command line.
    cfg_lines = ["Host bastion", "    HostName 127.0.0.1", f"    Port {port}", f"    User {SHELL_USER}"]
    if opts.jump:
        cfg_lines += ["Host target", "    HostName 127.0.0.2", f"    Port {info['target']['port']}",
                      f"    User {SHELL_USER}", "    ProxyJump bastion"]
    cfg_lines += ["Host *", f"    IdentityFile {d}/client_ed25519", "    IdentitiesOnly yes",
                  f"    UserKnownHostsFile {d}/known_hosts", "    StrictHostKeyChecking yes",
                  "    BatchMode yes", "    LogLevel ERROR"]
    if opts.legacy:
        cfg_lines += ["    KexAlgorithms +diffie-hellman-group14-sha1", "    HostKeyAlgorithms +ssh-rsa",
                      "    PubkeyAcceptedAlgorithms +ssh-rsa", "    Ciphers +aes128-cbc",
                      "    MACs +hmac-sha1"]
    with open(f"{d}/ssh_config", "w") as f:
        f.write("\n".join(cfg_lines) + "\n")
    info["ssh_config"] = f"{d}/ssh_config"

    if opts.silent:
        info["silent_port"] = silent_listener("127.0.0.1")
    peer_common.emit_ready(info)

    while True:
        for c in children:
            if c.poll() is not None:
                print(f"sshd {c.pid} exited with status {c.returncode}", file=sys.stderr)
                peer_common.finish(1)
        time.sleep(0.2)


if __name__ == "__main__":
    main(sys.argv[1:])
