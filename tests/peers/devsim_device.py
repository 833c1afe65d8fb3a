"""The simulated device behind every devsim front end: the CLI state
machine of the Cisco-IOS-like, Junos-like and Linux shell modes, their
command trees, texts, pagers and error lines, and the JSON-lines journal.
"""
import json
import re
import threading
import time


class Journal:
    """One JSON object per line, flushed at once; `t` is seconds since start."""

    def __init__(self, path):
        # Re-entrant: a signal may end the peer while this thread holds it.
        self._lock = threading.RLock()
        self._t0 = time.monotonic()
        self._file = open(path, "a", encoding="utf-8", buffering=1) if path else None

    def write(self, conn, event, **fields):
        if self._file is None:
            return
        rec = {"t": round(time.monotonic() - self._t0, 6), "time": round(time.time(), 6),
               "conn": conn, "event": event}
        rec.update(fields)
        with self._lock:
            self._file.write(json.dumps(rec) + "\n")

    def close(self):
        if self._file is not None:
            with self._lock:
                self._file.close()
                self._file = None


def as_text(data):
    """Bytes as a JSON string, one code point per byte (decode with latin-1)."""
    return data.decode("latin-1")


class Closed(Exception):
    """The device hung up; `code` is the exit status for --stdio."""

    def __init__(self, reason, code=0, abrupt=False):
        super().__init__(reason)
        self.reason = reason
        self.code = code
        self.abrupt = abrupt


class CliError(Exception):
    """A command the device refuses. `kind` is invalid, incomplete, ambiguous
    or unknown; `column` is the offset of the offending word in the line."""

    def __init__(self, kind, column=0, word=""):
        super().__init__(kind)
        self.kind = kind
        self.column = column
        self.word = word


# --- command trees ---------------------------------------------------------
# A tree maps keywords to subtrees. "" holds the handler for a command that
# may end there; "*" takes any one word (or, with "*rest", all remaining ones).

def match_words(tree, words, columns):
    node, args = tree, []
    for i, word in enumerate(words):
        keys = [k for k in node if k not in ("", "*", "*rest")]
        exact = [k for k in keys if k == word.lower()]
        cands = exact or [k for k in keys if k.startswith(word.lower())]
        if len(cands) == 1:
            node = node[cands[0]]
            continue
        if len(cands) > 1:
            raise CliError("ambiguous", columns[i], word)
        if "*rest" in node:
            args.extend(words[i:])
            node = node["*rest"]
            break
        if "*" in node:
            args.append(word)
            node = node["*"]
            continue
        raise CliError("unknown" if i == 0 else "invalid", columns[i], word)
    if "" not in node:
        raise CliError("incomplete", columns[-1] if columns else 0)
    return node[""], args


def split_words(line):
    words, columns = [], []
    for m in re.finditer(r"\S+", line):
        words.append(m.group(0))
        columns.append(m.start())
    return words, columns


FLOOD_CHARS = bytes(range(0x21, 0x7F))


