"""devsim's Telnet front end: sign-in, option negotiation and the flags that
shape a session, checked through a real socket and devsim's journal."""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

IAC, DO, DONT, WILL, WONT, SB, SE, NOP, BRK = 255, 253, 254, 251, 252, 250, 240, 241, 243


class SignIn(unittest.TestCase):
    def test_login_and_enable_reach_r1_hash_and_each_password_is_journalled_once(self):
        with peers.devsim("--login", "admin:s3cret", "--enable-password", "en4ble") as dev:
            with peers.TelnetClient(dev.host, dev.port, cols=132, rows=40) as c:
                banner = c.read_until(b"Username: ")
                self.assertIn(b"User Access Verification", banner)
                c.line("admin")
                c.read_until(b"Password: ")
                c.line("s3cret")
                c.read_until(b"R1>")
                c.line("enable")
                c.read_until(b"Password: ")
                c.line("en4ble")
                after = c.read_until(b"R1#")
                self.assertNotIn(b"en4ble", after)
            lines = dev.journal.lines()
            self.assertEqual(lines.count("s3cret"), 1, lines)
            self.assertEqual(lines.count("en4ble"), 1, lines)
            self.assertEqual([e["state"] for e in dev.journal.events("line")],
                             ["username", "password", "cli", "enable-password"])
            # Passwords are never echoed, whatever the echo mode.
            self.assertNotIn(b"s3cret", dev.journal.sent())
            self.assertEqual(dev.journal.wait_for("naws")["cols"], 132)
            self.assertEqual(dev.journal.wait_for("naws")["rows"], 40)
            self.assertEqual(dev.journal.wait_for("ttype")["value"], "XTERM")

    def test_wrong_password_asks_again_and_three_failures_hang_up(self):
        with peers.devsim("--login", "admin:s3cret") as dev:
            with peers.TelnetClient(dev.host, dev.port) as c:
                for _ in range(3):
                    c.read_until(b"Username: ")
                    c.line("admin")
                    c.read_until(b"Password: ")
                    c.line("wrong")
                    c.read_until(b"% Login invalid")
                c.read_until(b"% Bad passwords")
                self.assertTrue(c.wait_closed())


class Negotiation(unittest.TestCase):
    def raw(self, dev):
        s = socket.create_connection((dev.host, dev.port), timeout=5)
        return s

    def reply_to(self, s, sent):
        """What the server answers to `sent`: an IAC AYT follows it, and the
        server handles input in order, so its "[Yes]" ends the answer."""
        s.sendall(bytes(sent) + bytes([IAC, 246]))
        s.settimeout(5)
        out = b""
        while b"\r\n[Yes]\r\n" not in out:
            chunk = s.recv(4096)
            if not chunk:
                break
            out += chunk
        return out.split(b"\r\n[Yes]\r\n")[0]

    def test_answers_each_request_once_and_refuses_unknown_options(self):
        with peers.devsim() as dev:
            s = self.raw(dev)
            first = self.reply_to(s, [])
            for offer in ([IAC, WILL, 1], [IAC, WILL, 3], [IAC, DO, 31], [IAC, DO, 24]):
                self.assertIn(bytes(offer), first)
            cases = [
                # (sent, expected reply, why)
                ([IAC, DO, 1], b"", "DO ECHO confirms our WILL ECHO: no reply"),
                ([IAC, DO, 1], b"", "a repeat of a state already in force is not answered"),
                ([IAC, DO, 99], bytes([IAC, WONT, 99]), "unknown option we would perform"),
                ([IAC, WILL, 99], bytes([IAC, DONT, 99]), "unknown option the client offers"),
                ([IAC, DONT, 1], bytes([IAC, WONT, 1]), "turning ECHO off is confirmed"),
                ([IAC, DO, 1], bytes([IAC, WILL, 1]), "turning it on again is confirmed"),
                ([IAC, WILL, 31], b"", "WILL NAWS answers our DO NAWS"),
                ([IAC, WONT, 31], bytes([IAC, DONT, 31]), "NAWS switched off is confirmed"),
            ]
            for sent, want, why in cases:
                with self.subTest(why):
                    self.assertEqual(self.reply_to(s, sent), want)
            s.close()

    def test_sub_negotiation_escapes_and_commands_are_journalled(self):
        with peers.devsim() as dev:
            s = self.raw(dev)
            self.reply_to(s, [])
            # NAWS 255x24 carries IAC IAC inside the sub-negotiation.
            s.sendall(bytes([IAC, WILL, 31, IAC, SB, 31, 0, 255, 255, 0, 24, IAC, SE]))
            s.sendall(bytes([IAC, NOP]) + b"ab" + bytes([IAC, IAC]) + b"c" + bytes([IAC, BRK]))
            self.assertIn(bytes([IAC, SB, 24, 1, IAC, SE]), self.reply_to(s, [IAC, WILL, 24]))
            s.sendall(bytes([IAC, SB, 24, 0]) + b"VT100" + bytes([IAC, SE]))
            j = dev.journal
            self.assertEqual(j.wait_for("naws")["cols"], 255)
            self.assertEqual(j.wait_for("ttype")["value"], "VT100")
            j.wait_for("break")
            self.assertEqual(len(j.events("nop")), 1)
            self.assertEqual(j.received(), b"ab\xffc")
            s.close()


