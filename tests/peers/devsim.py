#!/usr/bin/python3
"""A network-device simulator for tests: a Cisco-IOS-like, Junos-like or Linux
shell CLI behind a Telnet server, standard input/output (for sshd's
ForceCommand) or a pty it owns (for serial tests).

Every event is written to a JSON-lines journal so a test can assert exactly
what reached the device, how often and when. See README.md for the flags.
"""
import argparse
import os
import re
import select
import shutil
import socket
import struct
import sys
import termios
import time
import threading
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_common  # noqa: E402
from devsim_device import Closed, Device, Journal, as_text  # noqa: E402


# --- Telnet ----------------------------------------------------------------

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
NOP, DM, BRK, IP, AO, AYT, EC, EL, GA = 241, 242, 243, 244, 245, 246, 247, 248, 249
OPT_BINARY, OPT_ECHO, OPT_SGA, OPT_TTYPE, OPT_NAWS = 0, 1, 3, 24, 31
OPT_NAMES = {0: "BINARY", 1: "ECHO", 3: "SGA", 5: "STATUS", 6: "TM", 24: "TTYPE", 31: "NAWS",
             32: "TSPEED", 33: "LFLOW", 34: "LINEMODE", 35: "XDISPLOC", 36: "ENVIRON",
             37: "AUTHENTICATION", 38: "ENCRYPT", 39: "NEW-ENVIRON", 44: "COM-PORT"}
CMD_NAMES = {DO: "DO", DONT: "DONT", WILL: "WILL", WONT: "WONT"}
SIMPLE_NAMES = {NOP: "nop", DM: "data-mark", BRK: "break", IP: "interrupt", AO: "abort-output",
                AYT: "are-you-there", EC: "erase-char", EL: "erase-line", GA: "go-ahead"}
US_SUPPORTED = {OPT_BINARY, OPT_ECHO, OPT_SGA}        # options we perform
HIM_SUPPORTED = {OPT_BINARY, OPT_SGA, OPT_TTYPE, OPT_NAWS}   # options we let the client perform


class TelnetConn:
    """Server side of one Telnet connection (RFC 854/855, NAWS RFC 1073,
    TTYPE RFC 1091). Option state follows RFC 1143's rule of never answering
    a request for the state an option is already in, so nothing loops."""

    def __init__(self, sock, opts, journal, conn):
        self.sock = sock
        self.j = journal
        self.conn = conn
        self.opts = opts
        self.us = {}    # option -> "yes" | "want-yes" | "no"
        self.him = {}
        self.state = "data"
        self.sb = bytearray()
        self.lock = threading.Lock()
        self.device = Device(opts, journal, conn, self.write_data)

    def raw_send(self, data):
        with self.lock:
            self.sock.sendall(data)

    def write_data(self, data):
        self.raw_send(data.replace(b"\xff", b"\xff\xff"))

    def neg(self, cmd, opt):
        self.j.write(self.conn, "telnet", dir="out", cmd=CMD_NAMES[cmd], opt=opt,
                     name=OPT_NAMES.get(opt, str(opt)))
        self.raw_send(bytes([IAC, cmd, opt]))

    def start(self):
        if self.opts.telnet_init == "default":
            for opt in (OPT_ECHO, OPT_SGA):
                self.us[opt] = "want-yes"
                self.neg(WILL, opt)
            for opt in (OPT_NAWS, OPT_TTYPE):
                self.him[opt] = "want-yes"
                self.neg(DO, opt)
        self.device.start()

    def on_option(self, cmd, opt):
        self.j.write(self.conn, "telnet", dir="in", cmd=CMD_NAMES[cmd], opt=opt,
                     name=OPT_NAMES.get(opt, str(opt)))
        if cmd in (DO, DONT):
            table, supported, yes, no = self.us, US_SUPPORTED, WILL, WONT
        else:
            table, supported, yes, no = self.him, HIM_SUPPORTED, DO, DONT
        cur = table.get(opt, "no")
        if cmd in (DO, WILL):
            if cur == "yes":
                return
            if opt in supported:
                table[opt] = "yes"
                if cur != "want-yes":
                    self.neg(yes, opt)
                if cmd == WILL and opt == OPT_TTYPE:
                    self.j.write(self.conn, "telnet-sb", dir="out", opt=opt, name="TTYPE",
                                 data="SEND")
                    self.raw_send(bytes([IAC, SB, OPT_TTYPE, 1, IAC, SE]))
            else:
                self.neg(no, opt)
        else:
            if cur == "no":
                return
            table[opt] = "no"
            if cur == "yes":
                self.neg(no, opt)

    def on_sb(self, data):
        if not data:
            return
        opt, body = data[0], bytes(data[1:])
        if opt == OPT_NAWS and len(body) == 4:
            cols, rows = (body[0] << 8) | body[1], (body[2] << 8) | body[3]
            self.j.write(self.conn, "naws", cols=cols, rows=rows)
        elif opt == OPT_TTYPE and body[:1] == b"\x00":
            self.j.write(self.conn, "ttype", value=body[1:].decode("latin-1"))
        else:
            self.j.write(self.conn, "telnet-sb", dir="in", opt=opt,
                         name=OPT_NAMES.get(opt, str(opt)), data=as_text(body))

    def receive(self, chunk):
        if self.opts.journal_wire:
            self.j.write(self.conn, "wire", dir="in", data=as_text(chunk))
        data = bytearray()
        for b in chunk:
            st = self.state
            if st == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    data.append(b)   # the device drops the NUL of CR NUL
            elif st == "iac":
                self.state = "data"
                if b == IAC:
                    data.append(0xFF)
                elif b in CMD_NAMES:
                    self.state = ("opt", b)
                elif b == SB:
                    self.sb.clear()
                    self.state = "sb"
                elif b in SIMPLE_NAMES:
                    if data:
                        self.device.feed(bytes(data))
                        data.clear()
                    self.j.write(self.conn, SIMPLE_NAMES[b])
                    if b == AYT:
                        self.write_data(b"\r\n[Yes]\r\n")
                    elif b == IP:
                        self.device.feed(b"\x03")
            elif st == "sb":
                if b == IAC:
                    self.state = "sb-iac"
                else:
                    self.sb.append(b)
            elif st == "sb-iac":
                if b == SE:
                    self.state = "data"
                    self.on_sb(self.sb)
                else:
                    self.sb.append(b)   # IAC IAC inside SB is one 0xFF
                    self.state = "sb"
            else:
                self.state = "data"
                if data:
                    self.device.feed(bytes(data))
                    data.clear()
                self.on_option(st[1], b)
        if data:
            self.device.feed(bytes(data))


