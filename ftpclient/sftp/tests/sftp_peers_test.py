#!/usr/bin/python3
"""The SFTP client behind the engine seam against real servers on 127.0.0.1:
sshd's sftp-server as subsystem and through the fallback command, asyncssh's
SFTP server and dropbear (which runs sftp-server).

Usage: sftp_peers_test.py SFTP_PROBE ENGINE_PROBE [QUILLFTP]
Exits 77 (skipped) when the servers cannot be started here.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "ssh", "tests"))
import sshd_peers_test as peers  # noqa: E402

PROBE = None
ENGINE_PROBE = None
QUILLFTP = None
ERR_DIRECTORY_NOT_FOUND = "10021"
ERR_FILE_NOT_FOUND = "10002"


def client_env(**extra):
    """Our clients record host keys in ~/.ssh/known_hosts: a home of the test's
    own keeps the keys of earlier runs (other servers on the same ports) out."""
    home = os.path.join(peers.ENV.dir, "client-home")
    os.makedirs(os.path.join(home, ".ssh"), exist_ok=True)
    return dict(os.environ, HOME=home, **extra)


def run(port, user, password, *ops):
    head, results, _ = run_traced(port, user, password, {}, *ops)
    return head, results


def run_traced(port, user, password, extra_env, *ops):
    """run(), with more in the probe's environment; also gives its stderr."""
    args = []
    for op in ops:
        if args:
            args.append(",")
        args += list(op)
    env = client_env(SFTP_PROBE_PASSWORD=password, **extra_env)
    r = subprocess.run([PROBE, str(port), user] + args, capture_output=True, text=True, env=env,
                       timeout=120)
    lines = r.stdout.splitlines()
    results = []
    for line in lines[1:]:
        verb, *fields = line.split(" ")
        d = dict(f.split("=", 1) for f in fields)
        d["verb"] = verb
        results.append(d)
    return lines[0] if lines else "connect error=?" + r.stderr, results, r.stderr


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Base:
    """The same operations against each server (subclasses set the server)."""

    user = password = remote_dir = None
    port = None
    full = True
    # Whether the server runs the subsystem on a second channel, where a
    # large upload is flushed to disk while it goes on.
    side_channel = True

    def local(self, name):
        return os.path.join(self.work, name)

    def remote(self, name):
        return self.remote_dir + "/" + name

    def setUp(self):
        self.work = os.path.join(peers.ENV.dir, "sftp-" + self.__class__.__name__)
        os.makedirs(self.work, exist_ok=True)
        data = os.urandom(3 * 1024 * 1024 + 1234)
        with open(self.local("up"), "wb") as f:
            f.write(data)

    def test_put_get_and_the_rest(self):
        up, down = self.local("up"), self.local("down")
        size = str(os.path.getsize(up))
        ops = [("put", up, self.remote("file")), ("size", self.remote("file")),
               ("get", self.remote("file"), down)]
        if self.full:
            ops += [("mkdir", self.remote("dir")), ("cd", self.remote("dir")), ("pwd",),
                    ("cd", self.remote("missing")),
                    ("mv", self.remote("file"), self.remote("dir/moved")),
                    ("size", "moved"), ("append", up, "moved"), ("size", "moved"),
                    ("rm", "moved"), ("size", "moved"), ("cd", self.remote_dir),
                    ("rmdir", self.remote("dir"))]
        else:
            ops += [("rm", self.remote("file"))]
        head, res = run(self.port, self.user, self.password, *ops)
        self.assertEqual(head, "connect error=0")
        got = {i: r for i, r in enumerate(res)}
        self.assertEqual(got[0]["error"], "0", got[0])
        self.assertEqual(got[1]["value"], size)
        self.assertEqual(got[2]["error"], "0")
        self.assertEqual(digest(up), digest(down))
        # begin (4), end (8) and progress (1024) events
        self.assertEqual(int(got[2]["events"]) & (4 | 8 | 1024), 4 | 8 | 1024)
        if not self.full:
            self.assertEqual(got[3]["error"], "0")
            return
        self.assertTrue(all(got[i]["error"] == "0" for i in (3, 4)), res)
        self.assertTrue(got[5]["value"].endswith("/dir"), got[5])
        self.assertEqual(got[6]["error"], ERR_DIRECTORY_NOT_FOUND)
        self.assertTrue(got[5]["value"].endswith("/dir"), "a failed cd keeps the directory")
        self.assertEqual(got[7]["error"], "0")
        self.assertEqual(got[8]["value"], size)
        self.assertEqual(got[9]["error"], "0")
        self.assertEqual(got[10]["value"], str(2 * int(size)))
        self.assertEqual(got[11]["error"], "0")
        self.assertEqual(got[12]["error"], ERR_FILE_NOT_FOUND)
        self.assertEqual(got[14]["error"], "0", got[14])

    def test_large_upload_flushed_early(self):
        """Past the first flush step (32 MiB) a second channel starts to flush
        the file while it is written; the upload is whole whether the server
        takes that channel or not."""
        up = self.local("large")
        with open(up, "wb") as f:
            f.write(os.urandom(40 * 1024 * 1024 + 77))
        head, res, err = run_traced(self.port, self.user, self.password, {"QUILL_SSH_TRACE": "1"},
                                    ("put", up, self.remote("large")))
        self.assertEqual(head, "connect error=0")
        self.assertEqual(res[0]["error"], "0", res)
        # The servers' folders are on this machine.
        self.assertEqual(digest(up), digest(self.remote("large")))
        opened = "side channel [subsystem_requested] -> [open]" in err
        self.assertEqual(opened, self.side_channel, [l for l in err.splitlines() if "side" in l])
        os.remove(up)
        os.remove(self.remote("large"))

    def test_resume_download(self):
        if not self.full:
            self.skipTest("smoke set only")
        up, part = self.local("up"), self.local("part")
        with open(up, "rb") as f:
            data = f.read()
        with open(part, "wb") as f:
            f.write(data[:1000000])
        head, res = run(self.port, self.user, self.password,
                        ("put", up, self.remote("r")), ("resume", self.remote("r"), part, "1000000"),
                        ("rm", self.remote("r")))
        self.assertEqual(head, "connect error=0")
        self.assertTrue(all(r["error"] == "0" for r in res), res)
        self.assertEqual(digest(part), digest(up))


