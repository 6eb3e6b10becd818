#!/usr/bin/python3
"""quillftp as a user meets it, against real servers on loopback: the README's
anonymous example on quillftpd; logins that fail, the dialogue of --verbose
and error texts that carry the server's reply (vsftpd); downloads that are
interrupted and resumed, a data connection that stalls, targets that are
links or larger than the remote file, a rename to a bare name (vsftpd with a
rate limit, so a transfer can be caught halfway); listings of paths that do
not exist and a download streamed to standard output (vsftpd, pure-ftpd);
TLS 1.3 with the session reuse vsftpd and proftpd insist on; trusted
certificates from --cacert, --capath, SSL_CERT_FILE and SSL_CERT_DIR.

usage: cli_peers_test.py QUILLFTP QUILLFTPD
Exits 77 (skipped) when not run as root or when a peer is missing."""

import fcntl
import hashlib
import os
import pty
import re
import secrets
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers_test as pt  # noqa: E402  (the peers and the account come from there)

# Tests running at the same time change the system's account files one at a
# time: useradd and friends refuse to run while another holds their lock.
ACCOUNT_LOCK = ["flock", "/tmp/quill-test-accounts.lock"]

# Set by main(), here and in peers_test (whose servers this script starts).
QUILLFTP = None
QUILLFTPD = None
RATE = 2000000  # bytes per second of the rate-limited vsftpd


def run(peer, *args, env=None, timeout=60):
    cmd = [QUILLFTP, "--quiet", "--timeout", "10"]
    if peer is not None and peer.tls:
        cmd += ["--tls", peer.tls]
    cmd += list(args)
    full_env = dict(os.environ)
    full_env.pop("SSL_CERT_FILE", None)
    full_env.pop("SSL_CERT_DIR", None)
    full_env.update(env or {})
    return subprocess.run(cmd, capture_output=True, timeout=timeout, env=full_env)


def ok(r, what):
    assert r.returncode == 0, "%s -> %d\n%s" % (what, r.returncode, r.stderr.decode(errors="replace"))
    return r


def failed(r, what, status=1):
    assert r.returncode == status, "%s -> %d (wanted %d)\n%s%s" % (
        what, r.returncode, status, r.stdout.decode(errors="replace")[-500:],
        r.stderr.decode(errors="replace"))
    return r.stderr.decode(errors="replace")


