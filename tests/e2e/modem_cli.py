"""quivenly xmodem|ymodem|zmodem send|recv over a socat pty pair, against
lrzsz (sx/rx, sb/rb, sz/rz) and against itself; a failed receive keeps the
file it would have replaced; and quivenly ports over a fake sysfs tree."""
import filecmp
import os
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")


def env_for(d, **extra):
    return dict(os.environ, QUIVENLY_CONFIG_DIR=d, QUIVENLY_LOG_DIR=os.path.join(d, "logs"), **extra)


def start(args, d, **extra):
    return subprocess.Popen([BIN, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env_for(d, **extra))


def finish(p, timeout=60):
    out, err = p.communicate(timeout=timeout)
    return p.returncode, out.decode(errors="replace"), err.decode(errors="replace")


def run(args, d, timeout=30, **extra):
    return finish(start(args, d, **extra), timeout)


class ModemTransfers(unittest.TestCase):
    def setUp(self):
        peers.need_programs("sx", "rx", "sb", "rb")
        self.tmp = tempfile.TemporaryDirectory(prefix="qv-modem-")
        self.d = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def blob(self, name, size):
        path = os.path.join(self.d, name)
        data = bytearray(os.urandom(size))
        if data:
            data[-1] = ord("x")     # XMODEM receivers drop trailing SUB padding bytes
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_send_to_lrzsz(self):
        # rx keeps the padding of the last block: a size of whole blocks.
        for word, receiver, size in (("xmodem", ["rx", "-q", "-c", "got.bin"], 4096),
                                     ("ymodem", ["rb", "-q"], 70000)):
            with self.subTest(word), peers.pty_pair() as pair:
                src = self.blob("sent.bin", size)
                recv_dir = os.path.join(self.d, word)
                os.makedirs(recv_dir)
                peer = peers.Lrzsz(receiver, pair.b, cwd=recv_dir)
                status, out, err = run([word, "send", "--serial", pair.a, "--file", src, "--baud", "115200"], self.d)
                self.assertEqual(peer.wait(), 0)
                self.assertEqual((status, out), (0, "copied\n"), err)
                got = os.path.join(recv_dir, "got.bin" if word == "xmodem" else "sent.bin")
                self.assertTrue(filecmp.cmp(src, got, shallow=False))

    def test_receive_from_lrzsz(self):
        # -k: 1024-byte blocks (STX); an XMODEM file of whole 1 KiB blocks
        # keeps every byte.
        for word, sender, size in (("xmodem", ["sx"], 50000), ("ymodem", ["sb"], 50000),
                                   ("xmodem", ["sx", "-k"], 2048), ("ymodem", ["sb", "-k"], 70001),
                                   ("ymodem", ["sb", "-k"], 1)):
            with self.subTest(sender=sender, size=size), peers.pty_pair() as pair:
                src = self.blob(f"{word}-src.bin", size)
                target = os.path.join(self.d, f"{word}-out.bin")
                with open(target, "w") as f:
                    f.write("old")
                p = start([word, "recv", "--device", pair.a, "--file", target], self.d)
                peer = peers.Lrzsz([*sender, "-q", src], pair.b)
                status, out, err = finish(p)
                peer.stop()      # sb may wait after the end of the batch
                self.assertEqual((status, out), (0, "copied\n"), err)
                self.assertTrue(filecmp.cmp(src, target, shallow=False))
                self.assertEqual(sorted(n for n in os.listdir(self.d) if n.startswith(f"{word}-out")),
                                 [f"{word}-out.bin"])

    def test_zmodem_between_two_runs(self):
        with peers.pty_pair() as pair:
            src = self.blob("z.bin", 30000)
            target = os.path.join(self.d, "z-out.bin")
            receiver = start(["zmodem", "recv", "--serial", pair.b, "--file", target], self.d)
            status, out, err = run(["zmodem", "send", "--serial", pair.a, "--file", src], self.d)
            self.assertEqual((status, out), (0, "copied\n"), err)
            status, out, err = finish(receiver)
            self.assertEqual((status, out), (0, "copied\n"), err)
            self.assertTrue(filecmp.cmp(src, target, shallow=False))

    def zmodem_cases(self):
        # Every byte value, and runs of those ZMODEM escapes (ZDLE, XON, XOFF,
        # DEL and their high-bit twins).
        escapes = bytes([0x18, 0x11, 0x13, 0x10, 0x0D, 0x7F, 0x91, 0x93, 0x98, 0xFF]) * 3000
        return [("empty", b""), ("one byte", b"\x18"), ("escapes", escapes),
                ("1 MiB", bytes(range(256)) * 16 + os.urandom((1 << 20) - 4096))]

    def test_zmodem_receive_from_sz(self):
        # sz as it is, with a window (ZCRCQ and ZACK) and with short frames
        # (ZCRCW).
        for sender in (["sz"], ["sz", "-w", "4096"], ["sz", "-l", "2048"]):
            for name, data in self.zmodem_cases():
                with self.subTest(sender=sender, case=name), peers.pty_pair() as pair:
                    src = os.path.join(self.d, "zsrc.bin")
                    with open(src, "wb") as f:
                        f.write(data)
                    target = os.path.join(self.d, "z-in.bin")
                    p = start(["zmodem", "recv", "--serial", pair.a, "--file", target], self.d)
                    peer = peers.Lrzsz([*sender, "-q", src], pair.b)
                    status, out, err = finish(p)
                    self.assertEqual(peer.wait(), 0)
                    self.assertEqual((status, out), (0, "copied\n"), err)
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), data)

    def test_zmodem_send_to_rz(self):
        # rz --errors damages a subpacket now and then: the sender goes back
        # to where the receiver asks.
        for receiver in (["rz"], ["rz", "--errors", "300000"]):
            for name, data in self.zmodem_cases():
                with self.subTest(receiver=receiver, case=name), peers.pty_pair() as pair:
                    src = os.path.join(self.d, "zsend.bin")
                    with open(src, "wb") as f:
                        f.write(data)
                    recv_dir = tempfile.mkdtemp(dir=self.d)
                    peer = peers.Lrzsz([*receiver, "-q"], pair.b, cwd=recv_dir)
                    status, out, err = run(["zmodem", "send", "--serial", pair.a, "--file", src], self.d, timeout=60)
                    self.assertEqual(peer.wait(), 0)
                    self.assertEqual((status, out), (0, "copied\n"), err)
                    with open(os.path.join(recv_dir, "zsend.bin"), "rb") as f:
                        self.assertEqual(f.read(), data)

    def test_zmodem_transfer_the_peer_cancels(self):
        src = self.blob("big.bin", 16 << 20)
        cancelled = "The peer cancelled the ZMODEM transfer.\n"
        # Ctrl+C at lrzsz sends its cancel sequence.
        with peers.pty_pair() as pair:
            peer = peers.Lrzsz(["rz", "-q"], pair.b, cwd=tempfile.mkdtemp(dir=self.d))
            threading.Timer(0.5, lambda: os.kill(peer.proc.pid, signal.SIGINT)).start()
            status, out, err = run(["zmodem", "send", "--serial", pair.a, "--file", src], self.d, timeout=60)
            peer.stop()
            self.assertEqual((status, out, err), (1, "", cancelled))
        with peers.pty_pair() as pair:
            target = os.path.join(self.d, "cancelled.bin")
            with open(target, "w") as f:
                f.write("old")
            p = start(["zmodem", "recv", "--serial", pair.a, "--file", target], self.d)
            peer = peers.Lrzsz(["sz", "-q", src], pair.b)
            # sz ignores Ctrl+C off a terminal; a stop sends the same sequence.
            threading.Timer(0.5, lambda: os.kill(peer.proc.pid, signal.SIGTERM)).start()
            status, out, err = finish(p)
            peer.stop()
            self.assertEqual((status, out, err), (1, "", cancelled))
            with open(target) as f:
                self.assertEqual(f.read(), "old")

    def test_zmodem_send_to_a_receiver_that_stops_reading(self):
        # A stopped rz neither reads nor cancels: the send gives up once the
        # line has taken nothing for the read time-out (3 s), never hangs.
        src = self.blob("stall.bin", 16 << 20)
        with peers.pty_pair() as pair:
            peer = peers.Lrzsz(["rz", "-q"], pair.b, cwd=tempfile.mkdtemp(dir=self.d))
            threading.Timer(0.5, lambda: os.kill(peer.proc.pid, signal.SIGSTOP)).start()
            status, out, err = run(["zmodem", "send", "--serial", pair.a, "--file", src], self.d, timeout=60)
            peer.stop()
            self.assertEqual((status, out, err), (1, "", "The serial line took no bytes for 3 s: the device stopped reading.\n"))

    def test_a_receive_with_no_sender_keeps_the_old_file(self):
        with peers.pty_pair() as pair:
            target = os.path.join(self.d, "keep.bin")
            with open(target, "w") as f:
                f.write("old")
            status, out, err = run(["ymodem", "recv", "--serial", pair.a, "--file", target], self.d, timeout=90)
            self.assertEqual((status, out), (1, ""))
            self.assertNotEqual(err, "")
            with open(target) as f:
                self.assertEqual(f.read(), "old")

    def test_usage_comes_before_the_port(self):
        cases = [(["zmodem", "put", "--serial", "/dev/nothing", "--file", "a.bin"],
                  "Usage: quivenly zmodem send|recv --serial /dev/ttyUSB0 --file router1.txt\n"),
                 (["xmodem", "send", "--file", "a.bin"], "Pass --serial with the serial port.\n"),
                 (["ymodem", "recv", "--serial", "/dev/nothing"], "Pass --file with the file to copy.\n")]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(run(args, self.d), (2, "", want))


