"""`quivenly --diag-capture`: the report file, its folder, the path printed
first, and the verdict with the real dumpcap and with none at all."""
import grp
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ["QUIVENLY_BIN"]


def run(env_dir, *args, wrap=None, path=None):
    env = dict(os.environ, QUIVENLY_CONFIG_DIR=os.path.join(env_dir, "config"),
               QUIVENLY_LOG_DIR=os.path.join(env_dir, "logs"))
    if path is not None:
        env["PATH"] = path
    cmd = [BIN, "--diag-capture", *args]
    if wrap:
        cmd = wrap + cmd
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=60)


class DiagCapture(unittest.TestCase):
    def test_report_goes_to_a_new_folder_and_is_printed_after_its_path(self):
        peers.need_programs("dumpcap")
        if os.geteuid() != 0:
            peers.skip("capture rights need root here")
        with tempfile.TemporaryDirectory(prefix="qv-diag-") as d:
            out = os.path.join(d, "sub", "r.txt")
            r = run(d, "--out", out)
            lines = r.stdout.splitlines()
            self.assertEqual(lines[0], out, r.stderr)
            with open(out) as f:
                report = f.read()
            self.assertEqual(report, "\n".join(lines[1:]) + "\n")
            self.assertEqual(lines[1:3], ["Quivenly capture diagnostic", "os: linux"])
            self.assertIn("  /usr/bin/dumpcap  found", lines)
            self.assertIn("prerequisites ready: yes", lines)
            self.assertIn("  ok  npcap", lines)
            self.assertIn("dumpcap -D exit: exit code: 0", lines)
            self.assertTrue(any(l.startswith("  lo  ip 127.0.0.1  up yes  capture lo") for l in lines), report)
            self.assertEqual(lines[-1], "start: dumpcap stayed running. It was stopped so this check "
                                        "would not keep capturing.")
            self.assertEqual(r.returncode, 0)
            # The default report file sits in the logs folder.
            r = run(d)
            self.assertEqual(r.stdout.splitlines()[0], os.path.join(d, "logs", "capture-diag.txt"))
            # A later run never replaces an earlier report.
            with open(os.path.join(d, "logs", "capture-diag.txt"), "a") as f:
                f.write("kept\n")
            r = run(d)
            self.assertEqual(r.stdout.splitlines()[0], os.path.join(d, "logs", "capture-diag-2.txt"))
            with open(os.path.join(d, "logs", "capture-diag.txt")) as f:
                self.assertTrue(f.read().endswith("kept\n"))

    def test_without_dumpcap_and_tshark_the_check_fails(self):
        if not shutil.which("unshare") or os.geteuid() != 0:
            peers.skip("hiding the installed dumpcap needs a mount namespace (root)")
        hide = [p for p in ("/usr/bin/dumpcap", "/usr/bin/tshark", "/usr/sbin/dumpcap",
                            "/usr/local/bin/dumpcap") if os.path.exists(p)]
        script = "".join(f"mount --bind /dev/null {p} && " for p in hide) + 'exec "$@"'
        wrap = ["unshare", "-m", "sh", "-c", script, "sh"]
        probe = subprocess.run(wrap + ["true"], capture_output=True)
        if probe.returncode != 0:
            peers.skip("no mount namespace here: " + probe.stderr.decode(errors="replace"))
        with tempfile.TemporaryDirectory(prefix="qv-diag-") as d:
            r = run(d, "--out", os.path.join(d, "r.txt"), wrap=wrap, path="/usr/bin:/bin")
            lines = r.stdout.splitlines()
            self.assertIn("using dumpcap: not found", lines, r.stdout + r.stderr)
            self.assertIn("tshark: not found", lines)
            self.assertIn("prerequisites ready: no", lines)
            self.assertIn("  missing dumpcap  Wireshark is not installed, so dumpcap is missing.", lines)
            self.assertEqual(r.returncode, 1)

    def test_a_user_outside_the_dumpcap_group_is_told_to_join_it(self):
        # dumpcap as Debian's "non-superusers may capture" leaves it:
        # root:GROUP 0754 with the capture capabilities, seen by a user who
        # is not in GROUP (nobody, outside "adm" here).
        peers.need_programs("dumpcap", "setcap", "setpriv", "unshare")
        if os.geteuid() != 0:
            peers.skip("a copy of dumpcap with capabilities needs root")
        with tempfile.TemporaryDirectory(prefix="qv-diag-") as d:
            os.chmod(d, 0o755)
            copy = os.path.join(d, "dumpcap")
            shutil.copy("/usr/bin/dumpcap", copy)
            os.chown(copy, 0, grp.getgrnam("adm").gr_gid)
            os.chmod(copy, 0o754)
            if subprocess.run(["setcap", "cap_net_raw,cap_net_admin+eip", copy]).returncode != 0:
                peers.skip("this file system keeps no file capabilities")
            home = os.path.join(d, "home")
            os.makedirs(home)
            os.chown(home, pwd.getpwnam("nobody").pw_uid, -1)
            wrap = ["unshare", "-m", "sh", "-c", f'mount --bind {copy} /usr/bin/dumpcap && exec "$@"', "sh",
                    "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
            r = run(home, "--out", os.path.join(home, "r.txt"), wrap=wrap)
            lines = r.stdout.splitlines()
            self.assertIn("using dumpcap: /usr/bin/dumpcap", lines, r.stdout + r.stderr)
            self.assertIn("dumpcap group members only: yes", lines)
            self.assertIn("  missing npcap-admin  dumpcap may capture only for members of the group \u201cadm\u201d, "
                          "which blocks capture unless Quivenly is run as root. Add yourself to the adm group "
                          "(sudo usermod -aG adm $USER) and log in again.", lines)
            self.assertNotIn("Wireshark is not installed", r.stdout)
            self.assertEqual(r.returncode, 1)

    def test_a_capture_file_that_cannot_be_written_names_its_folder(self):
        peers.need_programs("dumpcap", "unshare")
        if os.geteuid() != 0:
            peers.skip("a read-only folder for root needs a mount namespace")
        with tempfile.TemporaryDirectory(prefix="qv-diag-") as d:
            logs = os.path.join(d, "logs")
            os.makedirs(logs)
            wrap = ["unshare", "-m", "sh", "-c",
                    f'mount --bind {logs} {logs} && mount -o remount,bind,ro {logs} && exec "$@"', "sh"]
            r = run(d, "--out", os.path.join(d, "r.txt"), wrap=wrap)
            file = os.path.join(logs, "capture-diag.pcapng")
            self.assertIn(f"start failed:\nThe capture file {file} could not be created: Read-only file system. "
                          f"Check that the folder {logs} exists and that you may write to it, or choose another log "
                          "folder in Settings.", r.stdout, r.stderr)
            self.assertNotIn("cannot capture", r.stdout)
            self.assertEqual(r.returncode, 1)

    def test_an_unwritable_report_goes_to_stderr(self):
        with tempfile.TemporaryDirectory(prefix="qv-diag-") as d:
            r = run(d, "--out", d)  # a folder, not a file
            self.assertEqual(r.returncode, 1)
            self.assertTrue(r.stderr.startswith(f"Could not write {d}: "), r.stderr)
            self.assertIn("Quivenly capture diagnostic\nos: linux\n", r.stderr)
            self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()
