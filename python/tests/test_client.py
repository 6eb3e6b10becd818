"""quill.FtpClient from Python: members with behaviour against quillftpd and
vsftpd, events, errors, background downloads and the README example."""
import hashlib
import os
import secrets
import socket
import subprocess
import sys
import time

import pytest

import quill

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = "/opt/quill-peers"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_banner(port, deadline=10.0):
    end = time.time() + deadline
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                s.settimeout(3)
                if s.recv(4).startswith(b"220"):
                    return True
        except OSError:
            time.sleep(0.05)
    return False


def child_env():
    """The environment of a server process: no sanitizer runtime preloaded."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


class Server:
    def __init__(self, args, port, user, password, root, writable):
        self.port = port
        self.user = user
        self.password = password
        self.root = root
        self.writable = writable
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=child_env())
        if not wait_banner(port):
            self.stop()
            pytest.skip("server did not start: %s" % args[0])

    def url(self, path=""):
        return "ftp://%s:%s@127.0.0.1:%d/%s" % (self.user, self.password, self.port, path)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def fill(root):
    os.makedirs(os.path.join(root, "pub", "sub"), exist_ok=True)
    with open(os.path.join(root, "pub", "a.txt"), "wb") as f:
        f.write(b"hello\n")
    with open(os.path.join(root, "pub", "big.bin"), "wb") as f:
        f.write(secrets.token_bytes(600000))


def quillftpd(tmp):
    exe = os.environ.get("QUILLFTPD")
    if not exe:
        pytest.skip("QUILLFTPD not given")
    root = os.path.join(tmp, "root")
    fill(root)
    password = "Qc" + secrets.token_hex(6)
    users = os.path.join(tmp, "users")
    with open(users, "w") as f:
        f.write("tester:%s:0xFFFF\n" % password)
    os.chmod(users, 0o600)
    port = free_port()
    args = [exe, "--root", root, "--listen", "127.0.0.1", "--port", str(port), "--users", users,
            "--unix", "--command-pause", "0", "--fast-failures"]
    return Server(args, port, "tester", password, root, True)


def vsftpd(tmp):
    exe = PEERS + "/usr/sbin/vsftpd"
    if not os.path.exists(exe) or os.geteuid() != 0:
        pytest.skip("vsftpd needs root and /opt/quill-peers")
    # Anonymous and read-only, so no account of our own is needed: the guest
    # runs as Debian's "backup" user, whose home (/var/backups) always exists
    # (vsftpd enters the guest user's home before anon_root). The root must
    # not be writable by the guest.
    root = os.path.join(tmp, "anon")
    fill(root)
    for d, _, files in os.walk(root):
        os.chmod(d, 0o755)
        for n in files:
            os.chmod(os.path.join(d, n), 0o644)
    empty = os.path.join(tmp, "empty")
    os.makedirs(empty, exist_ok=True)
    port = free_port()
    conf = os.path.join(tmp, "vsftpd.conf")
    lines = [
        "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % port,
        "background=NO", "anonymous_enable=YES", "local_enable=NO", "write_enable=NO",
        "anon_root=" + root, "no_anon_password=YES", "ftp_username=backup",
        "seccomp_sandbox=NO", "secure_chroot_dir=" + empty, "xferlog_enable=NO",
        "syslog_enable=NO", "dirmessage_enable=NO", "connect_from_port_20=NO",
        "pasv_enable=YES", "port_enable=YES", "tcp_wrappers=NO",
    ]
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(conf, 0o600)
    os.chmod(tmp, 0o755)
    return Server([exe, conf], port, "anonymous", "guest@", root, False)


@pytest.fixture(params=["quillftpd", "vsftpd"])
def server(request, tmp_path):
    s = quillftpd(str(tmp_path)) if request.param == "quillftpd" else vsftpd(str(tmp_path))
    yield s
    s.stop()


class Recorder:
    def __init__(self):
        self.log = []
        self.percents = []

    def OnCommand(self, code, text):
        self.log.append("command %d" % code)

    def OnError(self, code, text):
        self.log.append("error %d" % code)

    def OnFileList(self, name, size, date, owner, group, perms, is_dir):
        self.log.append("entry %s%s" % (name, "/" if is_dir else ""))

    def OnLastFile(self):
        self.log.append("last")

    def OnGetFile(self, local, remote):
        self.log.append("get %s" % remote)

    def OnProgress(self, name, size, copied, percent):
        if not self.log or self.log[-1] != "progress":
            self.log.append("progress")
        self.percents.append(percent)

    def OnConnect(self):
        self.log.append("connect")

    def OnRead(self):
        self.log.append("read")

    def OnWrite(self):
        self.log.append("write")

    def pump_until(self, ends, deadline=30.0):
        """Pumps until the last event starts with `ends`."""
        end = time.time() + deadline
        while not (self.log and self.log[-1].startswith(ends)):
            assert time.time() < end, self.log
            quill.pump(0.02)

    def OnTaskBegin(self, task):
        self.log.append("begin %d" % task)

    def OnTaskEnd(self, task, elapsed, error):
        self.log.append("end %d %d" % (task, error))

    def only(self, *prefixes):
        return [l for l in self.log if l.startswith(prefixes)]


def connected(server, handler=None):
    c = quill.FtpClient(handler)
    assert c.Connect("127.0.0.1", server.port, server.user, server.password, Timeout=10) == 0
    return c


def test_members_with_behaviour(server, tmp_path):
    """Each member, a value, and what the control does with it on a live session."""
    c = connected(server)
    cases = [
        ("RemotePort while connected", lambda: setattr(c, "RemotePort", 2121), 383),
        ("SecureProtocol while connected", lambda: setattr(c, "SecureProtocol", 8), 10056),
        ("FileType 4", lambda: setattr(c, "FileType", 4), 380),
        ("BufferSize -1", lambda: setattr(c, "BufferSize", -1), 380),
        ("ActivePort index 2", lambda: c.SetActivePort(2, 5000), 381),
        ("FileType ASCII", lambda: setattr(c, "FileType", quill.ftpFileTypeAscii), None),
        ("BufferSize applied", lambda: setattr(c, "BufferSize", 65536), None),
        ("Passive off", lambda: setattr(c, "Passive", False), None),
    ]
    for what, change, error in cases:
        if error is None:
            change()
        else:
            with pytest.raises(quill.ControlError) as e:
                change()
            assert e.value.code == error, what
    assert c.BufferSize == 65536
    assert c.Options & quill.ftpOptionPassive == 0
    # Active mode and ASCII type still move the file.
    local = str(tmp_path / "a.txt")
    assert c.GetFile(local, "pub/a.txt") == 0
    assert open(local, "rb").read() == b"hello\n"
    assert c.GetFileSize("pub/big.bin") == (600000, 0)
    assert c.GetFileLength("pub/big.bin") == (600000, 0)
    size, copied = c.GetTransferStatus()[:2]
    assert size == copied > 0
    assert c.IsConnected and c.Handle >= 0
    c.Disconnect()
    assert not c.IsConnected and c.Handle == -1


def test_events_of_a_session(server, tmp_path):
    r = Recorder()
    c = connected(server, r)
    assert r.only("command")[:1] == ["command 220"]
    assert "command 230" in r.log
    assert c.ChangeDirectory("pub") == 0
    r.log.clear()
    assert c.FileList() == 0
    assert r.only("entry", "last") == ["entry a.txt", "entry big.bin", "entry sub/", "last"]
    r.log.clear()
    assert c.GetFile(str(tmp_path / "big.bin"), "big.bin") == 0
    transfer = r.only("get", "progress", "command 226")
    assert transfer[:2] == ["get big.bin", "progress"], r.log
    assert r.percents[-1] == 100
    r.log.clear()
    e = c.DeleteFile("missing.txt")
    assert e in (10013, 10002)
    assert r.only("command", "error")[-2:] == ["command 550", "error %d" % e]
    assert c.LastError == e and c.ResultCode == 550


def test_non_blocking_calls_return_at_once_and_end_with_their_event(server, tmp_path):
    r = Recorder()
    c = quill.FtpClient(r)
    c.Blocking = False
    assert c.Connect("127.0.0.1", server.port, server.user, server.password, Timeout=10) == 0
    assert r.log == [] and c.IsBlocked
    assert c.ChangeDirectory("pub") == 10036  # the connect owns the session
    r.log.clear()
    r.pump_until("connect")
    assert "command 230" in r.log and not c.IsBlocked
    local = str(tmp_path / "big.bin")
    cases = [
        ("get", lambda: c.GetFile(local, "pub/big.bin"), "command 226",
         ("get", "progress", "command 226"), ["get pub/big.bin", "progress", "command 226"]),
        ("listing", lambda: c.FileList("pub"), "last", ("entry", "last"),
         ["entry a.txt", "entry big.bin", "entry sub/", "last"]),
        ("failing delete", lambda: c.DeleteFile("missing.txt"), "error", ("command", "error"),
         None),
    ]
    for what, start, ends, kinds, want in cases:
        r.log.clear()
        assert start() == 0, what
        assert r.log == [], what
        assert c.GetFileSize("pub/a.txt") == (0, 10036), what
        r.log.clear()
        r.pump_until(ends)
        got = r.only(*kinds)
        if want is None:
            assert got[0] == "command 550" and got[-1] in ("error 10013", "error 10002"), got
        else:
            assert got == want, what
    assert r.percents[-1] == 100
    assert os.path.getsize(local) == 600000
    # A stream: OnRead until the end of the data reads 0 bytes.
    r.log.clear()
    assert c.OpenFile("pub/big.bin") == 0
    data = b""
    while True:
        r.pump_until("read")
        r.log.clear()
        block, n = c.Read(65536)
        if n == 0:
            break
        data += block
    assert c.CloseFile() == 0
    assert data == open(os.path.join(server.root, "pub", "big.bin"), "rb").read()


def test_throw_error_raises_the_code(server):
    c = connected(server)
    c.ThrowError = True
    with pytest.raises(quill.ControlError) as e:
        c.ChangeDirectory("no-such-folder")
    assert e.value.code == c.LastError != 0
    assert e.value.text == c.LastErrorString


def test_background_downloads(server, tmp_path):
    r = Recorder()
    c = connected(server, r)
    assert c.ChangeDirectory("pub") == 0
    want = hashlib.sha256(open(os.path.join(server.root, "pub", "big.bin"), "rb").read()).hexdigest()
    ids = []
    for i in range(16):
        assert c.AsyncGetFile(str(tmp_path / ("b%d" % i)), "big.bin") == 0
        ids.append(c.TaskId)
    deadline = time.time() + 60
    while c.TaskCount and time.time() < deadline:
        quill.pump(0.05)
    assert c.TaskCount == 0
    for i, task in enumerate(ids):
        assert r.log.index("begin %d" % task) < r.log.index("end %d 0" % task)
        got = hashlib.sha256(open(str(tmp_path / ("b%d" % i)), "rb").read()).hexdigest()
        assert got == want, i
        assert c.TaskDone(task)


def test_readme_example_runs_as_written(server, tmp_path):
    example = os.path.join(HERE, "..", "examples", "get_file.py")
    readme = open(os.path.join(HERE, "..", "..", "README.md")).read()
    assert open(example).read() in readme
    local = str(tmp_path / "copy.bin")
    r = subprocess.run([sys.executable, example, server.url("pub/big.bin"), local],
                       capture_output=True, text=True, timeout=60, env=dict(os.environ))
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip().splitlines()[-1].endswith("100%")
    assert os.path.getsize(local) == 600000
    bad = subprocess.run([sys.executable, example, server.url("pub/missing.bin"), local],
                         capture_output=True, text=True, timeout=60, env=dict(os.environ))
    assert bad.returncode != 0 and "ControlError" in bad.stderr


def sshd_env():
    if os.geteuid() != 0 or not os.path.exists("/usr/sbin/sshd"):
        pytest.skip("sshd needs root")
    sys.path.insert(0, os.path.join(HERE, "..", "..", "ftpclient", "ssh", "tests"))
    import sshd_peers_test as peers
    return peers.Env()


def test_members_over_sftp(tmp_path):
    env = sshd_env()
    try:
        port, _ = env.start("control", {})
        with open(os.path.join(env.home, "hello.txt"), "wb") as f:
            f.write(b"hello over sftp\n")
        c = quill.FtpClient()
        c.KnownHostsFile = str(tmp_path / "known_hosts")
        c.URL = "sftp://%s:%s@127.0.0.1:%d/" % (env.user, env.password, port)
        assert c.Secure and c.Options & 0x5000 == 0x5000
        assert c.Connect(Timeout=10) == 0
        local = str(tmp_path / "hello.txt")
        cases = [
            ("GetFile", lambda: c.GetFile(local, "hello.txt"), 0),
            ("GetFileSize", lambda: c.GetFileSize("hello.txt"), (16, 0)),
            ("PutFile", lambda: c.PutFile(local, "copy.txt"), 0),
            ("RenameFile", lambda: c.RenameFile("copy.txt", "moved.txt"), 0),
            ("DeleteFile", lambda: c.DeleteFile("moved.txt"), 0),
            ("DeleteFile missing", lambda: c.DeleteFile("moved.txt"), 10002),
            ("Command (FTP only)", lambda: c.Command("NOOP"), 12201),
        ]
        for what, call, want in cases:
            assert call() == want, what
        assert open(local, "rb").read() == b"hello over sftp\n"
        assert c.URL.startswith("sftp://")
        with pytest.raises(quill.ControlError) as e:
            c.RemotePort = 2222
        assert e.value.code == 383
        c.Disconnect()
    finally:
        env.close()


def test_key_logins_over_sftp(tmp_path):
    """PrivateKey (and its pass phrase) against an sshd that refuses passwords."""
    env = sshd_env()
    try:
        port, _ = env.start("control-keys", {"PasswordAuthentication": "no"})
        with open(os.path.join(env.home, "hello.txt"), "wb") as f:
            f.write(b"hello over sftp\n")
        known = str(tmp_path / "known_hosts")
        cases = [
            ("no key", "", "", 12226),
            ("key file", env.user_keys["ed25519"], "", 0),
            ("locked key", env.user_keys["rsa-pem-locked"], peers_passphrase(), 0),
            ("locked key, wrong pass phrase", env.user_keys["rsa-pem-locked"], "not it", 12103),
        ]
        for what, key, phrase, want in cases:
            c = quill.FtpClient()
            c.KnownHostsFile = known
            c.PrivateKey = key
            c.PrivateKeyPassword = phrase
            got = c.Connect("127.0.0.1", port, env.user, "", Timeout=10,
                            Options=quill.ftpOptionSecureShell)
            assert got == want, what
            assert c.IsConnected == (want == 0), what
            if want == 0:
                assert c.GetFileSize("hello.txt") == (16, 0), what
                assert len(c.Fingerprint) == 47 and c.LocalPort > 0, what
                c.Disconnect()
        # Strict now knows the host from the file the first login filled.
        c = quill.FtpClient()
        c.KnownHostsFile = known
        c.HostKeyPolicy = quill.ftpHostKeyStrict
        c.PrivateKey = env.user_keys["ed25519"]
        assert c.Connect("127.0.0.1", port, env.user, "", Timeout=10,
                         Options=quill.ftpOptionSecureShell) == 0
        c.Disconnect()
        c.KnownHostsFile = str(tmp_path / "empty_known_hosts")
        assert c.Connect("127.0.0.1", port, env.user, "", Timeout=10,
                         Options=quill.ftpOptionSecureShell) == 12104
    finally:
        env.close()


def peers_passphrase():
    import sshd_peers_test as peers
    return peers.KEY_PASSPHRASE
