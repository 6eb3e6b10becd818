#!/usr/bin/python3
"""The SSH client against OpenSSH's sshd started on 127.0.0.1.

Also asyncssh (python3-asyncssh) for the algorithms OpenSSH dropped, and
dropbear as a third implementation.

Usage: sshd_peers_test.py SSH_PROBE MATRIX_FILE ASYNCSSH_MATRIX
Exits 77 (skipped) when sshd cannot be started here (not root, no sshd).
"""
import concurrent.futures
import os
import threading
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

# Tests running at the same time change the system's account files one at a
# time: useradd and friends refuse to run while another holds their lock.
ACCOUNT_LOCK = ["flock", "/tmp/quill-test-accounts.lock"]

PROBE = None
MATRIX = None
SSHD = "/usr/sbin/sshd"
SFTP_SERVER = "/usr/lib/openssh/sftp-server"

LEGACY = {
    "KexAlgorithms": "+diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,"
                     "diffie-hellman-group-exchange-sha1",
    "HostKeyAlgorithms": "+ssh-rsa,ssh-dss",
    "PubkeyAcceptedAlgorithms": "+ssh-rsa,ssh-dss",
    "Ciphers": "+aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc",
    "MACs": "+hmac-sha1-96,hmac-md5,hmac-md5-96,hmac-md5-etm@openssh.com",
}
OPTION_OF = {"kex": "KexAlgorithms", "hostkey": "HostKeyAlgorithms", "cipher": "Ciphers",
             "mac": "MACs"}
PROBE_FLAG = {"kex": "--kex", "hostkey": "--hostkey", "cipher": "--cipher", "mac": "--mac",
              "compression": "--compression"}
HERE = os.path.dirname(os.path.abspath(__file__))
ASYNCSSH_MATRIX = None


def read_matrix(path):
    with open(path) as f:
        return [l.split() for l in f if l.strip() and not l.startswith("#")]