def write(path, data, mode=None):
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def descendants(pid):
    """The processes below pid (a server's sessions), from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                parents.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                continue
    out, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def signal_sessions(peer, sig):
    for pid in descendants(peer.proc.pid):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def wait_for_size(path, size, proc, deadline=20.0):
    end = time.time() + deadline
    while time.time() < end and proc.poll() is None:
        if os.path.exists(path) and os.path.getsize(path) >= size:
            return True
        time.sleep(0.02)
    return False


def owned(home):
    subprocess.run(["chown", "-R", "%s:%s" % (pt.ACCOUNT, pt.ACCOUNT), home], check=True)


# ---------------------------------------------------------------- cases

def readme_example():
    """The README's own example: an anonymous listing of quillftpd's demo."""
    root = os.path.join(pt.WORK, "demo")
    os.makedirs(root, exist_ok=True)
    write(os.path.join(root, "README.txt"), b"Welcome\n")
    port = pt.free_port()
    out = open(os.path.join(pt.WORK, "quillftpd-anonymous.log"), "wb")
    proc = subprocess.Popen([QUILLFTPD, "--root", root, "--listen", "127.0.0.1", "--port",
                             str(port), "--anonymous", "--read-only"], stdout=out,
                            stderr=subprocess.STDOUT)
    try:
        assert pt.wait_banner(port), "quillftpd did not start"
        url = "ftp://127.0.0.1:%d/" % port
        r = ok(run(None, "ls", url), "ls " + url)
        assert b"README.txt" in r.stdout, r.stdout
        r = ok(run(None, "--verbose", "ls", url), "ls --verbose " + url)
        err = r.stderr.decode()
        assert "> PASS ********" in err and "anon@" not in err, err
    finally:
        proc.terminate()
        proc.wait(5)
        out.close()


def chmod_over_site(peer, home):
    """chmod MODE URL: SITE CHMOD, read back from the served folder."""
    path = os.path.join(home, "modes.txt")
    write(path, b"m", 0o644)
    owned(home)
    for mode in ("640", "600", "755"):
        ok(run(peer, "chmod", mode, peer.url("modes.txt")), "chmod " + mode)
        got = os.stat(path).st_mode & 0o7777
        assert got == int(mode, 8), "chmod %s left %o" % (mode, got)
    failed(run(peer, "chmod", "8", peer.url("modes.txt")), "chmod 8", status=2)


def quillftpd_site_chmod():
    """quillftpd in --unix mode answers SITE CHMOD."""
    root = os.path.join(pt.WORK, "unix-root")
    os.makedirs(root, exist_ok=True)
    users = os.path.join(pt.WORK, "unix-users")
    write(users, b"chm:chm-pass\n", 0o600)
    path = os.path.join(root, "f.txt")
    write(path, b"f", 0o644)
    port = pt.free_port()
    out = open(os.path.join(pt.WORK, "quillftpd-unix.log"), "wb")
    proc = subprocess.Popen([QUILLFTPD, "--root", root, "--listen", "127.0.0.1", "--port",
                             str(port), "--users", users, "--unix"], stdout=out,
                            stderr=subprocess.STDOUT)
    try:
        assert pt.wait_banner(port), "quillftpd did not start"
        url = "ftp://chm:chm-pass@127.0.0.1:%d/f.txt" % port
        ok(run(None, "chmod", "600", url), "chmod 600 on quillftpd")
        got = os.stat(path).st_mode & 0o7777
        assert got == 0o600, "SITE CHMOD left %o" % got
    finally:
        proc.terminate()
        proc.wait(5)
        out.close()


def login_failures(peer, home):
    url = "ftp://%s:wrong-%s@127.0.0.1:%d/" % (pt.ACCOUNT, secrets.token_hex(3), peer.port)
    for extra in ([], ["--verbose"]):
        err = failed(run(peer, *extra, "ls", url), "ls with a wrong password")
        assert "login to 127.0.0.1 as %s" % pt.ACCOUNT in err, err
        assert "server replied 530 " in err, err
        assert "wrong-" not in err, "the password was shown:\n" + err
        if extra:
            # The whole dialogue, from the greeting on, the password masked.
            for want in ("< 220", "> USER " + pt.ACCOUNT, "> PASS ********", "< 530"):
                assert want in err, "%r missing from:\n%s" % (want, err)


def verbose_listing(peer, home):
    r = ok(run(peer, "--verbose", "ls", peer.url()), "ls --verbose")
    err = r.stderr.decode()
    assert err.count("> LIST") == 1, err
    assert re.search(r"^< 226 ", err, re.M), err


def error_texts(peer, home):
    cases = [("rm", peer.url("no-such-file")), ("size", peer.url("no-such-file")),
             ("get", peer.url("no-such-file"), os.path.join(pt.WORK, "never.bin"))]
    for args in cases:
        err = failed(run(peer, *args), " ".join(args[:1]))
        # The server's own words are the cause; ours stand beside them.
        m = re.search(r"server replied (\d{3}) (\S.*) \((.+)\)$", err.strip())
        assert m and m.group(1).startswith("5"), err
    assert not os.path.exists(os.path.join(pt.WORK, "never.bin"))
    assert not os.path.exists(os.path.join(pt.WORK, "never.bin.part"))


def listing_paths(peer, home):
    os.makedirs(os.path.join(home, "sub"), exist_ok=True)
    write(os.path.join(home, "sub", "inside.txt"), b"x")
    owned(home)
    cases = [("sub/", True, "inside.txt"), ("sub", True, "inside.txt"),
             ("sub/inside.txt", True, "inside.txt"), ("missing/", False, None),
             ("missing", False, None), ("sub/missing.txt", False, None)]
    for path, exists, want in cases:
        for form in ([], ["--names"], ["--parsed"]):
            r = run(peer, "ls", *form, peer.url(path))
            if exists:
                ok(r, "ls %s %s" % (form, path))
                assert want.encode() in r.stdout, (path, form, r.stdout)
            else:
                err = failed(r, "ls %s %s" % (form, path))
                assert "no such directory or file" in err, err


def rename_bare_name(peer, home):
    os.makedirs(os.path.join(home, "up"), exist_ok=True)
    write(os.path.join(home, "up", "u1.dat"), b"moving")
    owned(home)
    ok(run(peer, "mv", peer.url("up/u1.dat"), "renamed.dat"), "mv to a bare name")
    assert read(os.path.join(home, "up", "renamed.dat")) == b"moving"
    assert not os.path.exists(os.path.join(home, "renamed.dat"))
    ok(run(peer, "mv", peer.url("up/renamed.dat"), "moved.dat"), "mv from a folder")
    ok(run(peer, "mv", peer.url("up/moved.dat"), "/top.dat"), "mv to a path")
    assert read(os.path.join(home, "top.dat")) == b"moving"


def background_mget(peer, home):
    os.makedirs(os.path.join(home, "many"), exist_ok=True)
    sums = {}
    for i in range(16):
        body = secrets.token_bytes(200000 + i)
        write(os.path.join(home, "many", "f%02d.bin" % i), body)
        sums["f%02d.bin" % i] = hashlib.sha256(body).hexdigest()
    write(os.path.join(home, "many", "skip.txt"), b"not matched")
    owned(home)
    dst = os.path.join(pt.WORK, "background")
    shutil.rmtree(dst, ignore_errors=True)
    os.makedirs(dst)
    r = ok(run(peer, "--background", "4", "mget", peer.url("many/*.bin"), dst), "mget --background")
    got = sorted(os.listdir(dst))
    assert got == sorted(sums), got
    for name, digest in sums.items():
        assert hashlib.sha256(read(os.path.join(dst, name))).hexdigest() == digest, name
    # Without a terminal each file gets its line when done; --quiet drops them.
    cmd = [QUILLFTP, "--timeout", "10", "--background", "3", "mget", peer.url("many/*.bin"), dst]
    lines = subprocess.run(cmd, capture_output=True, timeout=60).stderr.decode().splitlines()
    assert sorted(l.split()[0] for l in lines) == sorted(sums), lines
    assert all(l.endswith(" done") for l in lines), lines
    # A file the server refuses fails that download alone, with its reason.
    os.chmod(os.path.join(home, "many", "f03.bin"), 0o000)
    try:
        err = failed(run(peer, "--background", "4", "mget", peer.url("many/*.bin"), dst),
                     "mget --background with an unreadable file")
        assert "f03.bin" in err, err
    finally:
        os.chmod(os.path.join(home, "many", "f03.bin"), 0o644)


def on_terminal(args, timeout=60):
    """Runs quillftp with its standard error on a terminal 100 columns wide;
    returns its exit status and what it drew there."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 100, 0, 0))
    proc = subprocess.Popen([QUILLFTP, "--timeout", "10"] + list(args), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    drawn = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the last writer has gone
            break
        if not chunk:
            break
        drawn += chunk
    os.close(master)
    return proc.wait(timeout), drawn.decode(errors="replace")


def progress_on_a_terminal(peer, home):
    """The bar of a get and the lines of background downloads, as a terminal
    shows them."""
    os.makedirs(os.path.join(home, "bars"), exist_ok=True)
    for i in range(3):
        write(os.path.join(home, "bars", "b%d.bin" % i), secrets.token_bytes(1500000 + i))
    owned(home)
    local = os.path.join(pt.WORK, "bar.bin")
    status, drawn = on_terminal(["get", peer.url("bars/b0.bin"), local])
    assert status == 0, drawn
    assert re.search(r"\r\[#+\] 100% +\d+\.\d MiB/s took \d\d:\d\d", drawn), repr(drawn[-300:])
    dst = os.path.join(pt.WORK, "bars")
    shutil.rmtree(dst, ignore_errors=True)
    os.makedirs(dst)
    status, drawn = on_terminal(["--background", "2", "mget", peer.url("bars/*.bin"), dst])
    assert status == 0, drawn
    # Each task has its line, redrawn in place; the last drawing shows all done.
    last = drawn.rsplit("\x1b[3F", 1)[-1]
    for i in range(3):
        size = 1500000 + i
        assert re.search(r"b%d\.bin +100%% +%d bytes done" % (i, size), last), repr(last)
        assert os.path.getsize(os.path.join(dst, "b%d.bin" % i)) == size


def interrupted_and_resumed(peer, home):
    body = secrets.token_bytes(RATE * 2)
    write(os.path.join(home, "big.bin"), body)
    owned(home)
    local = os.path.join(pt.WORK, "resumed.bin")
    write(local, b"the old version", mode=0o640)
    proc = subprocess.Popen([QUILLFTP, "--quiet", "get", peer.url("big.bin"), local],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert wait_for_size(local + ".part", RATE // 4, proc), "the download never started"
        signal_sessions(peer, signal.SIGKILL)  # the server drops the session
        _, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 1, err
    kept = read(local + ".part")
    assert 0 < len(kept) < len(body) and body.startswith(kept), len(kept)
    assert read(local) == b"the old version"
    r = ok(run(peer, "--resume", "--verbose", "get", peer.url("big.bin"), local), "--resume")
    assert ("> REST %d" % len(kept)) in r.stderr.decode(), r.stderr.decode()[-2000:]
    assert read(local) == body
    assert not os.path.exists(local + ".part")
    assert os.stat(local).st_mode & 0o7777 == 0o640, oct(os.stat(local).st_mode)
    # Without a .part the file itself is continued.
    write(local, body[:12345])
    ok(run(peer, "--resume", "get", peer.url("big.bin"), local), "--resume from the file")
    assert read(local) == body


def stalled_data_connection(peer, home):
    write(os.path.join(home, "stall.bin"), secrets.token_bytes(RATE * 3))
    owned(home)
    local = os.path.join(pt.WORK, "stall.bin")
    proc = subprocess.Popen([QUILLFTP, "--quiet", "--timeout", "2", "get", peer.url("stall.bin"),
                             local], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert wait_for_size(local + ".part", RATE // 4, proc), "the download never started"
        signal_sessions(peer, signal.SIGSTOP)
        stopped = time.time()
        _, err = proc.communicate(timeout=30)
        took = time.time() - stopped
    finally:
        signal_sessions(peer, signal.SIGCONT)
        signal_sessions(peer, signal.SIGKILL)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 1, err
    assert took < 3.6, "a 2 s time-out took %.1f s" % took
    assert b"time" in err.lower(), err


def local_targets(peer, home):
    body = secrets.token_bytes(70000)
    write(os.path.join(home, "t.bin"), body)
    owned(home)
    for kind in ("regular", "symlink", "hardlink"):
        folder = os.path.join(pt.WORK, "targets-" + kind)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        real = os.path.join(folder, "real.bin")
        write(real, b"old", mode=0o600)
        target = real
        if kind == "symlink":
            target = os.path.join(folder, "link.bin")
            os.symlink(real, target)
        elif kind == "hardlink":
            target = os.path.join(folder, "second-name.bin")
            os.link(real, target)
        ok(run(peer, "get", peer.url("t.bin"), target), "get into a " + kind)
        assert read(real) == body and read(target) == body, kind
        assert os.path.islink(target) == (kind == "symlink"), kind
        assert os.stat(real).st_nlink == (2 if kind == "hardlink" else 1), kind
        assert os.stat(real).st_mode & 0o7777 == 0o600, (kind, oct(os.stat(real).st_mode))
        assert sorted(os.listdir(folder)) == sorted({"real.bin", os.path.basename(target)}), \
            os.listdir(folder)


def larger_local_file(peer, home):
    write(os.path.join(home, "small.bin"), b"s" * 1000)
    owned(home)
    local = os.path.join(pt.WORK, "larger.bin")
    for part in (False, True):
        name = local + (".part" if part else "")
        write(name, b"L" * 5000)
        err = failed(run(peer, "--resume", "get", peer.url("small.bin"), local), "larger local")
        assert "larger than the remote file" in err, err
        assert read(name) == b"L" * 5000
        assert os.path.exists(local + ".part") == part
        os.remove(name)


def streamed_to_stdout(peer, home):
    size = 96 * 1024 * 1024
    with open(os.path.join(home, "huge.bin"), "wb") as f:
        chunk = secrets.token_bytes(1024 * 1024)
        for _ in range(size // len(chunk)):
            f.write(chunk)
    owned(home)
    expected = hashlib.sha256()
    with open(os.path.join(home, "huge.bin"), "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            expected.update(block)
    proc = subprocess.Popen([QUILLFTP, "--quiet", "get", peer.url("huge.bin"), "-"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    got = hashlib.sha256()
    n = 0
    for block in iter(lambda: proc.stdout.read(1 << 20), b""):
        got.update(block)
        n += len(block)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    assert proc.returncode == 0, err
    assert n == size and got.digest() == expected.digest(), n
    peak_mib = usage.ru_maxrss / 1024
    assert peak_mib < 64, "peak memory %.0f MiB for a %d MiB download" % (peak_mib, size >> 20)


def tls13_reuse(peer, home):
    for i in range(3):
        write(os.path.join(home, "t%d.txt" % i), secrets.token_bytes(30000 + i))
    owned(home)
    back = os.path.join(pt.WORK, peer.name + "-tls13")
    os.makedirs(back, exist_ok=True)
    r = ok(run(peer, "--trust", "--verbose", "mget", peer.url("t*.txt"), back), "mget, default TLS")
    assert "* TLSv1.3" in r.stderr.decode(), r.stderr.decode()[:400]
    ok(run(peer, "--trust", "mkdir", peer.url("again")), "mkdir")
    ok(run(peer, "--trust", "--tls-version", "1.3", "mput", os.path.join(back, "t*.txt"),
           peer.url("again/")), "mput over TLS 1.3")
    shutil.rmtree(back)
    os.makedirs(back)
    ok(run(peer, "--trust", "--tls-version", "1.3", "mget", peer.url("again/t*.txt"), back),
       "mget over TLS 1.3")
    assert sorted(os.listdir(back)) == ["t0.txt", "t1.txt", "t2.txt"], os.listdir(back)
    for n in os.listdir(back):
        assert read(os.path.join(back, n)) == read(os.path.join(home, n)), n


def make_ca(folder):
    os.makedirs(folder, exist_ok=True)
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "ext.cnf")
    write(ext, b"subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    steps = [
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Quill test CA",
         "-days", "2", "-keyout", ca_key, "-out", ca],
        ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
         key, "-out", csr],
        ["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
         "-days", "2", "-extfile", ext, "-out", cert],
    ]
    for step in steps:
        subprocess.run(step, check=True, capture_output=True)
    hashed = os.path.join(folder, "hashed")
    os.makedirs(hashed, exist_ok=True)
    shutil.copy(ca, os.path.join(hashed, "ca.pem"))
    subprocess.run(["openssl", "rehash", hashed], check=True, capture_output=True)
    return ca, hashed, cert, key


def trusted_certificates(peer, ca, hashed):
    url = peer.url()
    cases = [
        ("nothing trusted", [], {}, 1),
        ("--cacert", ["--cacert", ca], {}, 0),
        ("--capath", ["--capath", hashed], {}, 0),
        ("SSL_CERT_FILE", [], {"SSL_CERT_FILE": ca}, 0),
        ("SSL_CERT_DIR", [], {"SSL_CERT_DIR": hashed}, 0),
        ("--cacert of no file", ["--cacert", ca + ".missing"], {}, 2),
        ("--capath of a file", ["--capath", ca], {}, 2),
    ]
    for label, args, env, status in cases:
        r = run(peer, *args, "ls", "--names", url, env=env)
        assert r.returncode == status, "%s -> %d\n%s" % (label, r.returncode,
                                                        r.stderr.decode(errors="replace"))


# ---------------------------------------------------------------- plan

def main():
    global QUILLFTP, QUILLFTPD
    QUILLFTP = pt.QUILLFTP = os.path.abspath(sys.argv[1])
    QUILLFTPD = pt.QUILLFTPD = os.path.abspath(sys.argv[2])
    if os.geteuid() != 0:
        print("skipped: real servers need root (system account, chroot)")
        return pt.SKIP
    for exe in ("vsftpd", "proftpd", "pure-ftpd"):
        if not os.path.exists(os.path.join(pt.PEERS, "usr/sbin", exe)):
            print("skipped: %s is not unpacked under %s" % (exe, pt.PEERS))
            return pt.SKIP
    pt.WORK = tempfile.mkdtemp(prefix="quillftp-cli-")
    os.chmod(pt.WORK, 0o755)
    pt.CERT = os.path.join(pt.WORK, "cert.pem")
    pt.KEY = os.path.join(pt.WORK, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                    "/CN=localhost", "-days", "2", "-keyout", pt.KEY, "-out", pt.CERT],
                   check=True, capture_output=True)
    ca, hashed, ca_cert, ca_key = make_ca(os.path.join(pt.WORK, "ca"))
    home, password = pt.make_account()

    def with_ca_cert(start):
        def started():
            pt.CERT, pt.KEY = ca_cert, ca_key
            return start()
        return started

    plan = [
        (None, [("README example: anonymous listing of quillftpd", readme_example),
                ("SITE CHMOD on quillftpd --unix", quillftpd_site_chmod)]),
        (lambda: pt.vsftpd(home, password), [
            ("failed login", login_failures), ("one LIST in the dialogue", verbose_listing),
            ("server reply as the cause", error_texts), ("listing paths", listing_paths),
            ("rename to a bare name", rename_bare_name), ("download targets", local_targets),
            ("local data larger than remote", larger_local_file),
            ("mget with background downloads", background_mget),
            ("progress on a terminal", progress_on_a_terminal),
            ("chmod through SITE CHMOD", chmod_over_site)]),
        (lambda: pt.vsftpd(home, password, extra=["local_max_rate=%d" % RATE], tag="-slow"), [
            ("interrupted download resumed", interrupted_and_resumed),
            ("stalled data connection", stalled_data_connection)]),
        (lambda: pt.pureftpd(home, password), [
            ("listing paths", listing_paths), ("streamed to standard output", streamed_to_stdout)]),
        (lambda: pt.vsftpd(home, password, "explicit"), [("TLS 1.3 with reuse", tls13_reuse)]),
        (lambda: pt.proftpd(home, password, "explicit"), [("TLS 1.3 with reuse", tls13_reuse)]),
        (with_ca_cert(lambda: pt.vsftpd(home, password, "explicit", tag="-ca")),
         [("trusted certificates", lambda p, h: trusted_certificates(p, ca, hashed))]),
    ]
    try:
        for start, cases in plan:
            pt.fresh_home(home)
            pt.ensure_account(home, password)
            if start is None:
                for label, fn in cases:
                    pt.check(label, fn)
                continue
            try:
                peer = start()
            except Exception as e:  # noqa: BLE001
                pt.failures.append(str(e))
                pt.log("FAIL " + str(e))
                continue
            try:
                for label, fn in cases:
                    pt.check("%s: %s" % (peer.name, label), lambda fn=fn: fn(peer, home))
            finally:
                peer.stop()
    finally:
        subprocess.run(ACCOUNT_LOCK + ["userdel", pt.ACCOUNT], capture_output=True)
        if not pt.failures and not os.environ.get("QUILLFTP_KEEP"):
            shutil.rmtree(pt.WORK, ignore_errors=True)
        else:
            pt.log("work folder kept: " + pt.WORK)
    pt.log("%d checks, %d failed" % (pt.checks, len(pt.failures)))
    return 1 if pt.failures else 0


if __name__ == "__main__":
    sys.exit(main())