class PortList(unittest.TestCase):
    def test_ports_from_a_fake_sysfs_tree(self):
        with tempfile.TemporaryDirectory(prefix="qv-sysfs-") as sysfs, \
                tempfile.TemporaryDirectory(prefix="qv-ports-") as d:
            def device(rel, subsystem):
                path = os.path.join(sysfs, "devices", rel)
                os.makedirs(path, exist_ok=True)
                os.makedirs(os.path.join(sysfs, "bus", subsystem), exist_ok=True)
                os.symlink(os.path.join(sysfs, "bus", subsystem), os.path.join(path, "subsystem"))
                return path

            def tty(name, dev, kind=None):
                t = os.path.join(sysfs, "class", "tty", name)
                os.makedirs(t)
                if dev:
                    os.symlink(dev, os.path.join(t, "device"))
                if kind is not None:
                    with open(os.path.join(t, "type"), "w") as f:
                        f.write(kind + "\n")

            usb = device("pci0000:00/usb1/1-2", "usb")
            for name, text in (("idVendor", "0403"), ("idProduct", "6001"), ("manufacturer", "FTDI"),
                               ("product", "FT232R USB UART")):
                with open(os.path.join(usb, name), "w") as f:
                    f.write(text + "\n")
            tty("ttyUSB0", device("pci0000:00/usb1/1-2/1-2:1.0/ttyUSB0", "usb-serial"))
            platform_dev = device("platform/serial8250", "platform")
            tty("ttyS0", platform_dev, "4")
            tty("ttyS1", platform_dev, "0")       # registered, no UART behind it
            tty("pts3", None)                     # a pty: no device, never listed

            status, out, err = run(["ports"], d, QUIVENLY_TEST_SYSFS=sysfs)
            self.assertEqual((status, out, err),
                             (0, "/dev/ttyUSB0  FTDI \u00b7 FT232R USB UART \u00b7 USB 0403:6001\n"
                                 "/dev/ttyS0  Serial device\n", ""))
            status, out, err = run(["ports", "--all"], d, QUIVENLY_TEST_SYSFS=sysfs)
            self.assertEqual(status, 0, err)
            self.assertEqual([line.split("  ")[0] for line in out.splitlines()],
                             ["/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyS1"])
            empty = os.path.join(sysfs, "empty")
            os.makedirs(os.path.join(empty, "class", "tty"))
            self.assertEqual(run(["ports"], d, QUIVENLY_TEST_SYSFS=empty), (0, "No serial ports found.\n", ""))


if __name__ == "__main__":
    try:
        unittest.main()
    except peers.PeerUnavailable as e:
        peers.skip(str(e))