KEY_PASSPHRASE = "key pass phrase"
ERR_SECURITY_CONTEXT = "12102"
ERR_SECURITY_CERTIFICATE = "12104"
ERR_AUTH_FAILED = "12230"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Env:
    """A throw-away account, host keys and an sshd configuration."""

    def __init__(self):
        base = os.environ.get("SUITE_BINARY_DIR", "/var/tmp")
        self.dir = tempfile.mkdtemp(prefix="sshd-peers-", dir=base)
        os.chmod(self.dir, 0o755)
        self.user = "quillssh%d" % (os.getpid() % 100000)
        self.password = "Ssh-Pass-%d" % os.getpid()
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home, 0o755)
        subprocess.run(ACCOUNT_LOCK + ["useradd", "-M", "-d", self.home, "-s", "/bin/sh", self.user],
                       check=True, stderr=subprocess.DEVNULL)
        subprocess.run(ACCOUNT_LOCK + ["chpasswd"], input="%s:%s\n" % (self.user, self.password), text=True,
                       check=True)
        shutil.chown(self.home, self.user)
        self.keys = []
        for kind in ("rsa", "dsa", "ecdsa", "ed25519"):
            path = os.path.join(self.dir, "host_" + kind)
            subprocess.run(["ssh-keygen", "-q", "-t", kind, "-N", "", "-f", path], check=True)
            self.keys.append(path)
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        self.servers = []
        self.lock = threading.Lock()
        # User keys of every type we sign with, and two file forms with a
        # passphrase; all of them authorised.
        ssh_dir = os.path.join(self.home, ".ssh")
        os.mkdir(ssh_dir, 0o700)
        self.user_keys = {}
        specs = [("rsa", ["-t", "rsa", "-b", "2048"]), ("dsa", ["-t", "dsa"]),
                 ("ecdsa256", ["-t", "ecdsa", "-b", "256"]),
                 ("ecdsa384", ["-t", "ecdsa", "-b", "384"]),
                 ("ecdsa521", ["-t", "ecdsa", "-b", "521"]), ("ed25519", ["-t", "ed25519"]),
                 ("ed25519-locked", ["-t", "ed25519", "-N", KEY_PASSPHRASE]),
                 ("rsa-pem-locked", ["-t", "rsa", "-m", "PEM", "-N", KEY_PASSPHRASE])]
        authorized = []
        for name, args in specs:
            path = os.path.join(self.dir, "user_" + name)
            if "-N" not in args:
                args = args + ["-N", ""]
            subprocess.run(["ssh-keygen", "-q", "-f", path] + args, check=True)
            self.user_keys[name] = path
            authorized.append(open(path + ".pub").read())
        self.authorized = os.path.join(ssh_dir, "authorized_keys")
        with open(self.authorized, "w") as f:
            f.write("".join(authorized))
        os.chmod(self.authorized, 0o600)
        for p in (ssh_dir, self.authorized):
            shutil.chown(p, self.user)

    def config(self, name, extra):
        path = os.path.join(self.dir, name + ".conf")
        # Subsystem lines add up rather than override: a test that names its
        # own gets no sftp subsystem beside it.
        lines = ["ListenAddress 127.0.0.1", "StrictModes yes", "PidFile none"]
        if "Subsystem" not in extra:
            lines.append("Subsystem sftp " + SFTP_SERVER)
        lines += ["HostKey " + k for k in self.keys]
        # sshd takes the first value of an option: overrides go in here.
        settings = {"LogLevel": "ERROR", "AuthorizedKeysFile": self.authorized,
                    "UsePAM": "no", "PasswordAuthentication": "yes",
                    "KbdInteractiveAuthentication": "no"}
        settings.update(extra)
        lines += ["%s %s" % kv for kv in settings.items()]
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def start(self, name, extra):
        port = free_port()
        conf = self.config(name, extra)
        proc = subprocess.Popen([SSHD, "-D", "-e", "-f", conf, "-p", str(port)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 5
        while time.time() < deadline:
            if proc.poll() is not None:
                raise RuntimeError("sshd ended: " + proc.stderr.read().decode())
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.01)
        with self.lock:
            self.servers.append(proc)
        return port, proc

    def stop(self, proc):
        proc.terminate()
        proc.wait()
        with self.lock:
            self.servers.remove(proc)

    def close(self):
        for p in list(self.servers):
            self.stop(p)
        subprocess.run(ACCOUNT_LOCK + ["userdel", self.user], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


ENV = None


def probe(port, *args, password=None, user=None, env_extra=None):
    env = dict(os.environ)
    env.update(env_extra or {})
    env["SSH_PROBE_PASSPHRASE"] = KEY_PASSPHRASE
    env["SSH_PROBE_PASSWORD"] = ENV.password if password is None else password
    r = subprocess.run([PROBE, "--port", str(port), "--user", user or ENV.user] + list(args),
                       capture_output=True, text=True, env=env, timeout=60)
    out = {}
    for line in r.stdout.splitlines():
        k, _, v = line.partition("=")
        out[k] = v
    out["stderr"] = r.stderr
    return out


class SshdTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        everything = dict(LEGACY)
        cls.port, cls.proc = ENV.start("all", everything)
        cls.kbd_port, _ = ENV.start("kbdint", {"UsePAM": "yes", "PasswordAuthentication": "no",
                                                "KbdInteractiveAuthentication": "yes"})

    def assertConnected(self, r, what):
        self.assertEqual(r.get("error"), "0", "%s: %s" % (what, r))
        self.assertEqual(r.get("sftp_type"), "2", what)
        self.assertEqual(r.get("sftp_version"), "3", what)

    def test_defaults(self):
        r = probe(self.port)
        self.assertConnected(r, "defaults")
        self.assertEqual(r["strict"], "1")
        self.assertEqual(len(r["fingerprint"].split()[2]), 47)

    def test_matrix(self):
        # sshd is forced to one algorithm at a time; our client keeps its
        # whole offer, so each row also proves the algorithm is in it. Rows
        # run a few at once: each has its own sshd.
        def attempt(row):
            category, name, _ = row
            forced = {OPTION_OF[category]: name}
            # An AEAD cipher takes no MAC: MACs are tried under a CTR cipher.
            if category == "mac":
                forced["Ciphers"] = "aes128-ctr"
            port, proc = ENV.start("forced-" + name, dict(LEGACY, **forced))
            try:
                return probe(port)
            finally:
                ENV.stop(proc)

        rows = read_matrix(MATRIX)
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(attempt, rows))
        for (category, name, expect), r in zip(rows, results):
            with self.subTest(algorithm=name):
                if expect == "ok":
                    self.assertConnected(r, name)
                    self.assertEqual(r[category], name)
                else:
                    self.assertEqual(r.get("error"), ERR_SECURITY_CONTEXT, "%s: %s" % (name, r))

    def test_legacy_offer_only(self):
        # The old default offer alone still reaches a server that allows it.
        r = probe(self.port, "--legacy")
        self.assertConnected(r, "legacy offer")
        self.assertEqual(r["kex"], "diffie-hellman-group-exchange-sha256")

    def test_wrong_password(self):
        r = probe(self.port, password="not-the-password")
        self.assertEqual(r.get("error"), ERR_AUTH_FAILED, r)

    def test_keyboard_interactive(self):
        r = probe(self.kbd_port)
        self.assertConnected(r, "keyboard-interactive")
        r = probe(self.kbd_port, password="wrong")
        self.assertEqual(r.get("error"), ERR_AUTH_FAILED, r)

    def test_publickey(self):
        # A wrong password: only the key can let the user in.
        for name, path in sorted(ENV.user_keys.items()):
            with self.subTest(key=name):
                r = probe(self.port, "--key", path, "--no-kbdint", password="wrong")
                self.assertConnected(r, name)
                self.assertEqual(r["auth"], "publickey", name)

    def test_agent(self):
        sock = os.path.join(ENV.dir, "agent.sock")
        agent = subprocess.Popen(["ssh-agent", "-D", "-a", sock], stdout=subprocess.DEVNULL)
        try:
            deadline = time.time() + 5
            while not os.path.exists(sock) and time.time() < deadline:
                time.sleep(0.01)
            env = {"SSH_AUTH_SOCK": sock}
            for name in ("rsa", "ed25519"):
                subprocess.run(["ssh-add", "-q", ENV.user_keys[name]], env=dict(os.environ, **env),
                               check=True, stderr=subprocess.DEVNULL)
            r = probe(self.port, "--agent", password="wrong", env_extra=env)
            self.assertConnected(r, "agent")
            self.assertEqual(r["auth"], "publickey")
        finally:
            agent.terminate()
            agent.wait()

    def test_data_through_rekeys(self):
        cases = [
            # (what, probe arguments, server settings or None for the shared one)
            ("client data limit", ["--rekey", "1000000"], None),
            ("server RekeyLimit", [], {"RekeyLimit": "1M"}),
            ("compressed", ["--compression", "zlib@openssh.com", "--rekey", "3000000"], None),
        ]
        for what, args, server in cases:
            with self.subTest(what):
                port, proc = (self.port, None) if server is None else ENV.start("rekey", server)
                r = probe(port, "--exec", "cat", "--echo", str(6 * 1024 * 1024), *args)
                if proc is not None:
                    ENV.stop(proc)
                self.assertEqual(r.get("error"), "0", r)
                self.assertEqual(r.get("echoed"), str(6 * 1024 * 1024))
                self.assertGreaterEqual(int(r["kex_count"]), 2, r)

    def test_window_grows_on_bulk_download(self):
        r = probe(self.port, "--exec", "head -c 67108864 /dev/zero", "--drain", "67108864")
        self.assertEqual(r.get("drained"), "67108864", r)
        self.assertGreater(int(r["window"]), 2 * 1024 * 1024, r)

    def test_known_hosts(self):
        path = os.path.join(ENV.dir, "known_hosts")
        r = probe(self.port, "--known-hosts", path, "--strict-hosts")
        self.assertEqual(r.get("error"), ERR_SECURITY_CERTIFICATE, "strict, unknown host")
        self.assertFalse(os.path.exists(path) and os.path.getsize(path))
        r = probe(self.port, "--known-hosts", path)
        self.assertConnected(r, "accept-new records the key")
        with open(path) as f:
            recorded = f.read()
        self.assertIn("[127.0.0.1]:%d " % self.port, recorded)
        r = probe(self.port, "--known-hosts", path, "--strict-hosts")
        self.assertConnected(r, "known key")
        # Another key on record for this host: a changed key.
        other = os.path.join(ENV.dir, "other_rsa")
        subprocess.run(["ssh-keygen", "-q", "-t", "rsa", "-N", "", "-f", other], check=True)
        kind, blob = open(other + ".pub").read().split()[:2]
        with open(path, "w") as f:
            f.write("[127.0.0.1]:%d %s %s\n" % (self.port, kind, blob))
        r = probe(self.port, "--known-hosts", path)
        self.assertEqual(r.get("error"), ERR_SECURITY_CERTIFICATE, r)
        self.assertIn("changed", r.get("error_text", ""))
        self.assertIn(":", r.get("error_text", ""), "the text names the fingerprint")
        with open(path) as f:
            self.assertEqual(f.read().count("\n"), 1, "the file is left alone")


class AsyncsshTest(unittest.TestCase):
    """Algorithms only asyncssh still serves; keyboard-interactive without PAM."""

    @classmethod
    def setUpClass(cls):
        cls.procs = []
        cls.port = cls.start([])
        cls.kbd_port = cls.start(["kbdint"])

    @classmethod
    def start(cls, extra):
        port_file = os.path.join(ENV.dir, "asyncssh-port-%d" % len(cls.procs))
        proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "asyncssh_server.py"),
                                 ENV.dir, port_file, "asy", "asy-pass"] + extra,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.procs.append(proc)
        deadline = time.time() + 30
        while not os.path.exists(port_file):
            if proc.poll() is not None or time.time() > deadline:
                raise unittest.SkipTest("asyncssh did not start: " +
                                        proc.stderr.read().decode()[-500:])
            time.sleep(0.05)
        return int(open(port_file).read())

    @classmethod
    def tearDownClass(cls):
        for p in cls.procs:
            p.terminate()
            p.wait()

    def test_matrix(self):
        for category, name, expect in read_matrix(ASYNCSSH_MATRIX):
            with self.subTest(algorithm=name):
                if expect == "refused":
                    only = ["%s=%s" % (category, name)]
                    if category == "mac":
                        only.append("cipher=aes128-ctr")
                    port = self.start(only)
                    r = probe(port, user="asy", password="asy-pass")
                    self.procs[-1].terminate()
                    self.assertEqual(r.get("error"), ERR_SECURITY_CONTEXT, "%s: %s" % (name, r))
                    continue
                extra = ["--cipher", "aes128-ctr"] if category == "mac" else []
                r = probe(self.port, PROBE_FLAG[category], name, *extra, user="asy",
                          password="asy-pass")
                self.assertEqual(r.get("error"), "0", "%s: %s" % (name, r))
                self.assertEqual(r.get("sftp_version"), "3", name)
                self.assertEqual(r[category], name)

    def test_keyboard_interactive(self):
        r = probe(self.kbd_port, user="asy", password="asy-pass")
        self.assertEqual(r.get("error"), "0", r)
        self.assertEqual(r["auth"], "keyboard-interactive")


