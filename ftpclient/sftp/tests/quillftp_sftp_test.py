#!/usr/bin/python3
"""quillftp over sftp:// against OpenSSH's sshd and its sftp-server on
127.0.0.1: every command both ways with SHA-256 checks, resume both ways,
streams to standard output, wildcard listings, permissions and times read
back from the served folder, key logins, host-key policies and the
fingerprint command.

Usage: quillftp_sftp_test.py QUILLFTP
Exits 77 (skipped) when sshd cannot be started here.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "ssh", "tests"))
import sshd_peers_test as peers  # noqa: E402

QUILLFTP = None


def sha(data):
    return hashlib.sha256(data).hexdigest()


def file_sha(path):
    with open(path, "rb") as f:
        return sha(f.read())


class SshdCli(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port, cls.proc = peers.ENV.start("cli", {})
        cls.home = peers.ENV.home
        cls.work = os.path.join(peers.ENV.dir, "cli-local")
        os.makedirs(cls.work, exist_ok=True)
        cls.known_hosts = os.path.join(cls.work, "known_hosts")
        cls.password_file = os.path.join(cls.work, "password")
        with open(cls.password_file, "w") as f:
            f.write(peers.ENV.password + "\n")

    @classmethod
    def tearDownClass(cls):
        peers.ENV.stop(cls.proc)

    def url(self, path="", user=None):
        return "sftp://%s@127.0.0.1:%d/%s" % (user or peers.ENV.user, self.port, path)

    def quill(self, *args, password=True, known_hosts=None, env=None, check=None):
        cmd = [QUILLFTP, "--quiet", "--timeout", "20",
               "--known-hosts", known_hosts or self.known_hosts]
        if password:
            cmd += ["--password-file", self.password_file]
        e = dict(os.environ)
        e.pop("SSH_AUTH_SOCK", None)
        e.update(env or {})
        r = subprocess.run(cmd + list(args), capture_output=True, timeout=120, env=e)
        if check is not None:
            self.assertEqual(r.returncode, check, (args, r.stderr.decode(errors="replace")))
        return r

    def served(self, name):
        return os.path.join(self.home, name)

    def put_served(self, name, data):
        path = self.served(name)
        folder = os.path.dirname(path)
        if not os.path.isdir(folder):
            os.makedirs(folder)
            shutil.chown(folder, peers.ENV.user)
        with open(path, "wb") as f:
            f.write(data)
        shutil.chown(path, peers.ENV.user)
        return path

    def local(self, name, data=None):
        path = os.path.join(self.work, name)
        if data is not None:
            with open(path, "wb") as f:
                f.write(data)
        return path

    def test_put_get_sizes(self):
        # Empty, one byte, exactly one request, and several windows with a tail.
        for size in (0, 1, 32768, 3 * 1024 * 1024 + 1234):
            with self.subTest(size=size):
                data = os.urandom(size)
                up = self.local("up-%d" % size, data)
                self.quill("put", up, self.url("sized-%d" % size), check=0)
                self.assertEqual(file_sha(self.served("sized-%d" % size)), sha(data))
                r = self.quill("size", self.url("sized-%d" % size), check=0)
                self.assertEqual(r.stdout.decode().strip(), str(size))
                down = self.local("down-%d" % size)
                self.quill("get", self.url("sized-%d" % size), down, check=0)
                self.assertEqual(file_sha(down), sha(data))
                self.assertFalse(os.path.exists(down + ".part"))

    def test_get_to_standard_output(self):
        data = os.urandom(2 * 1024 * 1024 + 17)
        self.put_served("streamed", data)
        r = self.quill("get", self.url("streamed"), "-", check=0)
        self.assertEqual(sha(r.stdout), sha(data))

    def test_resume_download(self):
        data = os.urandom(3 * 1024 * 1024)
        self.put_served("resumed", data)
        target = self.local("resumed")
        if os.path.exists(target):
            os.remove(target)
        self.local("resumed.part", data[:1000000])
        self.quill("--resume", "get", self.url("resumed"), target, check=0)
        self.assertEqual(file_sha(target), sha(data))
        self.assertFalse(os.path.exists(target + ".part"))
        # Local data longer than the remote file is no part of it.
        self.local("resumed.part", data + b"more")
        r = self.quill("--resume", "get", self.url("resumed"), target, check=1)
        self.assertIn(b"larger than the remote file", r.stderr)

    def test_resume_upload(self):
        data = os.urandom(3 * 1024 * 1024 + 5)
        self.put_served("continued", data[:1234567])
        up = self.local("continued", data)
        self.quill("--resume", "put", up, self.url("continued"), check=0)
        self.assertEqual(file_sha(self.served("continued")), sha(data))

    def test_wildcard_listings(self):
        for name in ("a.txt", "b.txt", "c.log", "[x].txt"):
            self.put_served("listed/" + name, name.encode())
        cases = [("listed/*.txt", ["[x].txt", "a.txt", "b.txt"]),
                 ("listed/?.txt", ["a.txt", "b.txt"]),
                 ("listed/[ab].*", ["a.txt", "b.txt"]),
                 ("listed/[^a]*", ["[x].txt", "b.txt", "c.log"]),
                 ("listed/\\[*", ["[x].txt"]),
                 ("listed", ["[x].txt", "a.txt", "b.txt", "c.log"])]
        for path, names in cases:
            with self.subTest(path=path):
                r = self.quill("--names", "ls", self.url(path), check=0)
                self.assertEqual(sorted(r.stdout.decode().split()), names)
        r = self.quill("ls", self.url("listed"), check=0)
        lines = r.stdout.decode().splitlines()
        self.assertEqual(len(lines), 4, lines)
        self.assertTrue(all(l.startswith("-") for l in lines), lines)
        r = self.quill("--parsed", "ls", self.url("listed"), check=0)
        rows = [l.split("\t") for l in r.stdout.decode().splitlines()]
        self.assertIn(["-", "5", rows[1][2], "0644", "a.txt"],
                      [row[:3] + row[3:] for row in rows])
        r = self.quill("ls", self.url("li*ed/x"), check=1)

    def test_remote_operations(self):
        self.put_served("ops/file", b"contents")
        steps = [(("mkdir", self.url("ops/new")), lambda: os.path.isdir(self.served("ops/new"))),
                 (("mv", self.url("ops/file"), "moved"),
                  lambda: os.path.exists(self.served("ops/moved"))
                  and not os.path.exists(self.served("ops/file"))),
                 (("rm", self.url("ops/moved")), lambda: not os.path.exists(self.served("ops/moved"))),
                 (("rmdir", self.url("ops/new")), lambda: not os.path.exists(self.served("ops/new")))]
        for args, holds in steps:
            with self.subTest(command=args[0]):
                self.quill(*args, check=0)
                self.assertTrue(holds())
        # mv over an existing name replaces it (a POSIX rename).
        self.put_served("ops/one", b"1")
        self.put_served("ops/two", b"2")
        self.quill("mv", self.url("ops/one"), "two", check=0)
        with open(self.served("ops/two"), "rb") as f:
            self.assertEqual(f.read(), b"1")
        # The server's status shows as its FTP-style reply.
        failures = [(("rm", self.url("ops/missing")), b"550 File not found"),
                    (("rmdir", self.url("ops/missing")), b"550 File not found"),
                    (("size", self.url("ops/missing")), b"550 File not found"),
                    (("chmod", "600", self.url("ops/missing")), b"550 File not found"),
                    (("mkdir", self.url("ops")), b"500 General failure"),
                    (("get", self.url("ops/missing"), self.local("never")), b"quillftp: get")]
        for args, text in failures:
            with self.subTest(failing=args[0]):
                r = self.quill(*args, check=1)
                self.assertIn(b"quillftp: " + args[0].encode(), r.stderr)
                self.assertIn(text, r.stderr)
        self.assertFalse(os.path.exists(self.local("never")))

    def test_permissions_and_times(self):
        path = self.put_served("perm", b"x")
        os.utime(path, (1000000000, 1234567890))
        r = self.quill("mdtm", self.url("perm"), check=0)
        self.assertEqual(r.stdout.decode().strip(), "2009-02-13 23:31:30 UTC")
        for mode in ("640", "600", "755"):
            with self.subTest(mode=mode):
                self.quill("chmod", mode, self.url("perm"), check=0)
                self.assertEqual(os.stat(path).st_mode & 0o7777, int(mode, 8))
        r = self.quill("chmod", "9x", self.url("perm"), check=2)

    def test_mput_mget(self):
        src = self.local("many-src")
        os.makedirs(src, exist_ok=True)
        files = {}
        for i in range(4):
            files["f%d.bin" % i] = os.urandom(100000 + i)
            with open(os.path.join(src, "f%d.bin" % i), "wb") as f:
                f.write(files["f%d.bin" % i])
        with open(os.path.join(src, "skip.txt"), "w") as f:
            f.write("no")
        os.makedirs(self.served("many"), exist_ok=True)
        shutil.chown(self.served("many"), peers.ENV.user)
        self.quill("mput", os.path.join(src, "*.bin"), self.url("many"), check=0)
        self.assertEqual(sorted(os.listdir(self.served("many"))), sorted(files))
        dst = self.local("many-dst")
        os.makedirs(dst, exist_ok=True)
        self.quill("mget", self.url("many/*.bin"), dst, check=0)
        for name, data in files.items():
            self.assertEqual(file_sha(os.path.join(dst, name)), sha(data))
        # The same as background tasks, each over a session of its own.
        shutil.rmtree(dst)
        os.makedirs(dst)
        self.quill("--background", "3", "mget", self.url("many/*.bin"), dst, check=0)
        self.assertEqual(sorted(os.listdir(dst)), sorted(files))
        for name, data in files.items():
            self.assertEqual(file_sha(os.path.join(dst, name)), sha(data))

    def test_mget_refuses_names_that_leave_the_folder(self):
        self.put_served("odd/up..name", b"x")
        dst = self.local("odd-dst")
        os.makedirs(dst, exist_ok=True)
        self.quill("mget", self.url("odd/*"), dst, check=1)
        self.assertEqual(os.listdir(dst), [])

    def test_key_logins(self):
        keys = peers.ENV.user_keys
        with open(self.local("phrase"), "w") as f:
            f.write(peers.KEY_PASSPHRASE + "\n")
        cases = [(["--identity", keys["ed25519"]], 0),
                 (["--identity", keys["ecdsa256"]], 0),
                 (["--identity", keys["ed25519-locked"], "--passphrase-file", self.local("phrase")], 0),
                 (["--identity", keys["ed25519-locked"]], 1)]
        for args, rc in cases:
            with self.subTest(args=args):
                self.quill(*args, "size", self.url("perm-key"), password=False, check=rc and 1)

    def setUp(self):
        self.put_served("perm-key", b"key")

    def test_host_key_policies(self):
        fresh = self.local("fresh_known_hosts")
        if os.path.exists(fresh):
            os.remove(fresh)
        self.quill("--host-key-policy", "strict", "size", self.url("perm-key"),
                   known_hosts=fresh, check=1)
        self.quill("size", self.url("perm-key"), known_hosts=fresh, check=0)
        self.assertTrue(os.path.getsize(fresh) > 0)
        self.quill("--host-key-policy", "strict", "size", self.url("perm-key"),
                   known_hosts=fresh, check=0)

    def test_fingerprint(self):
        r = self.quill("fingerprint", "sftp://127.0.0.1:%d" % self.port, password=False, check=0)
        key_type, sha256, md5 = r.stdout.decode().split()
        known = {}
        for key in peers.ENV.keys:
            for algo in ("sha256", "md5"):
                out = subprocess.run(["ssh-keygen", "-l", "-E", algo, "-f", key + ".pub"],
                                     capture_output=True, text=True, check=True).stdout.split()
                known.setdefault(key, []).append(out[1])
        self.assertIn([sha256, md5], list(known.values()))
        self.assertTrue(key_type.startswith(("ssh-", "ecdsa-")), key_type)


def main():
    global QUILLFTP
    QUILLFTP = sys.argv[1]
    if os.geteuid() != 0 or not os.path.exists(peers.SSHD) or not shutil.which("useradd"):
        print("skipped: quillftp sftp tests need root and openssh-server")
        return 77
    try:
        peers.ENV = peers.Env()
    except (OSError, subprocess.CalledProcessError, RuntimeError) as e:
        print("skipped: cannot prepare the servers:", e)
        return 77
    try:
        argv = [sys.argv[0], "-v"] + sys.argv[2:]
        result = unittest.main(argv=argv, exit=False).result
        return 0 if result.wasSuccessful() else 1
    finally:
        peers.ENV.close()


if __name__ == "__main__":
    sys.exit(main())