def serve_telnet_conn(sock, opts, journal, conn):
    tc = TelnetConn(sock, opts, journal, conn)
    reason = "client closed"
    try:
        tc.start()
        while True:
            if opts.stop_reading and tc.device.state == "cli":
                # A device that hangs after sign-in: it keeps the connection
                # and never reads again, so the client's writes back up.
                journal.write(conn, "stop-reading")
                while True:
                    if opts.keep_prompting:
                        # Still printing, as a device whose CLI task hangs
                        # while its console keeps drawing the prompt.
                        time.sleep(opts.keep_prompting / 1000.0)
                        tc.device.send("\n")
                        tc.device.prompt()
                    else:
                        time.sleep(3600)
            chunk = sock.recv(65536)
            if not chunk:
                break
            tc.receive(chunk)
    except Closed as c:
        reason = c.reason
        if c.abrupt:
            # An abrupt drop resets the connection instead of a clean FIN.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError as e:
        reason = f"socket error: {e}"
    journal.write(conn, "close", reason=reason)
    try:
        sock.close()
    except OSError:
        pass
    if opts.once:
        peer_common.finish(0)


def run_telnet(opts, journal):
    srv = socket.socket(socket.AF_INET6 if ":" in opts.bind else socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if opts.stop_reading:
        # A small window: a client's writes back up after a few KiB.
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    try:
        srv.bind((opts.bind, opts.telnet))
    except OSError as e:
        peer_common.fail_ready(f"devsim: cannot listen on {opts.bind}:{opts.telnet}: {e}")
    srv.listen(16)
    port = srv.getsockname()[1]
    journal.write(0, "listen", host=opts.bind, port=port)
    peer_common.emit_ready({"kind": "devsim", "host": opts.bind, "port": port,
                            "pid": os.getpid(), "journal": opts.journal, "mode": opts.mode})
    conn = 0
    while True:
        sock, _ = srv.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn += 1
        threading.Thread(target=serve_telnet_conn, args=(sock, opts, journal, conn),
                         daemon=True).start()


# --- standard input/output -------------------------------------------------

def run_stdio(opts, journal):
    fd_in, fd_out = 0, 1
    if os.isatty(fd_in):
        saved = termios.tcgetattr(fd_in)
        tty.setraw(fd_in, termios.TCSANOW)   # keep what was typed ahead
        peer_common.on_exit(lambda: termios.tcsetattr(fd_in, termios.TCSANOW, saved))

    def out(data):
        while data:
            n = os.write(fd_out, data)
            data = data[n:]

    dev = Device(opts, journal, 1, out)
    code = 0
    try:
        original = os.environ.get("SSH_ORIGINAL_COMMAND", "").strip()
        if original and opts.exec_original:
            journal.write(1, "exec", command=original)
            if dev.mode == "ios":
                dev.level = "enable"
            dev.prompt = lambda: None     # an exec request prints no prompt
            dev.state = "cli"
            dev.command(original)
            code = dev.last_status
        else:
            dev.start()
            while True:
                if opts.stop_reading and dev.state == "cli":
                    journal.write(1, "stop-reading")
                    while True:
                        time.sleep(3600)
                chunk = os.read(fd_in, 65536)
                if not chunk:
                    journal.write(1, "close", reason="end of input")
                    break
                dev.feed(chunk)
    except Closed as c:
        journal.write(1, "close", reason=c.reason)
        code = c.code
    except OSError as e:
        journal.write(1, "close", reason=f"i/o error: {e}")
    peer_common.finish(code)


# --- pty -------------------------------------------------------------------

BAUDS = {getattr(termios, f"B{b}"): b for b in (
    50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600,
    115200, 230400, 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000)
    if hasattr(termios, f"B{b}")}
CMSPAR = 0o10000000000


def describe_termios(attrs):
    iflag, _, cflag, _, _, ospeed, _ = attrs
    bits = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE]
    if not cflag & termios.PARENB:
        parity = "none"
    elif cflag & CMSPAR:
        parity = "mark" if cflag & termios.PARODD else "space"
    else:
        parity = "odd" if cflag & termios.PARODD else "even"
    stop = 2 if cflag & termios.CSTOPB else 1
    if cflag & termios.CRTSCTS:
        flow = "rtscts"
    elif iflag & (termios.IXON | termios.IXOFF):
        flow = "xonxoff"
    else:
        flow = "none"
    baud = BAUDS.get(ospeed, ospeed)
    return {"baud": baud, "data_bits": bits, "parity": parity, "stop_bits": stop, "flow": flow,
            "text": f"{baud} {bits}{parity[0].upper()}{stop}"}


