#!/usr/bin/python3
"""Our SSH client's SSH-1 side against the SSH-1 test server (ssh1_server.py).

The server's log shows what the client sent (packet types and lengths, the
raw password string), so password forms and refusals are checked there.

Usage: ssh1_client_test.py SSH_PROBE SFTP_PROBE [QUILLFTP]
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ssh1_server  # noqa: E402

PROBE = None
SFTP_PROBE = None
QUILLFTP = None
ERR_PROTOCOL_NOT_SUPPORTED = "10043"
ERR_TIMEOUT = "10060"
ERR_SECURITY_CERTIFICATE = "12104"
ERR_CONNECTION_CLOSED = "12256"
MSG_AUTH_PASSWORD = 9
MSG_STDIN_DATA = 16
MSG_IGNORE = 32


class Ssh1Client(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="ssh1cli-")
        cls.keys = ssh1_server.Keys(host_bits=1024)
        cls.count = 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def server(self, keys=None, **over):
        Ssh1Client.count += 1
        log = os.path.join(self.dir, "log%d" % Ssh1Client.count)
        args = ["--cwd", self.dir, "--log", log]
        for k, v in over.items():
            args += ["--" + k.replace("_", "-")] + ([] if v is True else [str(v)])
        lsock, accepting = ssh1_server.start(ssh1_server.parse_args(args), keys or self.keys)
        self.addCleanup(lsock.close)
        self.accepting[log] = accepting
        return lsock.getsockname()[1], log

    def probe(self, port, *args, password="secret", timeout=10):
        env = dict(os.environ, SSH_PROBE_PASSWORD=password)
        argv = [PROBE, "--port", str(port), "--user", "tester", "--timeout", str(timeout)]
        r = subprocess.run(argv + list(args), capture_output=True, text=True, env=env,
                           timeout=timeout + 20)
        out = dict(l.split("=", 1) for l in r.stdout.splitlines() if "=" in l)
        out["stderr"] = r.stderr
        return out

    def setUp(self):
        self.accepting = {}

    def read_log(self, log):
        # The probe may have ended before the server read its last packets.
        self.assertTrue(ssh1_server.wait_served(self.accepting[log], 30),
                        "the server still holds a connection")
        with open(log) as f:
            return [l.rstrip("\n") for l in f]

    def test_password_forms(self):
        # (compat options, password, expected (type, length) sequence from the
        # first password packet on, and the password string the server got)
        def cover(low, high, length):
            return [(MSG_AUTH_PASSWORD if i == length else MSG_IGNORE, i)
                    for i in range(low, high + 1)]
        long_pw = "p" * 20
        very_long = "q" * 70
        cases = [
            ("cover, short", [], "secret", cover(0, 15, 6), b"secret"),
            ("cover, 20 chars", [], long_pw, cover(16, 23, 20), long_pw.encode()),
            ("cover, 16 chars", [], "r" * 16, cover(16, 23, 16), b"r" * 16),
            ("no-ignore quirk", ["--compat", "ignore=on", "--compat", "plain=off"], "secret",
             [(MSG_AUTH_PASSWORD, 64)], None),
            ("no-ignore quirk, long", ["--compat", "ignore=on", "--compat", "plain=off"],
             very_long, [(MSG_AUTH_PASSWORD, 70)], very_long.encode()),
            ("plain quirk", ["--compat", "plain=on"], "secret", [(MSG_AUTH_PASSWORD, 6)],
             b"secret"),
            # The quirks found from the server's software version.
            ("software 1.2.22", [], "secret", [(MSG_AUTH_PASSWORD, 64)], None),
            ("software Cisco-1.25", [], "secret", [(MSG_AUTH_PASSWORD, 6)], b"secret"),
            ("software OSU_1.5alpha4", [], "secret", [(MSG_AUTH_PASSWORD, 64)], None),
        ]
        for name, flags, password, sequence, exact in cases:
            with self.subTest(name):
                software = name.split()[1] if name.startswith("software") else "TestOne_1.0"
                port, log = self.server(password=password, software=software)
                out = self.probe(port, *flags, password=password)
                self.assertEqual(out.get("error"), "0", out)
                self.assertEqual(out["sftp_version"], "3")
                lines = self.read_log(log)
                start = lines.index("user tester") + 1
                seen = []
                raw = None
                for l in lines[start:]:
                    if l.startswith("password "):
                        raw = bytes.fromhex(l.split()[1])
                        continue
                    if l.startswith(("closed: ", "ident ")):
                        # The first connection's end: our SSH-2 line went
                        # out before the server's SSH-1 line came, and the
                        # client connected again (see test_protocol_versions).
                        continue
                    t, n = map(int, l.split())
                    if t not in (MSG_IGNORE, MSG_AUTH_PASSWORD):
                        break
                    seen.append((t, n))
                self.assertEqual(seen, sequence)
                if exact is not None:
                    self.assertEqual(raw, exact)
                else:
                    self.assertEqual(raw[:len(password) + 1], password.encode() + b"\0")

    def test_ciphers_and_security_summary(self):
        cases = [
            # (server ciphers, ssh1 cipher number, strength, summary cipher)
            ("3des,des", "3", "168", "16"),
            ("3des", "3", "168", "16"),
            ("des", "2", "56", "8"),
        ]
        for ciphers, number, strength, summary in cases:
            with self.subTest(ciphers=ciphers):
                port, _ = self.server(ciphers=ciphers)
                out = self.probe(port, "--exec", "cat", "--echo", "200000")
                self.assertEqual(out.get("error"), "0", out)
                self.assertEqual(out["echoed"], "200000")
                self.assertEqual(
                    (out["protocol"], out["ssh1_cipher"], out["cipher_strength"],
                     out["security_cipher"], out["fingerprint"]),
                    ("16", number, strength, summary, ""))

    def test_blowfish_only_server_is_not_logged_into(self):
        port, log = self.server(ciphers="blowfish")
        out = self.probe(port, timeout=2)
        self.assertEqual(out.get("error"), ERR_TIMEOUT, out)
        self.assertFalse(any(l.startswith("cipher") for l in self.read_log(log)))

    def test_stdin_packets_exit_status_and_open_refusal(self):
        port, log = self.server(x11_open=True)
        out = self.probe(port, "--exec", "head -c 5000 >/dev/null; exit 5", "--echo", "0",
                         "--wait-exit")
        self.assertEqual(out.get("error"), "0", out)
        self.assertEqual(out["exit_status"], "5")
        lines = self.read_log(log)
        self.assertIn("open refused 7", lines)
        self.assertIn("exit confirmed", lines)

    def test_large_echo_goes_in_512_byte_packets(self):
        port, log = self.server()
        out = self.probe(port, "--exec", "cat", "--echo", str(1 << 20))
        self.assertEqual(out.get("error"), "0", out)
        self.assertEqual(out["echoed"], str(1 << 20))
        sizes = [int(l.split()[1]) for l in self.read_log(log)
                 if l.startswith("%d " % MSG_STDIN_DATA)]
        self.assertEqual(max(sizes), 4 + 512)

    def test_password_retries(self):
        cases = [
            # (server options, password, error, passwords the server saw)
            ({"fail_first": 2}, "secret", "0", 3),
            ({"max_tries": 3}, "wrong", ERR_CONNECTION_CLOSED, 3),
        ]
        for over, password, error, tries in cases:
            with self.subTest(**over):
                port, log = self.server(**over)
                out = self.probe(port, password=password)
                self.assertEqual(out.get("error"), error, out)
                seen = [l for l in self.read_log(log) if l.startswith("password ")]
                self.assertEqual(len(seen), tries)
                self.assertEqual(len(set(seen)), 1)  # the same form each time

    def test_protocol_versions(self):
        ssh2 = "SSH-2.0-Quillnet_8.0"
        cases = [
            # (server version, --protocol, error, our identification line on
            # each connection). Unless SSH-1 may win, our SSH-2 line goes out
            # before the server's arrives; an SSH-1-only server then gets a
            # second connection that waits for its line.
            ("1.5", "2", "0", [ssh2, "SSH-1.5-Quillnet_8.0"]),
            ("1.5", "0", "0", ["SSH-1.5-Quillnet_8.0"]),
            ("1.3", "2", "0", [ssh2, "SSH-1.3-Quillnet_8.0"]),
            ("1.99", "2", ERR_CONNECTION_CLOSED, [ssh2]),
            ("1.99", "0", "0", ["SSH-1.5-Quillnet_8.0"]),
            ("1.99", "1", "0", ["SSH-1.5-Quillnet_8.0"]),
            ("1.5", "3", ERR_PROTOCOL_NOT_SUPPORTED, [ssh2]),
        ]
        for version, pref, error, idents_wanted in cases:
            with self.subTest(version=version, pref=pref):
                port, log = self.server(version=version)
                out = self.probe(port, "--protocol", pref, timeout=5)
                self.assertEqual(out.get("error"), error, out)
                # "ident N LINE", N the connection's accept number.
                seen = [l.split(" ", 2)[1:] for l in self.read_log(log)
                        if l.startswith("ident ")]
                idents = [line for _, line in sorted(seen, key=lambda e: int(e[0]))]
                self.assertEqual(idents, idents_wanted)

    def test_known_hosts(self):
        hosts = os.path.join(self.dir, "known_hosts")
        port, _ = self.server()
        other_keys = ssh1_server.Keys(host_bits=1024)
        other_port, _ = self.server(keys=other_keys)
        name = "[127.0.0.1]:%d" % port
        ssh2_line = ("[127.0.0.1]:%d ssh-ed25519 "
                     "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n")
        n = self.keys.host.public_key().public_numbers()
        ssh1_line = "%s 1024 %d %d" % (name, n.e, n.n)
        cases = [
            # (file text before, extra flags, error, file text after, or None: unchanged)
            ("", [], "0", ssh1_line + "\n"),
            (ssh1_line + "\n", [], "0", None),
            (ssh1_line.replace(name, "[127.0.0.1]:%d" % other_port) + "\n", [],
             ERR_SECURITY_CERTIFICATE, None),
            ("", ["--strict-hosts"], ERR_SECURITY_CERTIFICATE, None),
            (ssh2_line % port, [], ERR_SECURITY_CERTIFICATE, None),
            (ssh2_line % port, ["--protocol", "0"], "0", ssh2_line % port + ssh1_line + "\n"),
        ]
        for before, flags, error, after in cases:
            with self.subTest(before=before[:30], flags=flags):
                with open(hosts, "w") as f:
                    f.write(before)
                target = other_port if "%d" % other_port in before else port
                out = self.probe(target, "--known-hosts", hosts, *flags)
                self.assertEqual(out.get("error"), error, out)
                with open(hosts) as f:
                    self.assertEqual(f.read(), before if after is None else after)


    def sftp(self, port, ops, protocol="16"):
        home = os.path.join(self.dir, "home")
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ, SFTP_PROBE_PASSWORD="secret", SFTP_PROBE_PROTOCOL=protocol,
                   HOME=home)
        r = subprocess.run([SFTP_PROBE, str(port), "tester"] + ops, capture_output=True,
                           text=True, env=env, timeout=60)
        return r.stdout.splitlines()

    def test_sftp_over_ssh1(self):
        work = os.path.join(self.dir, "sftp")
        os.makedirs(work, exist_ok=True)
        local = os.path.join(work, "local.bin")
        data = os.urandom(1 << 20)
        with open(local, "wb") as f:
            f.write(data)
        back = os.path.join(work, "back.bin")
        remote = os.path.join(work, "remote.bin")
        for ciphers in ("3des", "des"):
            with self.subTest(ciphers=ciphers):
                port, log = self.server(ciphers=ciphers)
                lines = self.sftp(port, ["put", local, remote, ",", "size", remote, ",",
                                         "get", remote, back, ",", "mkdir", work + "/d", ",",
                                         "ls", work, ",", "rmdir",
                                         work + "/d", ",", "append", local, remote, ",", "mv",
                                         remote, remote + ".2", ",", "resume", remote + ".2",
                                         back, str(len(data)), ",", "cd", work, ",", "pwd", ",",
                                         "rm", remote + ".2"])
                self.assertEqual(lines[0], "connect error=0", lines)
                self.assertTrue(all(" error=0 " in l for l in lines[1:]), lines)
                self.assertIn("value=%d" % len(data), lines[2])
                names = lines[5].split("value=", 1)[1].split("/")
                self.assertEqual(sorted(n for n in names if n not in (".", "..")),
                                 ["back.bin", "d", "local.bin", "remote.bin"])
                # The whole file after get, then the appended half by resuming.
                with open(back, "rb") as f:
                    self.assertEqual(hashlib.sha256(f.read()).hexdigest(),
                                     hashlib.sha256(data + data).hexdigest())
                self.assertIn("value=" + work, lines[-2])
                os.remove(back)
                # SSH-1 has no subsystems: the fallback command started it.
                self.assertTrue(any(l.startswith("exec test -x") for l in self.read_log(log)))

    def test_quillftp_ssh_version(self):
        if not QUILLFTP:
            self.skipTest("quillftp is not in this build")
        home = os.path.join(self.dir, "qhome")
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ, HOME=home)
        served = os.path.join(self.dir, "served")
        os.makedirs(served, exist_ok=True)
        local = os.path.join(self.dir, "q-up")
        with open(local, "wb") as f:
            f.write(os.urandom(700000))
        cases = [
            # (server version, quillftp options, transfers work)
            ("1.5", [], True),
            ("1.99", ["--ssh-version", "1"], True),
            ("1.99", [], False),   # SSH-2 is chosen, which this server lacks
            ("1.5", ["--ssh-version", "2"], False),
        ]
        for version, flags, works in cases:
            with self.subTest(version=version, flags=flags):
                port, _ = self.server(version=version, cwd=served)
                base = "sftp://tester:secret@127.0.0.1:%d/" % port
                back = local + ".back"
                if os.path.exists(back):
                    os.remove(back)
                steps = [["put", local, base + "q-file"], ["get", base + "q-file", back],
                         ["rm", base + "q-file"]]
                codes = [subprocess.run([QUILLFTP, "--quiet", "--timeout", "5"] + flags + st,
                                        capture_output=True, env=env, timeout=60).returncode
                         for st in steps]
                if works:
                    self.assertEqual(codes, [0, 0, 0])
                    with open(local, "rb") as a, open(back, "rb") as b:
                        self.assertEqual(a.read(), b.read())
                else:
                    self.assertNotIn(0, codes)


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    SFTP_PROBE = sys.argv.pop(1)
    if len(sys.argv) > 1 and os.path.isabs(sys.argv[1]):
        QUILLFTP = sys.argv.pop(1)
    unittest.main()