class DropbearTest(unittest.TestCase):
    """A third implementation: dropbear, which runs OpenSSH's sftp-server."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("dropbear"):
            raise unittest.SkipTest("dropbear-bin is not installed")
        cls.port = free_port()
        key = os.path.join(ENV.dir, "dropbear_ed25519")
        subprocess.run(["dropbearkey", "-t", "ed25519", "-f", key], capture_output=True,
                       check=True)
        rsa = os.path.join(ENV.dir, "dropbear_rsa")
        subprocess.run(["dropbearkey", "-t", "rsa", "-s", "2048", "-f", rsa],
                       capture_output=True, check=True)
        cls.proc = subprocess.Popen(["dropbear", "-F", "-E", "-r", key, "-r", rsa,
                                     "-p", "127.0.0.1:%d" % cls.port],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 5
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", cls.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.02)

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait()

    def test_connects(self):
        cases = [[], ["--hostkey", "rsa-sha2-256"], ["--cipher", "aes128-ctr", "--mac", "hmac-sha1"],
                 ["--kex", "diffie-hellman-group14-sha256"],
                 ["--compression", "zlib@openssh.com", "--exec", "cat", "--echo", "1000000"],
                 ["--key", ENV.user_keys["ed25519"]]]
        for args in cases:
            with self.subTest(args=" ".join(args)):
                r = probe(self.port, *args)
                self.assertEqual(r.get("error"), "0", r)
                if "--exec" not in args:
                    self.assertEqual(r.get("sftp_version"), "3")


def main():
    global PROBE, MATRIX, ASYNCSSH_MATRIX, ENV
    PROBE, MATRIX, ASYNCSSH_MATRIX = sys.argv[1], sys.argv[2], sys.argv[3]
    if os.geteuid() != 0 or not os.path.exists(SSHD) or not shutil.which("useradd"):
        print("skipped: sshd tests need root and openssh-server")
        return 77
    try:
        ENV = Env()
    except (OSError, subprocess.CalledProcessError, RuntimeError) as e:
        print("skipped: cannot prepare sshd:", e)
        return 77
    try:
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
        return 0 if result.wasSuccessful() else 1
    finally:
        ENV.close()


if __name__ == "__main__":
    sys.exit(main())