def run_pty(opts, journal):
    master, slave = os.openpty()
    # The simulator keeps its own slave fd open so the line survives the
    # client closing and reopening it, like a real serial port.
    tty.setraw(slave)
    path = os.ttyname(slave)
    if opts.link:
        try:
            os.unlink(opts.link)
        except FileNotFoundError:
            pass
        os.symlink(path, opts.link)
        peer_common.on_exit(lambda: os.path.lexists(opts.link) and os.unlink(opts.link))
    last = describe_termios(termios.tcgetattr(slave))
    journal.write(1, "termios", initial=True, **last)

    def out(data):
        while data:
            n = os.write(master, data)
            data = data[n:]

    dev = Device(opts, journal, 1, out)
    peer_common.emit_ready({"kind": "devsim", "pty": path, "link": opts.link, "pid": os.getpid(),
                            "journal": opts.journal, "mode": opts.mode})
    started = False
    stopped = False
    while True:
        if opts.stop_reading and dev.state == "cli" and not stopped:
            stopped = True
            journal.write(1, "stop-reading")
        r, _, _ = select.select([] if stopped else [master], [], [], 0.02)
        now = describe_termios(termios.tcgetattr(slave))
        if now != last:
            journal.write(1, "termios", **now)
            last = now
        if not started:
            started = True
            try:
                dev.start()
            except Closed:
                pass
        if r:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                continue
            try:
                dev.feed(chunk)
            except Closed as c:
                # A serial device does not hang up: it drops back to its
                # first state, as after a logout on a console port.
                journal.write(1, "close", reason=c.reason)
                if opts.once:
                    peer_common.finish(0)
                dev = Device(opts, journal, 1, out)
                dev.start()


# --- entry -----------------------------------------------------------------

