#!/usr/bin/python3
"""quillftpd as a host of the server control: configuration file, SIGHUP,
SIGTERM, crypt(3) passwords, --check-config, the readiness notice and the
systemd unit.

Usage: host_test.py PATH-TO-QUILLFTPD PATH-TO-UNIT-FILE
"""
import crypt
import ftplib
import io
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SERVER = None
UNIT = None


def sha512(password):
    return crypt.crypt(password, crypt.mksalt(crypt.METHOD_SHA512))


class Daemon:
    """quillftpd started with a configuration file, stopped with SIGTERM."""

    def __init__(self, config, *flags, env=None):
        self.args = [SERVER, "--config", config] + list(flags)
        self.env = env

    def __enter__(self):
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=self.env)
        line = self.proc.stdout.readline()
        if not line.startswith("listening on "):
            self.proc.kill()
            raise RuntimeError("quillftpd did not start: %r %s" % (line, self.proc.stderr.read()))
        self.port = int(line.rsplit(":", 1)[1])
        self.early = b""
        return self

    def wait_stderr(self, text, timeout=30):
        """Reads standard error until `text` shows: a signal is handled by the
        daemon's loop, some time after it was sent."""
        fd = self.proc.stderr.fileno()
        deadline = time.monotonic() + timeout
        while text.encode() not in self.early:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError("no %r from quillftpd: %r" % (text, self.early))
            chunk = os.read(fd, 4096)
            if not chunk:
                raise AssertionError("quillftpd ended without %r: %r" % (text, self.early))
            self.early += chunk

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=30)
        self.stderr = self.early.decode() + self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return code

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.stop()