class SessionFlags(unittest.TestCase):
    def test_echo_modes(self):
        for echo, expect_echo in (("full", True), ("none", False), ("slow:40", True)):
            with self.subTest(echo=echo), peers.devsim("--echo", echo) as dev, \
                    peers.TelnetClient(dev.host, dev.port) as c:
                c.read_until(b"R1>")
                t0 = time.monotonic()
                c.send("show clock\r\n")
                out = c.read_until(b"R1>")
                elapsed = time.monotonic() - t0
                self.assertEqual(b"show clock" in out, expect_echo, out)
                if echo.startswith("slow"):
                    # ten characters, each echoed after 40 ms
                    self.assertGreaterEqual(elapsed, 0.4)

    def test_prompt_delay_and_silent_until_cr(self):
        with peers.devsim("--prompt-delay", "300", "--silent-until-cr") as dev, \
                peers.TelnetClient(dev.host, dev.port) as c:
            self.assertEqual(c.read_for(0.5), b"")
            t0 = time.monotonic()
            c.send("\r\n")
            c.read_until(b"R1>")
            self.assertGreaterEqual(time.monotonic() - t0, 0.3)

    def test_line_busy_until_clear_line(self):
        with peers.devsim("--line-busy") as dev, peers.TelnetClient(dev.host, dev.port) as c:
            self.assertIn(b"line busy", c.read_until(b"line.\r\n"))
            c.line("hello")
            c.read_until(b"line busy")
            c.line("clear line")
            c.read_until(b"[OK]")
            c.read_until(b"R1>")
            self.assertEqual(dev.journal.lines(), ["hello", "clear line"])

    def test_drop_on_command_and_exit_end_the_connection(self):
        for cmd, flags, reason in (("reload", ["--drop-on", "reload"], "drop"),
                                   ("exit", [], "exit"), ("logout", [], "exit")):
            with self.subTest(cmd=cmd), peers.devsim(*flags) as dev, \
                    peers.TelnetClient(dev.host, dev.port) as c:
                c.read_until(b"R1>")
                c.line(cmd)
                self.assertTrue(c.wait_closed())
                self.assertEqual(dev.journal.wait_for("close")["reason"], reason)

    def test_flood_sends_exact_printable_bytes_then_marker(self):
        n = 200000
        with peers.devsim("--flood", str(n)) as dev, peers.TelnetClient(dev.host, dev.port) as c:
            data = c.read_until(b"R1>", timeout=10)
            body, marker = data.split(b"\r\nQV-FLOOD-END ")
            self.assertEqual(len(body), n)
            self.assertTrue(all(0x20 < b < 0x7F or b in (13, 10) for b in body))
            self.assertTrue(marker.startswith(b"%d\r\n" % n))

    def test_max_seconds_ends_the_simulator(self):
        dev = peers.devsim("--max-seconds", "0.5")
        try:
            dev.proc.wait(timeout=5)
            self.assertFalse(peers.alive(dev.pid))
        finally:
            dev.stop()


if __name__ == "__main__":
    unittest.main()