def parse_args(argv):
    p = argparse.ArgumentParser(description="Network-device simulator for tests.")
    fe = p.add_mutually_exclusive_group(required=True)
    fe.add_argument("--telnet", type=int, metavar="PORT", help="Telnet server on PORT (0: any free port)")
    fe.add_argument("--stdio", action="store_true", help="talk on standard input/output")
    fe.add_argument("--pty", action="store_true", help="own a pty pair; print the slave path")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--link", help="with --pty: a symlink to the slave at this path")
    p.add_argument("--mode", choices=("ios", "junos", "linux"), default="ios")
    p.add_argument("--hostname")
    p.add_argument("--user", help="user shown in Junos/Linux prompts")
    p.add_argument("--login", metavar="USER:PASS", help="ask Username:/Password: first")
    p.add_argument("--username-prompt")
    p.add_argument("--password-prompt")
    p.add_argument("--banner", help="text shown before the sign-in (\\n for a line break)")
    p.add_argument("--enable-password", default="cisco", help="'' means enable asks nothing")
    p.add_argument("--privileged", action="store_true", help="IOS: start at R1# instead of R1>")
    p.add_argument("--sudo-password", default="qv-sudo")
    p.add_argument("--line-busy", action="store_true", help="console-server line busy until 'clear line'")
    p.add_argument("--console-login", metavar="USER:PASS",
                   help="a console server's own login: and Password: first, then Enter for the device")
    p.add_argument("--echo", default="full", help="full | none | slow:MS")
    p.add_argument("--pager", type=int, default=0, metavar="N", help="pager after every N lines")
    p.add_argument("--pager-erase", choices=("bs", "cr"), default="bs",
                   help="IOS pager erased with backspaces (bs) or CR and blanks (cr)")
    p.add_argument("--junos-shell", action="store_true", help="Junos: start in the shell (root@r1:~ %%)")
    p.add_argument("--no-master-line", dest="master_line", action="store_false",
                   help="Junos: no {master:0} line above the prompt")
    p.add_argument("--prompt-delay", type=int, default=0, metavar="MS")
    p.add_argument("--pager-redraw", type=int, default=0, metavar="MS",
                   help="draw each pager prompt a second time MS after the first")
    p.add_argument("--silent-until-cr", action="store_true",
                   help="say nothing until Enter (with --console-login: the console server)")
    p.add_argument("--flood", type=int, default=0, metavar="BYTES",
                   help="after sign-in send BYTES of printable ASCII, then a marker line")
    p.add_argument("--flood-after", type=int, default=0, metavar="MS",
                   help="with --flood: say QV-FLOOD-SOON, then wait MS ms before the flood")
    p.add_argument("--drop-on", action="append", default=[], metavar="CMD",
                   help="hang up abruptly when this command line arrives")
    p.add_argument("--keep-prompting", type=int, default=0, metavar="MS",
                   help="with --stop-reading over Telnet: a new prompt line every MS ms")
    p.add_argument("--start-in-pager", action="store_true",
                   help="with --pager: start in the middle of a paged listing (a console left at --More--)")
    p.add_argument("--pager-self-turn", action="store_true",
                   help="the first pager prompt of a listing turns one line at once by itself")
    p.add_argument("--deny", action="append", default=[], metavar="CMD",
                   help='answer this command line with "%% Command authorization failed."')
    p.add_argument("--telnet-init", choices=("default", "none"), default="default",
                   help="default: offer WILL ECHO, WILL SGA, DO NAWS, DO TTYPE on connect")
    p.add_argument("--journal", help="JSON-lines journal file")
    p.add_argument("--journal-wire", action="store_true", help="also journal raw Telnet bytes")
    p.add_argument("--other-login", action="append", default=[], metavar="USER@ADDR",
                   help="another login listed by show users / show system users / who")
    p.add_argument("--once", action="store_true", help="exit after the first session ends")
    p.add_argument("--stop-reading", action="store_true",
                   help="stop reading once the command prompt is shown (after any sign-in)")
    p.add_argument("--no-exec", dest="exec_original", action="store_false",
                   help="--stdio: ignore SSH_ORIGINAL_COMMAND")
    p.add_argument("--remove-dir", metavar="DIR", help="remove DIR (journal, link) at exit")
    p.add_argument("--max-seconds", type=float, default=600)
    opts = p.parse_args(argv)
    if not re.fullmatch(r"full|none|slow:\d+", opts.echo):
        p.error("--echo takes full, none or slow:MS")
    if opts.login and ":" not in opts.login:
        p.error("--login takes USER:PASS")
    if opts.console_login and ":" not in opts.console_login:
        p.error("--console-login takes USER:PASS")
    return opts


def main(argv):
    opts = parse_args(argv)
    if opts.remove_dir:
        peer_common.on_exit(lambda: shutil.rmtree(opts.remove_dir, ignore_errors=True))
    journal = Journal(opts.journal)
    peer_common.on_exit(journal.close)
    # Under sshd or telnetd the parent is the session process: when it goes,
    # so does the simulator, even if the terminal never reports a hang-up.
    peer_common.start_lifetime(opts.max_seconds)
    if opts.telnet is not None:
        run_telnet(opts, journal)
    elif opts.stdio:
        run_stdio(opts, journal)
    else:
        run_pty(opts, journal)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except KeyboardInterrupt:
        peer_common.finish(130)