class SshdSubsystem(Base, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port, cls.proc = peers.ENV.start("sftp", {})
        cls.user, cls.password = peers.ENV.user, peers.ENV.password
        cls.remote_dir = peers.ENV.home

    def test_stream_progress(self):
        # Streams paced by the caller over about 900 ms: counts at most every
        # 250 ms that only grow, and a last one with every byte at the close.
        name = self.remote("stream-events")
        steps = [("write", ("swrite", name, "6", "40000", "150"), 240000),
                 ("append", ("sappend", name, "6", "40000", "150"), 240000),
                 ("read", ("sread", name, "24000", "40"), 480000)]
        head, res = run(self.port, self.user, self.password, *[s[1] for s in steps],
                        ("rm", name))
        self.assertEqual(head, "connect error=0")
        for (label, _, size), r in zip(steps, res):
            with self.subTest(stream=label):
                self.assertEqual(r["error"], "0", r)
                self.assertEqual((r["first"], r["last"]), ("4", "8"), "begin first, end last")
                self.assertEqual(r["final"], str(size))
                self.assertEqual(r["monotonic"], "1")
                ticks, elapsed = int(r["ticks"]), int(r["elapsed"])
                self.assertGreaterEqual(ticks, 3, r)
                self.assertLessEqual(ticks, elapsed // 250 + 2, r)
                self.assertGreaterEqual(int(r["gap"]), 250, r)

    @classmethod
    def tearDownClass(cls):
        peers.ENV.stop(cls.proc)


class EngineOverSftp(unittest.TestCase):
    """The client engine's own calls, routed through the seam to SFTP."""

    def test_engine_calls(self):
        port, proc = peers.ENV.start("engine", {})
        try:
            local = os.path.join(peers.ENV.dir, "engine-up")
            with open(local, "wb") as f:
                f.write(os.urandom(1234567))
            env = client_env(SFTP_PROBE_PASSWORD=peers.ENV.password)
            r = subprocess.run([ENGINE_PROBE, str(port), peers.ENV.user, local, peers.ENV.home],
                               capture_output=True, text=True, env=env, timeout=60)
        finally:
            peers.ENV.stop(proc)
        steps = dict(l.split(" ", 1) for l in r.stdout.splitlines())
        self.assertEqual(steps.get("open"), "0", r.stdout + r.stderr)
        self.assertEqual(steps["pwd"], peers.ENV.home)
        # The engine's FTP-style results: 0 for transfers, the reply code otherwise.
        expected = {"cd": "250", "put": "0", "mkdir": "257", "rename": "250", "get": "0",
                    "delete": "250", "rmdir": "250"}
        for step, result in expected.items():
            self.assertEqual(steps[step], result, step)
        self.assertEqual(steps["size"].split()[1], "1234567")
        self.assertEqual(steps["ls"], "1 1234567", "one name matches engine-f*")
        self.assertEqual(steps["chmod"], "200")
        self.assertEqual(steps["perms"], "213 640")
        self.assertEqual(steps["touch"], "213")
        self.assertEqual(steps["time"], "213 2001-02-03 04:05:06")
        self.assertEqual(steps["stat"], "1 1234567")
        self.assertEqual(steps["putdata"], "0")
        self.assertEqual(steps["getdata"], "0 1")
        self.assertEqual(steps["delmem"], "250")
        self.assertEqual(steps["stream"], "0 0 0 0 0 0 1", "write, append, read streams")
        self.assertEqual(steps["busy"], "-1", "no memory transfer while a stream is open")
        self.assertTrue(steps["names"].endswith(" 1"), steps["names"])
        self.assertEqual(digest(local), digest(local + ".back"))


class QuillftpOverSftp(unittest.TestCase):
    """quillftp's verbs with sftp:// addresses (paths relative to the home)."""

    def test_verbs(self):
        if not QUILLFTP:
            self.skipTest("quillftp is not in this build")
        port, proc = peers.ENV.start("quillftp", {})
        base = "sftp://%s:%s@127.0.0.1:%d" % (peers.ENV.user, peers.ENV.password, port)
        local = os.path.join(peers.ENV.dir, "q-up")
        with open(local, "wb") as f:
            f.write(os.urandom(300000))
        steps = [(["put", local, base + "/q-file"], None), (["ls", base + "/"], "q-file"),
                 (["size", base + "/q-file"], "300000"),
                 (["get", base + "/q-file", local + ".back"], None),
                 (["rm", base + "/q-file"], None)]
        try:
            for args, shows in steps:
                r = subprocess.run([QUILLFTP] + args, capture_output=True, text=True, timeout=60,
                                   env=client_env())
                self.assertEqual(r.returncode, 0, "%s: %s" % (args[0], r.stderr))
                if shows:
                    self.assertIn(shows, r.stdout)
        finally:
            peers.ENV.stop(proc)
        self.assertEqual(digest(local), digest(local + ".back"))


class SshdFallbackCommand(Base, unittest.TestCase):
    full = False
    side_channel = False  # a command in place of the subsystem: nothing to copy

    @classmethod
    def setUpClass(cls):
        if not os.path.exists("/usr/lib/sftp-server"):
            raise unittest.SkipTest("no /usr/lib/sftp-server")
        cls.port, cls.proc = peers.ENV.start("nosftp", {"Subsystem": "other /bin/false"})
        cls.user, cls.password = peers.ENV.user, peers.ENV.password
        cls.remote_dir = peers.ENV.home

    @classmethod
    def tearDownClass(cls):
        peers.ENV.stop(cls.proc)


class Asyncssh(Base, unittest.TestCase):
    full = False

    @classmethod
    def setUpClass(cls):
        peers.AsyncsshTest.procs = []
        cls.port = peers.AsyncsshTest.start([])
        cls.user, cls.password = "asy", "asy-pass"
        cls.remote_dir = os.path.join(peers.ENV.dir, "asy-root")
        os.makedirs(cls.remote_dir, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        peers.AsyncsshTest.tearDownClass()


class Dropbear(Base, unittest.TestCase):
    full = False

    @classmethod
    def setUpClass(cls):
        peers.DropbearTest.setUpClass()
        cls.port = peers.DropbearTest.port
        cls.user, cls.password = peers.ENV.user, peers.ENV.password
        cls.remote_dir = peers.ENV.home

    @classmethod
    def tearDownClass(cls):
        peers.DropbearTest.tearDownClass()


def main():
    global PROBE, ENGINE_PROBE, QUILLFTP
    PROBE, ENGINE_PROBE = sys.argv[1], sys.argv[2]
    QUILLFTP = sys.argv[3] if len(sys.argv) > 3 else None
    if os.geteuid() != 0 or not os.path.exists(peers.SSHD) or not shutil.which("useradd"):
        print("skipped: SFTP peer tests need root and openssh-server")
        return 77
    try:
        peers.ENV = peers.Env()
    except (OSError, subprocess.CalledProcessError, RuntimeError) as e:
        print("skipped: cannot prepare the servers:", e)
        return 77
    try:
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
        return 0 if result.wasSuccessful() else 1
    finally:
        peers.ENV.close()


if __name__ == "__main__":
    sys.exit(main())