def flood_bytes(n):
    """Exactly n bytes: printable ASCII in lines of 62 characters and CR LF."""
    line = bytes(FLOOD_CHARS[i % len(FLOOD_CHARS)] for i in range(62)) + b"\r\n"
    return (line * (n // len(line) + 1))[:n]


# --- the device ------------------------------------------------------------

class Device:
    """One CLI session. `feed` takes bytes typed at the device; `out` writes
    bytes to the client. Runs on the connection's own thread, so pauses
    (prompt delay, slow echo) simply sleep."""

    def __init__(self, opts, journal, conn, out):
        self.o = opts
        self.j = journal
        self.conn = conn
        self._out = out
        self.mode = opts.mode
        self.hostname = opts.hostname or {"ios": "R1", "junos": "r1", "linux": "host"}[self.mode]
        self.user = opts.user or {"ios": "admin", "junos": "user", "linux": "qv"}[self.mode]
        self.page_len = opts.pager
        self.level = "user"          # ios: user, enable, config, config-if
        self.config_name = ""        # ios interface being configured
        self.root = False            # linux after sudo -i
        self.last_status = 0         # linux $?
        self.running_config = list(IOS_RUNNING)
        self.junos_config = list(JUNOS_CONFIG)
        self.state = "start"
        self.line = bytearray()
        self.after_cr = False
        self.pending_lines = []      # lines waiting behind the pager
        self.pager_more = b""
        self.login_failures = 0
        self.pending_user = ""
        self.pending_sudo = None
        self.enable_tries = 0
        self.paged = True            # false for one Junos command piped to no-more

    # output helpers
    def send(self, data, raw=False):
        if isinstance(data, str):
            data = data.encode("utf-8")
        if not raw:
            data = re.sub(rb"(?<!\r)\n", b"\r\n", data)
        if data:
            self.j.write(self.conn, "data", dir="out", data=as_text(data))
            self._out(data)

    def prompt_text(self):
        if self.mode == "ios":
            suffix = {"user": ">", "enable": "#", "config": "(config)#", "config-if": "(config-if)#"}
            return self.hostname + suffix[self.level]
        if self.mode == "junos" and self.level == "shell":
            return f"root@{self.hostname}:~ % "
        if self.mode == "junos":
            mark = "#" if self.level == "config" else ">"
            return f"{self.user}@{self.hostname}{mark} "
        user = "root" if self.root else self.user
        return f"{user}@{self.hostname}:~{'#' if self.root else '$'} "

    def prompt(self):
        if self.o.prompt_delay:
            time.sleep(self.o.prompt_delay / 1000.0)
        text = ""
        if self.mode == "junos" and self.level != "shell":
            above = "{master:0}" if self.o.master_line else ""
            if self.level == "config":
                above += "[edit]"
            if above:
                text = "\n" + above + "\n"
            elif self.o.master_line is False:
                text = "\n"
        p = self.prompt_text()
        self.j.write(self.conn, "prompt", prompt=p)
        self.send(text + p)
        self.state = "cli"

    # session start
    def start(self):
        self.j.write(self.conn, "connect", mode=self.mode)
        if self.o.console_login:
            if self.o.silent_until_cr:
                self.state = "console-silent"   # a console port speaks after Enter
                return
            self.ask_console_user()
            return
        if self.o.line_busy:
            self.state = "busy"
            self.send(LINE_BUSY)
            return
        self.after_busy()

    def ask_console_user(self):
        self.state = "console-username"
        self.send("\nConsole server\nlogin: ")

    def check_console(self, password):
        user, want = self.o.console_login.split(":", 1)
        if self.pending_user != user or password != want:
            self.j.write(self.conn, "console-login", user=self.pending_user, ok=False)
            self.send("Login incorrect\n")
            self.ask_console_user()
            return
        self.j.write(self.conn, "console-login", user=user, ok=True)
        self.send("Connected to port 3.\n")
        if self.o.line_busy:
            self.state = "busy"
            self.send(LINE_BUSY)
            return
        self.state = "silent"   # the device behind the port waits for Enter

    def after_busy(self):
        if self.o.console_login:
            self.greet()   # the port is taken over: the device answers at once
            return
        if self.o.silent_until_cr:
            self.state = "silent"
            return
        self.greet()

    def greet(self):
        if self.o.banner:
            self.send(self.o.banner.replace("\\n", "\n") + "\n")
        if self.o.login:
            if self.mode == "ios":
                self.send("\nUser Access Verification\n\n")
            self.ask_username()
        else:
            self.signed_in()

    def ask_username(self):
        if not self.o.login.split(":", 1)[0]:
            # A line password only, as on a Cisco line with "login".
            self.pending_user = ""
            self.state = "password"
            self.send(self.o.password_prompt or "Password: ")
            return
        self.state = "username"
        default = {"ios": "Username: ", "junos": "login: ",
                   "linux": f"{self.hostname} login: "}[self.mode]
        self.send(self.o.username_prompt or default)

    def signed_in(self):
        if self.o.login and self.mode == "junos":
            self.send("--- JUNOS 21.4R3.15 Kernel 64-bit  JNPR-12.1-20220915\n")
        if self.o.flood:
            if getattr(self.o, "flood_after", 0):
                self.send("QV-FLOOD-SOON\n")
                time.sleep(self.o.flood_after / 1000.0)
            self.do_flood(self.o.flood)
        self.level = "enable" if (self.mode == "ios" and self.o.privileged) else "user"
        if self.mode == "junos" and getattr(self.o, "junos_shell", False):
            self.level = "shell"   # root lands in the FreeBSD shell; "cli" starts the CLI
        if getattr(self.o, "start_in_pager", False):
            # A console someone left in the middle of a paged listing: Enter
            # only turns a line; the wake's keys get it back to the prompt.
            self.command("show tech-support")
            return
        self.prompt()

    def do_flood(self, n):
        self.j.write(self.conn, "flood", bytes=n)
        # 65536 is a whole number of 64-byte lines, so every block is the same
        # and a flood of any size costs one block of memory.
        block = flood_bytes(65536)
        # Not journalled block by block: the flood and flood-sent events say
        # it all, and a journal as big as the flood is slow to read.
        for i in range(0, n, 65536):
            self._out(block if n - i >= 65536 else block[:n - i])
        # Written once the client has taken all but what the sockets hold.
        self.j.write(self.conn, "flood-sent", bytes=n)
        self.send(f"\n{FLOOD_MARKER} {n}\n")

    # input
    def feed(self, data):
        self.j.write(self.conn, "data", dir="in", data=as_text(data))
        for b in data:
            self.feed_byte(b)

    def feed_byte(self, b):
        if self.after_cr:
            self.after_cr = False
            if b in (0x0A, 0x00):
                return   # the LF or NUL of a CR LF / CR NUL pair
        if self.state == "pager":
            self.pager_key(b)
            return
        if b in (0x0D, 0x0A):
            self.after_cr = b == 0x0D
            self.end_of_line()
            return
        if self.state in ("silent", "console-silent"):
            return
        if b in (0x08, 0x7F):
            if self.line:
                self.line.pop()
                self.echo(b"\b \b")
            return
        if b == 0x15:   # Ctrl+U: kill the line typed so far
            self.line.clear()
            return
        if b == 0x03:   # Ctrl+C: drop the line
            self.line.clear()
            if self.state == "cli":
                self.send("\n")
                self.prompt()
            return
        if b == 0x1A and self.mode == "ios" and self.level.startswith("config"):
            self.line.clear()
            self.send("^Z\n")
            self.level = "enable"
            self.prompt()
            return
        if b < 0x20 and b != 0x09:
            return
        self.line.append(b)
        self.echo(bytes([b]))

    def secret_state(self):
        return self.state in ("password", "enable-password", "sudo-password", "console-password")

    def echo(self, data):
        if self.secret_state() or self.state in ("busy", "silent", "console-silent"):
            return
        mode = self.o.echo
        if mode == "none":
            return
        if mode.startswith("slow:"):
            time.sleep(int(mode[5:]) / 1000.0)
        self.send(data)

    def end_of_line(self):
        raw = bytes(self.line)
        self.line.clear()
        text = raw.decode("utf-8", "replace")
        self.j.write(self.conn, "line", line=text, state=self.state)
        if not self.secret_state():
            self.echo(b"\n")
        else:
            self.send("\n")
        st = self.state
        if st == "busy":
            if text.strip().lower() == "clear line":
                self.send("[OK]\n")
                self.after_busy()
            else:
                self.send(LINE_BUSY)
            return
        if st == "silent":
            self.greet()
            return
        if st == "console-silent":
            self.ask_console_user()
            return
        if text.strip() in self.o.drop_on:
            self.j.write(self.conn, "drop", line=text.strip())
            raise Closed("drop", code=255, abrupt=True)
        if st == "console-username":
            self.pending_user = text.strip()
            self.state = "console-password"
            self.send("Password: ")
            return
        if st == "console-password":
            self.check_console(text)
            return
        if st == "username":
            self.pending_user = text.strip()
            self.state = "password"
            self.send(self.o.password_prompt or "Password: ")
            return
        if st == "password":
            self.check_login(text)
            return
        if st == "enable-password":
            self.check_enable(text)
            return
        if st == "sudo-password":
            self.check_sudo(text)
            return
        self.command(text)

    def check_login(self, password):
        user, want = self.o.login.split(":", 1)
        if self.pending_user == user and password == want:
            self.j.write(self.conn, "login", user=user, ok=True)
            self.user = user
            self.signed_in()
            return
        self.j.write(self.conn, "login", user=self.pending_user, ok=False)
        self.login_failures += 1
        if not user and self.login_failures < 3:
            self.ask_username()   # a line password asks again, without a word
            return
        if self.mode == "ios":
            self.send("% Login invalid\n\n")
        else:
            self.send("\nLogin incorrect\n")
        if self.login_failures >= 3:
            if self.mode == "ios":
                self.send("% Bad passwords\n")
            raise Closed("login failed", code=1)
        self.ask_username()

    def check_enable(self, password):
        if password == self.o.enable_password:
            self.level = "enable"
            self.prompt()
            return
        self.enable_tries += 1
        if self.enable_tries >= 3:
            self.send("% Bad secrets\n\n")
            self.prompt()
            return
        self.state = "enable-password"
        self.send("Password: ")

    def check_sudo(self, password):
        cmd, tries = self.pending_sudo
        if password == self.o.sudo_password:
            self.pending_sudo = None
            self.state = "cli"
            if cmd in ("-i", "-s", "su", "su -", "bash"):
                self.root = True
                self.prompt()
            else:
                self.linux_command(cmd, as_root=True)
            return
        if tries >= 2:
            self.send("sudo: 3 incorrect password attempts\n")
            self.pending_sudo = None
            self.last_status = 1
            self.prompt()
            return
        self.pending_sudo = (cmd, tries + 1)
        self.send("Sorry, try again.\n" + f"[sudo] password for {self.user}: ")

    # paging
    def page_out(self, lines, paged=None):
        if paged is None:
            paged = self.paged
        if not paged or self.page_len <= 0 or len(lines) <= self.page_len:
            if lines:
                self.send("\n".join(lines) + "\n")
            self.prompt()
            return
        self.send("\n".join(lines[:self.page_len]) + "\n")
        self.pending_lines = lines[self.page_len:]
        self.turned_once = False
        self.more()

    def more(self):
        self.pager_more = JUNOS_MORE if self.mode == "junos" else IOS_MORE
        self.state = "pager"
        self.j.write(self.conn, "more", remaining=len(self.pending_lines))
        self.send(self.pager_more)
        if getattr(self.o, "pager_self_turn", False) and not self.turned_once:
            # As a device that took the LF of the CR LF ending the command as
            # its first pager key: one line on, at once.
            self.turned_once = True
            self.pager_key(0x0A)
            return
        redraw = getattr(self.o, "pager_redraw", 0)
        if redraw:
            # As a device does on a window change: the same prompt, erased
            # and drawn again; it still takes one key for the page.
            time.sleep(redraw / 1000.0)
            self.send(self.pager_erase() + self.pager_more, raw=True)

    def pager_erase(self):
        n = len(self.pager_more)
        if self.mode == "junos" or getattr(self.o, "pager_erase", "bs") == "cr":
            return b"\r" + b" " * n + b"\r"
        return b"\b" * n + b" " * n + b"\b" * n

    def pager_key(self, b):
        self.j.write(self.conn, "pager", key=chr(b))
        self.send(self.pager_erase(), raw=True)
        if b == 0x20:
            take = self.page_len
        elif b in (0x0D, 0x0A):
            self.after_cr = b == 0x0D
            take = 1
        else:   # q or anything else ends the listing
            self.pending_lines = []
            self.prompt()
            return
        chunk, self.pending_lines = self.pending_lines[:take], self.pending_lines[take:]
        self.send("\n".join(chunk) + "\n")
        if self.pending_lines:
            self.more()
        else:
            self.prompt()

    # commands
    def command(self, text):
        self.paged = True
        line = text.strip()
        if not line:
            self.prompt()
            return
        if line in self.o.deny:
            self.send("% Command authorization failed.\n")
            self.prompt()
            return
        handler = {"ios": self.ios_command, "junos": self.junos_command,
                   "linux": self.linux_command}[self.mode]
        handler(line)

    def cli_error(self, e, line):
        prompt_len = len(self.prompt_text())
        caret = " " * (prompt_len + e.column) + "^"
        if self.mode == "ios":
            if e.kind == "incomplete":
                self.send("% Incomplete command.\n\n")
            elif e.kind == "ambiguous":
                self.send(f'% Ambiguous command:  "{line}"\n')
            else:
                self.send(caret + "\n% Invalid input detected at '^' marker.\n\n")
        else:
            if e.kind == "unknown":
                self.send(caret + "\nunknown command.\n")
            elif e.kind == "ambiguous":
                self.send(caret + f"\n'{e.word}' is ambiguous.\n")
            else:
                self.send(caret + "\nsyntax error.\n")
        self.prompt()

    def common(self, words):
        """lines N, flood N and longline N work in every mode: exact,
        countable output; hang answers nothing and shows no prompt."""
        if words == ["hang"]:
            self.j.write(self.conn, "hang")
            return True
        if len(words) == 2 and words[0] in ("lines", "flood", "longline") and words[1].isdigit():
            n = int(words[1])
            if words[0] == "longline":
                # N bytes of "x" and no line end, no prompt: a line that
                # never finishes until the next Enter.
                self.j.write(self.conn, "longline", bytes=n)
                piece = b"x" * 65536
                while n > 0:
                    self.send(piece[:n], raw=True)
                    n -= min(n, len(piece))
            elif words[0] == "flood":
                self.do_flood(n)
                self.prompt()
            else:
                self.page_out([f"line {i}" for i in range(1, n + 1)])
            return True
        return False

    def ios_command(self, line):
        words, columns = split_words(line)
        if self.common(words):
            return
        if self.level.startswith("config"):
            self.ios_config(line, words, columns)
            return
        tree = IOS_ENABLE if self.level == "enable" else IOS_USER
        try:
            handler, args = match_words(tree, words, columns)
        except CliError as e:
            self.cli_error(e, line)
            return
        handler(self, args)

    def ios_config(self, line, words, columns):
        key = words[0].lower()
        if key == "do" and len(words) > 1:
            saved = self.level
            self.level = "enable"
            try:
                handler, args = match_words(IOS_ENABLE, words[1:], columns[1:])
            except CliError as e:
                self.level = saved
                self.cli_error(e, line)
                return
            self.level = saved
            handler(self, args)
            return
        if key in ("end",):
            self.level = "enable"
            self.prompt()
            return
        if key == "exit":
            self.level = "config" if self.level == "config-if" else "enable"
            self.prompt()
            return
        cands = [k for k in IOS_CONFIG_WORDS if k.startswith(key)]
        if key in IOS_CONFIG_WORDS:
            cands = [key]
        if len(cands) > 1:
            self.cli_error(CliError("ambiguous", 0, words[0]), line)
            return
        if not cands:
            self.cli_error(CliError("invalid", 0, words[0]), line)
            return
        if cands[0] == "interface":
            if len(words) < 2:
                self.cli_error(CliError("incomplete"), line)
                return
            self.config_name = " ".join(words[1:])
            self.running_config.append(f"interface {self.config_name}")
            self.level = "config-if"
        elif cands[0] == "hostname" and len(words) == 2:
            self.hostname = words[1]
            self.running_config.append(line)
        else:
            self.running_config.append((" " if self.level == "config-if" else "") + line)
        self.prompt()

    def junos_command(self, line):
        if self.level == "shell":
            if line.strip() == "cli":
                self.level = "user"
            elif line.strip():
                self.send(f"{line.split()[0]}: Command not found.\n")
            self.prompt()
            return
        if "|" in line:
            head, _, pipe = line.partition("|")
            if pipe.strip().lower() == "display set" and head.split() == ["show", "configuration"]:
                self.page_out([x.replace("{host}", self.hostname) for x in JUNOS_SET])
                return
            if pipe.strip().lower() != "no-more":
                pipe_col = line.index("|") + 1 + (len(pipe) - len(pipe.lstrip()))
                self.cli_error(CliError("invalid", pipe_col, pipe.strip()), line)
                return
            line, self.paged = head.rstrip(), False
        words, columns = split_words(line)
        if self.common(words):
            return
        tree = JUNOS_CONFIG_TREE if self.level == "config" else JUNOS_OPER
        try:
            handler, args = match_words(tree, words, columns)
        except CliError as e:
            self.cli_error(e, line)
            return
        handler(self, args)

    def linux_command(self, line, as_root=False):
        words = line.split()
        if self.common(words):
            return
        cmd, args = words[0], words[1:]
        status = 0
        out = []
        if cmd in ("exit", "logout"):
            code = int(args[0]) if args and args[0].lstrip("-").isdigit() else self.last_status
            if self.root and not as_root:
                self.root = False
                self.send("logout\n")
                self.prompt()
                return
            self.send("logout\n")
            raise Closed(cmd, code=code & 0xFF)
        if cmd == "sudo":
            rest = " ".join(args)
            if not rest:
                out = ["usage: sudo -h | -K | -k | -V"]
                status = 1
            elif self.root:
                self.linux_command(rest, as_root=True)
                return
            else:
                self.pending_sudo = (rest, 0)
                self.state = "sudo-password"
                self.send(f"[sudo] password for {self.user}: ")
                return
        elif cmd == "echo":
            out = [" ".join(a.replace("$?", str(self.last_status)) for a in args)]
        elif cmd == "who":
            out = [f"{self.user:<8} pts/0        2026-01-01 10:00 (127.0.0.1)"]
            for i, (user, addr) in enumerate(_other_logins(self)):
                out.append(f"{user:<8} pts/{1 + i}        2026-01-01 09:58 ({addr})")
        elif cmd == "ps" and args == ["-o", "tty=", "-p", "$$"]:
            out = ["pts/0"]
        elif cmd == "printenv" and args == ["SSH_CONNECTION"]:
            out = ["127.0.0.1 50022 127.0.0.1 22"]
        elif cmd == "whoami":
            out = ["root" if (self.root or as_root) else self.user]
        elif cmd == "hostname":
            out = [self.hostname]
        elif cmd == "uname":
            out = [f"Linux {self.hostname} 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian "
                   "6.1.76-1 (2024-02-01) x86_64 GNU/Linux" if "-a" in args else "Linux"]
        elif cmd == "id":
            out = ["uid=0(root) gid=0(root) groups=0(root)" if (self.root or as_root)
                   else f"uid=1000({self.user}) gid=1000({self.user}) groups=1000({self.user})"]
        elif cmd == "pwd":
            out = ["/root" if self.root else f"/home/{self.user}"]
        elif cmd == "true":
            pass
        elif cmd == "false":
            status = 1
        elif cmd == "uptime":
            out = [" 10:00:00 up 3 days,  2:01,  1 user,  load average: 0.00, 0.01, 0.05"]
        elif cmd == "cat" and args == ["/etc/os-release"]:
            out = ['PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"', 'NAME="Debian GNU/Linux"',
                   'VERSION_ID="12"', 'ID=debian']
        else:
            out = [f"-bash: {cmd}: command not found"]
            status = 127
        self.last_status = status
        self.page_out(out)

    # ios handlers
    def ios_enable(self, args):
        if self.o.enable_password == "":
            self.level = "enable"
            self.prompt()
            return
        self.enable_tries = 0
        self.state = "enable-password"
        self.send("Password: ")


LINE_BUSY = "\n% Connection refused: line busy. Enter 'clear line' to take over the line.\n"
FLOOD_MARKER = "QV-FLOOD-END"
IOS_MORE = b" --More-- "
# A log whose middle quotes a failed sign-in of someone else: output, not a
# rejection of this session.
IOS_LOGGING = [
    "Syslog logging: enabled (0 messages dropped, 0 flushes, 0 overruns)",
    "    Console logging: level debugging, 12 messages logged",
    "Log Buffer (8192 bytes):",
    "*Jan  1 10:00:01.000: %SYS-5-CONFIG_I: Configured from console by admin on vty0",
    "*Jan  1 10:00:02.000: %SEC_LOGIN-4-LOGIN_FAILED: Login failed [user: x] [Source: 192.0.2.9] "
    "[localport: 22] [Reason: Login Authentication Failed] at 10:00:02 UTC Thu Jan 1 2026",
    "*Jan  1 10:00:03.000: %LINK-3-UPDOWN: Interface GigabitEthernet0/1, changed state to up",
]
JUNOS_MORE = b"---(more)---"

IOS_VERSION = """Cisco IOS Software, IOSv Software (VIOS-ADVENTERPRISEK9-M), Version 15.9(3)M6, RELEASE SOFTWARE (fc1)
Technical Support: http://www.cisco.com/techsupport
Copyright (c) 1986-2022 by Cisco Systems, Inc.
Compiled Wed 09-Feb-22 12:23 by prod_rel_team


ROM: Bootstrap program is IOSv

{host} uptime is 3 days, 2 hours, 1 minute
System returned to ROM by reload
System image file is "flash0:/vios-adventerprisek9-m"
Last reload reason: Unknown reason

Cisco IOSv (revision 1.0) with  with 460033K/62464K bytes of memory.
Processor board ID 9Q1B2C3D4E5
4 Gigabit Ethernet interfaces
DRAM configuration is 72 bits wide with parity disabled.
256K bytes of non-volatile configuration memory.
2097152K bytes of ATA System CompactFlash 0 (Read/Write)

Configuration register is 0x0"""

IOS_RUNNING = [
    "Building configuration...", "", "Current configuration : 1210 bytes", "!",
    "version 15.9", "service timestamps debug datetime msec", "service timestamps log datetime msec",
    "no service password-encryption", "!", "hostname {host}", "!", "boot-start-marker",
    "boot-end-marker", "!", "enable secret 9 $9$redacted", "!", "no aaa new-model", "!",
    "ip cef", "no ipv6 cef", "!", "username admin privilege 15 secret 9 $9$redacted", "!",
    "interface GigabitEthernet0/0", " ip address 192.0.2.1 255.255.255.0", " duplex auto",
    " speed auto", "!", "interface GigabitEthernet0/1", " no ip address", " shutdown",
    "!", "interface GigabitEthernet0/2", " no ip address", " shutdown", "!",
    "interface GigabitEthernet0/3", " no ip address", " shutdown", "!",
    "ip forward-protocol nd", "!", "no ip http server", "no ip http secure-server", "!",
    "line con 0", "line aux 0", "line vty 0 4", " login local", " transport input ssh telnet",
    "!", "end",
]

IOS_BRIEF = """Interface                  IP-Address      OK? Method Status                Protocol
GigabitEthernet0/0         192.0.2.1       YES NVRAM  up                    up
GigabitEthernet0/1         unassigned      YES NVRAM  administratively down down
GigabitEthernet0/2         unassigned      YES NVRAM  administratively down down
GigabitEthernet0/3         unassigned      YES NVRAM  administratively down down"""

IOS_CONFIG_WORDS = ["interface", "hostname", "ip", "ipv6", "no", "username", "line", "router",
                    "description", "shutdown", "logging", "snmp-server", "banner", "service",
                    "enable", "ntp", "access-list", "vlan", "spanning-tree", "switchport",
                    "duplex", "speed", "mtu", "aaa", "crypto", "login", "transport", "password"]

JUNOS_VERSION = """Hostname: {host}
Model: vmx
Junos: 21.4R3.15
JUNOS OS Kernel 64-bit  [20220915.0cfb6b3_builder_stable_12_214]
JUNOS OS libs [20220915.0cfb6b3_builder_stable_12_214]
JUNOS OS runtime [20220915.0cfb6b3_builder_stable_12_214]
JUNOS Packet Forwarding Engine Support (MX/EX92XX Common) [21.4R3.15]"""

JUNOS_TERSE = """Interface               Admin Link Proto    Local                 Remote
ge-0/0/0                up    up
ge-0/0/0.0              up    up   inet     192.0.2.2/24
ge-0/0/1                up    down
lo0                     up    up
lo0.0                   up    up   inet     10.255.0.1          --> 0/0"""

JUNOS_CONFIG = [
    "## Last commit: 2026-01-01 00:00:00 UTC by user", "version 21.4R3.15;", "system {",
    "    host-name {host};", "    services {", "        ssh;", "        netconf {", "            ssh;",
    "        }", "    }", "}", "interfaces {", "    ge-0/0/0 {", "        unit 0 {",
    "            family inet {", "                address 192.0.2.2/24;", "            }",
    "        }", "    }", "}",
]

# "show configuration | display set" of JUNOS_CONFIG.
JUNOS_SET = [
    "set version 21.4R3.15", "set system host-name {host}", "set system services ssh",
    "set system services netconf ssh", "set interfaces ge-0/0/0 unit 0 family inet address 192.0.2.2/24",
]


def _fmt(text):
    return lambda d: text.replace("{host}", d.hostname).split("\n")


def _ios_running(d):
    return [line.replace("{host}", d.hostname) for line in d.running_config]


def _ios_conf_t(d, args):
    d.send("Enter configuration commands, one per line.  End with CNTL/Z.\n")
    d.level = "config"
    d.prompt()


def _ios_disable(d, args):
    d.level = "user"
    d.prompt()


def _ios_write(d, args):
    d.page_out(["Building configuration...", "[OK]"])


def _show(lines):
    return lambda d, args: d.page_out(lines(d))


def _ios_terminal_length(d, args):
    if not args[0].isdigit() or int(args[0]) > 512:
        d.cli_error(CliError("invalid", len("terminal length ")), "terminal length " + args[0])
        return
    d.page_len = int(args[0])
    d.prompt()


def _ios_terminal_width(d, args):
    d.prompt()


def _leave(d, args):
    raise Closed("exit")


def _other_logins(d):
    """(user, address) of each --other-login."""
    return [tuple(o.partition("@")[::2]) for o in (getattr(d.o, "other_login", None) or [])]


def _ios_users(d):
    rows = ["    Line       User       Host(s)              Idle       Location",
            "*  2 vty 0     admin      idle                 00:00:00 127.0.0.1"]
    for i, (user, addr) in enumerate(_other_logins(d)):
        rows.append(f"   {3 + i} vty {1 + i}     {user:<10} idle                 00:01:00 {addr}")
    return rows


def _junos_users(d):
    others = _other_logins(d)
    rows = [f"10:00AM  up 3 days,  2:00, {1 + len(others)} users, load averages: 0.00, 0.00, 0.00",
            "USER     TTY      FROM                              LOGIN@  IDLE WHAT",
            f"{d.user:<8} p0       127.0.0.1                         10:00AM     - cli -c show system users | no-more"]
    for i, (user, addr) in enumerate(others):
        rows.append(f"{user:<8} p{1 + i}       {addr:<33} 9:58AM      2 -cli (cli)")
    return rows


_IOS_SHOW_USER = {
    "version": {"": _show(_fmt(IOS_VERSION))},
    "clock": {"": _show(lambda d: ["*10:00:00.000 UTC Thu Jan 1 2026"])},
    "ip": {"interface": {"brief": {"": _show(_fmt(IOS_BRIEF))}}},
    "users": {"": _show(lambda d: _ios_users(d))},
    "tech-support": {"": _show(lambda d: [f"tech line {i}" for i in range(1, 61)])},
    "logging": {"": _show(lambda d: IOS_LOGGING)},
}
_IOS_COMMON = {
    "terminal": {"length": {"*": {"": _ios_terminal_length}},
                 "width": {"*": {"": _ios_terminal_width}}},
    "exit": {"": _leave}, "logout": {"": _leave}, "quit": {"": _leave},
}
IOS_USER = dict(_IOS_COMMON, show=_IOS_SHOW_USER, enable={"": lambda d, a: d.ios_enable(a)})
IOS_ENABLE = dict(
    _IOS_COMMON,
    show=dict(_IOS_SHOW_USER, **{"running-config": {"": _show(_ios_running)},
                                 "startup-config": {"": _show(_ios_running)}}),
    enable={"": lambda d, a: d.prompt()},
    disable={"": _ios_disable},
    configure={"terminal": {"": _ios_conf_t}},
    write={"": _ios_write, "memory": {"": _ios_write}},
    copy={"running-config": {"startup-config": {"": _ios_write}}},
)


def _j_show(lines):
    return lambda d, args: d.page_out(lines(d))


def _j_screen_length(d, args):
    if not args[0].isdigit():
        d.cli_error(CliError("invalid", len("set cli screen-length ")), "")
        return
    d.page_len = int(args[0])
    d.send(f"Screen length set to {args[0]}\n")
    d.prompt()


def _j_screen_width(d, args):
    d.send(f"Screen width set to {args[0]}\n")
    d.prompt()


def _j_configure(d, args):
    d.send("Entering configuration mode\n")
    d.level = "config"
    d.prompt()


def _j_exit_config(d, args):
    d.send("Exiting configuration mode\n")
    d.level = "user"
    d.prompt()


def _j_set(d, args):
    d.junos_config.append("set " + " ".join(args))
    d.prompt()


def _j_commit(d, args):
    d.send("commit complete\n")
    d.prompt()


JUNOS_OPER = {
    "show": {"version": {"": _j_show(_fmt(JUNOS_VERSION))},
             "interfaces": {"terse": {"": _j_show(_fmt(JUNOS_TERSE))}},
             "configuration": {"": _j_show(lambda d: [x.replace("{host}", d.hostname)
                                                      for x in d.junos_config])},
             "system": {"users": {"": _j_show(_junos_users)},
                        "uptime": {"": _j_show(lambda d: [
                 "Current time: 2026-01-01 10:00:00 UTC",
                 "System booted: 2025-12-29 08:00:00 UTC (3d 02:00 ago)"])}}},
    "set": {"cli": {"screen-length": {"*": {"": _j_screen_length}},
                    "screen-width": {"*": {"": _j_screen_width}}}},
    "configure": {"": _j_configure},
    "edit": {"": _j_configure},
    "exit": {"": _leave}, "quit": {"": _leave},
}
JUNOS_CONFIG_TREE = {
    "set": {"*rest": {"": _j_set}},
    "delete": {"*rest": {"": _j_set}},
    "show": {"": _j_show(lambda d: [x.replace("{host}", d.hostname) for x in d.junos_config])},
    "commit": {"": _j_commit, "check": {"": _j_commit}},
    "exit": {"": _j_exit_config}, "quit": {"": _j_exit_config},
    "top": {"": lambda d, a: d.prompt()},
    "run": {"*rest": {"": lambda d, a: (setattr(d, "level", "user"), d.junos_command(" ".join(a)),
                                        setattr(d, "level", "config"))}},
}