class Host(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quillftpd-host-")
        self.root = os.path.join(self.tmp, "root")
        os.makedirs(self.root)
        with open(os.path.join(self.root, "a.txt"), "w") as f:
            f.write("hello\n")
        self.config = os.path.join(self.tmp, "quillftpd.conf")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write_config(self, users, extra="", mode=0o600):
        text = "[server]\nroot = %s\nlisten = 127.0.0.1\nport = 0\ncommand-pause = 0\n" \
               "fast-failures = yes\nserver-name = fromfile\n%s\n" % (self.root, extra)
        for name, password in users.items():
            text += "[user %s]\npassword = %s\n" % (name, password)
        with open(self.config, "w") as f:
            f.write(text)
        os.chmod(self.config, mode)

    def login(self, port, user, password):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=20)
        ftp.login(user, password)
        return ftp

    def test_config_file_hashes_and_flags_winning(self):
        self.write_config({"alice": sha512("wonder"), "bob": "plain-ok"})
        with Daemon(self.config, "--server-name", "fromflag") as d:
            ftp = ftplib.FTP()
            self.assertIn("fromflag", ftp.connect("127.0.0.1", d.port, timeout=20))
            ftp.login("alice", "wonder")
            self.assertEqual(ftp.size("a.txt"), 6)
            ftp.quit()
            with self.assertRaises(ftplib.all_errors):
                self.login(d.port, "alice", sha512("wonder"))  # the hash is no password
            self.login(d.port, "bob", "plain-ok").quit()
            self.assertEqual(d.stop(), 0)

    def test_readable_config_with_plain_password_is_refused(self):
        self.write_config({"bob": "plain"}, mode=0o644)
        out = subprocess.run([SERVER, "--config", self.config], capture_output=True, text=True,
                             timeout=20)
        self.assertEqual(out.returncode, 2)
        self.assertIn("plain-text password", out.stderr)
        # Hashes only: the same permissions are fine.
        self.write_config({"bob": sha512("x")}, mode=0o644)
        out = subprocess.run([SERVER, "--config", self.config, "--check-config"],
                             capture_output=True, text=True, timeout=20)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("configuration OK", out.stdout)

    def test_check_config_reports_mistakes(self):
        for bad in ("[server]\nport = many\n", "[nonsense]\n", "[user x]\nrights = 7\n",
                    "[server]\nroot = /tmp\nanonymous = perhaps\n"):
            with open(self.config, "w") as f:
                f.write(bad)
            os.chmod(self.config, 0o600)
            out = subprocess.run([SERVER, "--config", self.config, "--check-config"],
                                 capture_output=True, text=True, timeout=20)
            self.assertEqual(out.returncode, 2, bad)
            self.assertTrue(out.stderr.startswith("quillftpd: "), out.stderr)

    def test_sighup_changes_users_for_new_logins_only(self):
        self.write_config({"alice": sha512("one")})
        with Daemon(self.config) as d:
            running = self.login(d.port, "alice", "one")
            self.write_config({"bob": sha512("two")}, extra="log-file = %s\nlog-level = 1\n"
                              % os.path.join(self.tmp, "access.log"))
            d.proc.send_signal(signal.SIGHUP)
            deadline = time.monotonic() + 10
            while True:
                try:
                    self.login(d.port, "bob", "two").quit()
                    break
                except ftplib.all_errors:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.1)
            with self.assertRaises(ftplib.all_errors):
                self.login(d.port, "alice", "one")
            # The session that was logged in goes on.
            self.assertEqual(running.size("a.txt"), 6)
            running.retrbinary("RETR a.txt", io.BytesIO().write)
            running.quit()
            self.assertEqual(d.stop(), 0)
            self.assertIn("configuration reloaded", d.stderr)
        with open(os.path.join(self.tmp, "access.log")) as f:
            self.assertIn('"RETR a.txt" 226 6', f.read())

    def test_sighup_reports_what_needs_a_restart(self):
        self.write_config({"alice": sha512("one")})
        with Daemon(self.config) as d:
            self.write_config({"alice": sha512("one")}, extra="tls = yes\n")
            d.proc.send_signal(signal.SIGHUP)
            d.wait_stderr("configuration reloaded")
            self.assertEqual(d.stop(), 0)
            self.assertIn("TLS changed; restart quillftpd to apply that", d.stderr)

    def test_sigterm_during_upload(self):
        self.write_config({"alice": sha512("one")})
        with Daemon(self.config) as d:
            ftp = self.login(d.port, "alice", "one")
            conn = ftp.transfercmd("STOR big.bin")
            conn.sendall(b"x" * 65536)
            # The 150 reply comes before the server opens the file: stop only
            # once some of the upload is in it.
            big = os.path.join(self.root, "big.bin")
            deadline = time.monotonic() + 30
            while not os.path.exists(big) or os.path.getsize(big) == 0:
                self.assertLess(time.monotonic(), deadline, "nothing of the upload arrived")
                time.sleep(0.05)
            self.assertEqual(d.stop(), 0)
            with self.assertRaises(ftplib.all_errors):
                for _ in range(100):
                    conn.sendall(b"y" * 65536)
                ftp.voidresp()
            conn.close()
        # An aborted upload leaves what arrived.
        self.assertGreater(os.path.getsize(os.path.join(self.root, "big.bin")), 0)

    def test_readiness_notice(self):
        self.write_config({"alice": sha512("one")})
        path = os.path.join(self.tmp, "notify")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(path)
        sock.settimeout(20)
        env = dict(os.environ, NOTIFY_SOCKET=path)
        with Daemon(self.config, env=env) as d:
            ready = sock.recv(4096).decode()
            self.assertTrue(ready.startswith("READY=1"), ready)
            self.assertIn("STATUS=listening on 127.0.0.1:%d" % d.port, ready)
            d.proc.send_signal(signal.SIGHUP)
            self.assertEqual(sock.recv(4096), b"RELOADING=1")
            self.assertEqual(sock.recv(4096), b"READY=1")
            d.proc.send_signal(signal.SIGTERM)
            self.assertEqual(sock.recv(4096), b"STOPPING=1")
        sock.close()

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_unit_verifies(self):
        with open(UNIT) as f:
            unit = f.read()
        self.assertIn("Type=notify", unit)
        for line in ("ProtectSystem=strict", "NoNewPrivileges=yes",
                     "CapabilityBoundingSet=CAP_NET_BIND_SERVICE", "ExecReload=",
                     "ReadWritePaths="):
            self.assertIn(line, unit)
        # The installed paths do not exist here: point them at this build.
        prefix = unit.split("ExecStart=", 1)[1].split("/bin/quillftpd", 1)[0]
        local = os.path.join(self.tmp, "quillftpd.service")
        with open(local, "w") as f:
            f.write(unit.replace(prefix + "/bin/quillftpd", SERVER))
        out = subprocess.run(["systemd-analyze", "verify", "--man=no", local],
                             capture_output=True, text=True, timeout=60)
        problems = [l for l in (out.stdout + out.stderr).splitlines()
                    if "quillftpd.service" in l and "Failed to" not in l]
        self.assertEqual(problems, [], out.stdout + out.stderr)


if __name__ == "__main__":
    SERVER = os.path.abspath(sys.argv.pop(1))
    UNIT = sys.argv.pop(1)
    unittest.main(verbosity=2)
