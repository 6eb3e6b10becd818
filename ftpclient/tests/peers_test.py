#!/usr/bin/python3
"""quillftp against real FTP servers on loopback: vsftpd, proftpd and pure-ftpd
(unpacked under /opt/quill-peers) and our own quillftpd. Each server runs with
its own configuration on a free port; plain, explicit TLS (with the session
reuse the servers require on data connections) and implicit TLS where the
server has it. Every transfer is checked by SHA-256.

usage: peers_test.py QUILLFTP QUILLFTPD
Exits 77 (skipped) when not run as root or when a peer is missing."""

import hashlib
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time

# Tests running at the same time change the system's account files one at a
# time: useradd and friends refuse to run while another holds their lock.
ACCOUNT_LOCK = ["flock", "/tmp/quill-test-accounts.lock"]

PEERS = "/opt/quill-peers"
# One account per run, so two runs on one machine never share it.
ACCOUNT = "qcp" + secrets.token_hex(4)
SKIP = 77

# Set by main(); other scripts import this one to start the same servers.
QUILLFTP = None
QUILLFTPD = None
failures = []
checks = 0


def log(msg):
    print(msg, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_banner(port, deadline=10.0, implicit=False):
    end = time.time() + deadline
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                if implicit:
                    return True
                s.settimeout(3)
                if s.recv(4).startswith(b"220"):
                    return True
        except OSError:
            time.sleep(0.05)
    return False


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Peer:
    """A server process and the URL prefix that reaches it."""

    def __init__(self, name, args, port, scheme, user, password, tls=None, cwd=None, env=None,
                 implicit=False, root=None):
        self.name = name
        self.port = port
        self.user = user
        self.password = password
        self.tls = tls
        self.scheme = scheme
        self.root = root
        self.out = open(os.path.join(WORK, name + ".log"), "wb")
        self.proc = subprocess.Popen(args, stdout=self.out, stderr=subprocess.STDOUT, cwd=cwd,
                                     env=env)
        if not wait_banner(port, implicit=implicit):
            self.stop()
            raise RuntimeError(name + " did not start; see " + self.out.name)

    def url(self, path=""):
        return "%s://%s:%s@127.0.0.1:%d/%s" % (self.scheme, self.user, self.password, self.port, path)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()


def quillftp(peer, *args, expect_ok=True, extra=()):
    cmd = [QUILLFTP, "--quiet", "--timeout", "15"]
    if peer.tls:
        cmd += ["--tls", peer.tls, "--trust"]
    cmd += list(extra) + list(args)
    r = subprocess.run(cmd, capture_output=True, timeout=60)
    if r.returncode != 0 and b"authenticate" in r.stderr and peer.user == ACCOUNT:
        # Other jobs on a shared machine rewrite /etc/shadow too and can lose
        # our entry: restore the account once and try again.
        ensure_account(HOME, peer.password)
        r = subprocess.run(cmd, capture_output=True, timeout=60)
    if (r.returncode == 0) != expect_ok:
        raise AssertionError("%s -> %d\n%s%s" % (" ".join(args), r.returncode,
                                                r.stdout.decode(errors="replace")[-2000:],
                                                r.stderr.decode(errors="replace")[-2000:]))
    return r.stdout


def check(label, fn):
    global checks
    checks += 1
    try:
        fn()
        log("ok   " + label)
    except Exception as e:  # noqa: BLE001 - every failure is reported
        failures.append(label)
        log("FAIL " + label + ": " + str(e))


def battery(peer, full=True):
    tag = peer.name
    local = os.path.join(WORK, tag + "-files")
    os.makedirs(local, exist_ok=True)
    big = os.path.join(local, "big.bin")
    with open(big, "wb") as f:
        f.write(secrets.token_bytes(3 * 1024 * 1024 + 77))
    modes = [("passive", []), ("active", ["--active"])]

    for mode, extra in modes:
        def updown(extra=extra, mode=mode):
            name = "up-%s.bin" % mode
            quillftp(peer, "put", big, peer.url(name), extra=extra)
            back = os.path.join(local, "back-%s.bin" % mode)
            quillftp(peer, "get", peer.url(name), back, extra=extra)
            assert sha(back) == sha(big), "SHA-256 differs"
        check("%s: put and get, %s" % (tag, mode), updown)
        if not full:
            break

    def listing():
        out = quillftp(peer, "ls", "--parsed", peer.url()).decode()
        line = [l for l in out.splitlines() if l.endswith("\tup-passive.bin")]
        assert line, "up-passive.bin missing from:\n" + out
        assert line[0].split("\t")[1] == str(os.path.getsize(big)), line[0]
        names = quillftp(peer, "ls", "--names", peer.url()).decode().split()
        assert any(n.endswith("up-passive.bin") for n in names), names
    check("%s: listing parsed and by name" % tag, listing)

    def memory():
        data = quillftp(peer, "get", peer.url("up-passive.bin"), "-")
        assert hashlib.sha256(data).hexdigest() == sha(big)
    check("%s: download to memory" % tag, memory)

    if not full:
        return

    def resume_get():
        part = os.path.join(local, "part.bin")
        with open(big, "rb") as f, open(part, "wb") as g:
            g.write(f.read(1000003))
        quillftp(peer, "--resume", "get", peer.url("up-passive.bin"), part)
        assert sha(part) == sha(big)
    check("%s: resumed download" % tag, resume_get)

    def resume_put():
        half = os.path.join(local, "half.bin")
        with open(big, "rb") as f, open(half, "wb") as g:
            g.write(f.read(1500001))
        quillftp(peer, "put", half, peer.url("resumed.bin"))
        quillftp(peer, "--resume", "put", big, peer.url("resumed.bin"))
        back = os.path.join(local, "resumed-back.bin")
        quillftp(peer, "get", peer.url("resumed.bin"), back)
        assert sha(back) == sha(big)
    check("%s: resumed upload" % tag, resume_put)

    def verified():
        quillftp(peer, "--verify", "put", big, peer.url("verified.bin"))
        quillftp(peer, "--verify", "get", peer.url("verified.bin"), os.path.join(local, "v.bin"))
    check("%s: verified transfers" % tag, verified)

    def multiple():
        src = os.path.join(local, "many")
        dst = os.path.join(local, "many-back")
        os.makedirs(src, exist_ok=True)
        os.makedirs(dst, exist_ok=True)
        for i in range(3):
            with open(os.path.join(src, "m%d.txt" % i), "wb") as f:
                f.write(secrets.token_bytes(5000 + i))
        with open(os.path.join(src, "skip.dat"), "wb") as f:
            f.write(b"not matched")
        quillftp(peer, "mkdir", peer.url("many"))
        quillftp(peer, "mput", os.path.join(src, "*.txt"), peer.url("many/"))
        quillftp(peer, "mget", peer.url("many/*.txt"), dst)
        got = sorted(os.listdir(dst))
        assert got == ["m0.txt", "m1.txt", "m2.txt"], got
        for n in got:
            assert sha(os.path.join(dst, n)) == sha(os.path.join(src, n)), n
    check("%s: several files by mask" % tag, multiple)

    def operations():
        size = quillftp(peer, "size", peer.url("verified.bin")).decode().strip()
        assert size == str(os.path.getsize(big)), size
        stamp = quillftp(peer, "mdtm", peer.url("verified.bin")).decode().strip()
        assert stamp.endswith("UTC") and stamp[:2] == "20", stamp
        quillftp(peer, "mkdir", peer.url("dir1"))
        quillftp(peer, "mv", peer.url("verified.bin"), "dir1/moved.bin")
        names = quillftp(peer, "ls", "--parsed", peer.url("dir1/")).decode()
        assert "moved.bin" in names, names
        quillftp(peer, "rm", peer.url("dir1/moved.bin"))
        quillftp(peer, "rmdir", peer.url("dir1"))
        quillftp(peer, "rm", peer.url("no-such-file"), expect_ok=False)
        quillftp(peer, "size", peer.url("no-such-file"), expect_ok=False)
    check("%s: remote operations" % tag, operations)

    def ascii():
        text = os.path.join(local, "lines.txt")
        with open(text, "wb") as f:
            f.write(b"".join(b"line %d of text\n" % i for i in range(2000)))
        quillftp(peer, "--ascii", "put", text, peer.url("lines.txt"))
        back = os.path.join(local, "lines-back.txt")
        quillftp(peer, "--ascii", "get", peer.url("lines.txt"), back)
        assert sha(back) == sha(text)
    check("%s: ASCII type both ways" % tag, ascii)


def ensure_account(home, password):
    if subprocess.run(["id", ACCOUNT], capture_output=True).returncode != 0:
        subprocess.run(ACCOUNT_LOCK + ["useradd", "-M", "-d", home, "-s", "/bin/sh", ACCOUNT], check=True)
    else:
        subprocess.run(ACCOUNT_LOCK + ["usermod", "-d", home, ACCOUNT], capture_output=True)
    subprocess.run(ACCOUNT_LOCK + ["chpasswd"], input=("%s:%s\n" % (ACCOUNT, password)).encode(), check=True)
    shutil.chown(home, ACCOUNT, ACCOUNT)


def make_account():
    global HOME
    HOME = os.path.join(WORK, "home")
    os.makedirs(HOME, exist_ok=True)
    password = "Pw" + secrets.token_hex(8)
    ensure_account(HOME, password)
    return HOME, password


def fresh_home(home):
    for entry in os.listdir(home):
        p = os.path.join(home, entry)
        shutil.rmtree(p) if os.path.isdir(p) and not os.path.islink(p) else os.remove(p)


def vsftpd(home, password, tls=None, extra=(), tag=""):
    port = free_port()
    empty = os.path.join(WORK, "vsftpd-empty")
    os.makedirs(empty, exist_ok=True)
    conf = os.path.join(WORK, "vsftpd-%s%s.conf" % (tls or "plain", tag))
    lines = [
        "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % port,
        "background=NO", "anonymous_enable=NO", "local_enable=YES", "write_enable=YES",
        "local_umask=022", "chroot_local_user=YES", "allow_writeable_chroot=YES",
        "seccomp_sandbox=NO", "secure_chroot_dir=" + empty, "pam_service_name=quillftp-peer",
        "check_shell=NO", "userlist_enable=NO", "tcp_wrappers=NO", "xferlog_enable=NO",
        "syslog_enable=NO", "dirmessage_enable=NO", "connect_from_port_20=NO",
        "pasv_enable=YES", "port_enable=YES", "vsftpd_log_file=" + os.path.join(WORK, "vsftpd.xfer"),
    ]
    if tls:
        lines += ["ssl_enable=YES", "rsa_cert_file=" + CERT, "rsa_private_key_file=" + KEY,
                  "require_ssl_reuse=YES", "ssl_ciphers=HIGH", "force_local_logins_ssl=YES",
                  "force_local_data_ssl=YES"]
        if tls == "implicit":
            lines.append("implicit_ssl=YES")
    lines += list(extra)
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(conf, 0o600)
    return Peer("vsftpd-" + (tls or "plain") + tag, [PEERS + "/usr/sbin/vsftpd", conf], port, "ftp",
                ACCOUNT, password, tls=tls, implicit=tls == "implicit")


def proftpd(home, password, tls=None):
    port = free_port()
    conf = os.path.join(WORK, "proftpd-%s.conf" % (tls or "plain"))
    lines = [
        "ServerType standalone", "DefaultAddress 127.0.0.1", "Port %d" % port,
        "SocketBindTight on", "User root", "Group root", "UseIPv6 off", "WtmpLog off",
        "ScoreboardFile " + os.path.join(WORK, "proftpd.scoreboard"),
        "PidFile " + os.path.join(WORK, "proftpd-%s.pid" % (tls or "plain")),
        "DelayTable none", "DefaultRoot ~", "RequireValidShell off", "UseReverseDNS off",
"AuthOrder mod_auth_unix.c", "AllowStoreRestart on",
        "AllowOverwrite on", "ModulePath " + PEERS + "/usr/lib/proftpd",
        "LoadModule mod_digest.c", "<IfModule mod_digest.c>", "DigestEngine on", "</IfModule>",
        "SystemLog " + os.path.join(WORK, "proftpd-system.log"),
    ]
    if tls:
        lines += ["LoadModule mod_tls.c", "TLSEngine on", "TLSRSACertificateFile " + CERT,
                  "TLSRSACertificateKeyFile " + KEY, "TLSRequired auth+data", "TLSVerifyClient off",
                  "TLSLog " + os.path.join(WORK, "proftpd-tls.log")]
        if tls == "implicit":
            lines.append("TLSOptions UseImplicitSSL")
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    return Peer("proftpd-" + (tls or "plain"),
                [PEERS + "/usr/sbin/proftpd", "--nodaemon", "-q", "-c", conf], port, "ftp",
                ACCOUNT, password, tls=tls, implicit=tls == "implicit")


def pureftpd(home, password, tls=None):
    port = free_port()
    args = [PEERS + "/usr/sbin/pure-ftpd", "-S", "127.0.0.1,%d" % port, "-l", "unix", "-E", "-A",
            "-H", "-O", "clf:" + os.path.join(WORK, "pure.xfer"), "-p", "40000:40999"]
    if tls:
        args += ["-Y", "2", "-2", "%s,%s" % (CERT, KEY)]
    return Peer("pure-ftpd-" + (tls or "plain"), args, port, "ftp", ACCOUNT, password, tls=tls)


def quillftpd_peer(tls=None):
    root = os.path.join(WORK, "quillftpd-root-" + (tls or "plain"))
    os.makedirs(root, exist_ok=True)
    users = os.path.join(WORK, "quillftpd.users")
    password = "Qp" + secrets.token_hex(6)
    with open(users, "w") as f:
        f.write("tester:%s:0xFFFF\n" % password)
    os.chmod(users, 0o600)
    port = free_port()
    args = [QUILLFTPD, "--root", root, "--listen", "127.0.0.1", "--port", str(port), "--users",
            users, "--unix", "--command-pause", "0", "--fast-failures"]
    if tls:
        args += ["--tls" if tls == "explicit" else "--implicit-tls", "--tls-cert", CERT,
                 "--tls-key", KEY, "--require-tls-reuse"]
    return Peer("quillftpd" + ("-" + tls if tls else ""), args, port, "ftp", "tester", password,
                tls=tls, implicit=tls == "implicit")


def main():
    global WORK, CERT, KEY, QUILLFTP, QUILLFTPD
    QUILLFTP = os.path.abspath(sys.argv[1])
    QUILLFTPD = os.path.abspath(sys.argv[2])
    if os.geteuid() != 0:
        log("skipped: real servers need root (system account, chroot)")
        return SKIP
    for exe in ("vsftpd", "proftpd", "pure-ftpd"):
        if not os.path.exists(os.path.join(PEERS, "usr/sbin", exe)):
            log("skipped: %s is not unpacked under %s" % (exe, PEERS))
            return SKIP
    WORK = tempfile.mkdtemp(prefix="quillftp-peers-")
    os.chmod(WORK, 0o755)
    CERT = os.path.join(WORK, "cert.pem")
    KEY = os.path.join(WORK, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                    "/CN=localhost", "-days", "2", "-keyout", KEY, "-out", CERT],
                   check=True, capture_output=True)
    home, password = make_account()
    plan = [
        (lambda: quillftpd_peer(), True),
        (lambda: quillftpd_peer("explicit"), True),
        (lambda: quillftpd_peer("implicit"), False),
        (lambda: vsftpd(home, password), True),
        (lambda: vsftpd(home, password, "explicit"), True),
        (lambda: vsftpd(home, password, "implicit"), False),
        (lambda: proftpd(home, password), True),
        (lambda: proftpd(home, password, "explicit"), True),
        (lambda: proftpd(home, password, "implicit"), False),
        (lambda: pureftpd(home, password), True),
        (lambda: pureftpd(home, password, "explicit"), True),
    ]
    only = os.environ.get("QUILLFTP_PEERS")
    try:
        for start, full in plan:
            fresh_home(home)
            ensure_account(home, password)
            try:
                peer = start()
            except Exception as e:  # noqa: BLE001
                failures.append(str(e))
                log("FAIL " + str(e))
                continue
            try:
                if only and not any(o in peer.name for o in only.split(",")):
                    continue
                battery(peer, full)
                if peer.name == "quillftpd":
                    def password_file(peer=peer):
                        pw = os.path.join(WORK, "password.txt")
                        with open(pw, "w") as f:
                            f.write(peer.password + "\n")
                        os.chmod(pw, 0o600)
                        url = "ftp://%s@127.0.0.1:%d/" % (peer.user, peer.port)
                        r = subprocess.run([QUILLFTP, "--password-file", pw, "ls", "--names", url],
                                           capture_output=True, timeout=30)
                        assert r.returncode == 0 and b"up-passive.bin" in r.stdout, r.stderr
                        r = subprocess.run([QUILLFTP, "--password", peer.password, "ls", url],
                                           capture_output=True, timeout=30)
                        assert r.returncode == 2, "a password option was accepted"
                    check("quillftpd: password from a file, never as an option", password_file)
                if peer.tls == "explicit" and peer.name.startswith("proftpd"):
                    def clear_command_channel(peer=peer):
                        out = quillftp(peer, "--ccc", "ls", "--names", peer.url()).decode()
                        assert "up-passive.bin" in out, out
                    check("%s: command channel cleared with CCC" % peer.name,
                          clear_command_channel)
                if peer.tls:
                    # Without --trust a self-signed certificate ends the connect.
                    def untrusted(peer=peer):
                        r = subprocess.run([QUILLFTP, "--quiet", "--tls", peer.tls, "ls",
                                            peer.url()], capture_output=True, timeout=30)
                        assert r.returncode != 0, "connected despite an unvalidated certificate"
                    check("%s: certificate refused without --trust" % peer.name, untrusted)
            finally:
                peer.stop()
    finally:
        subprocess.run(ACCOUNT_LOCK + ["userdel", ACCOUNT], capture_output=True)
        if not failures and not os.environ.get("QUILLFTP_KEEP"):
            shutil.rmtree(WORK, ignore_errors=True)
        else:
            log("work folder kept: " + WORK)
    log("%d checks, %d failed" % (checks, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
