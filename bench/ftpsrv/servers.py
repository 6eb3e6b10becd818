"""The servers under test, their scratch environment and /proc accounting.

Every server runs on 127.0.0.1 on a free port with a configuration written
into the scratch folder, in its own process group, so that one kill reaches
every process it forked. All of them serve the same data folder; the
benchmark account's home is pointed at it so that the peers' chroot lands
there too.
"""
import os
import pwd
import signal
import socket
import subprocess
import time

ACCOUNT = "quillftpbench"
PASSWORD = "Bench-4711"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- /proc --------------------------------------------------------------------

def _children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: split after the last ')'.
        fields = stat[stat.rfind(")") + 2:].split()
        kids.setdefault(int(fields[1]), []).append(int(entry))
    return kids


def tree_pids(root):
    kids = _children_map()
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


def tree_memory_kib(root):
    """(RSS, PSS) summed over the process tree, in KiB."""
    rss = pss = 0
    for pid in tree_pids(root):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def become_subreaper():
    """Session processes whose parent exits without waiting for them (vsftpd
    does this) would go to init and take their processor time with them;
    as subreaper this driver adopts and waits for them instead."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def reap_adopted(keep):
    """Waits for the ended processes this driver adopted (every child but
    those in keep). Returns (their user + system seconds, how many still run)."""
    cpu, running = 0.0, 0
    for pid in _children_map().get(os.getpid(), []):
        if pid in keep:
            continue
        try:
            got, _, ru = os.wait4(pid, os.WNOHANG)
        except ChildProcessError:
            continue
        if got == pid:
            cpu += ru.ru_utime + ru.ru_stime
        else:
            running += 1
    return cpu, running


# --- environment --------------------------------------------------------------

def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


class Env:
    """Scratch folder, data files, certificate and the benchmark account."""

    def __init__(self, work, size_mib):
        self.work = work
        self.data = os.path.join(work, "data")
        self.big = os.path.join(self.data, "big.bin")
        self.upload_source = os.path.join(work, "upload.bin")
        self.size = size_mib * 1024 * 1024
        self.cert = os.path.join(work, "cert.pem")
        self.key = os.path.join(work, "key.pem")
        self.pids_file = os.path.join(work, "pids")
        self._old_home = None
        self._running = set()

    def setup(self, need_files):
        os.makedirs(self.data, exist_ok=True)
        os.chmod(self.work, 0o755)
        # Open to every uid: the account may be made anew with another uid
        # during a run, and the virtual users' uid is fixed at the start.
        os.chmod(self.data, 0o777)
        self._account()
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=127.0.0.1", "-keyout", self.key, "-out", self.cert])
        if need_files:
            self._random_file(self.big, self.size)
            os.chmod(self.big, 0o644)
            # Uploads read from outside the served folder so that no server
            # sees the source it is being sent.
            os.link(self.big, self.upload_source)

    @staticmethod
    def _random_file(path, size):
        block = os.urandom(1 << 20)
        with open(path, "wb") as f:
            left = size
            while left > 0:
                # A fresh first word per MiB keeps blocks distinct without
                # paying for a GiB of kernel randomness.
                n = min(left, len(block))
                f.write(os.urandom(8) + block[8:n] if n > 8 else block[:n])
                left -= n

    def _account(self):
        """A real system account (uid >= 1000) for the servers that only know
        system accounts. Its hash is MD5-crypt, the same string the virtual
        user tables get, so that no server pays more for hashing than another."""
        self.md5_hash = run(["openssl", "passwd", "-1", PASSWORD]).stdout.strip()
        self.ensure_account()

    @staticmethod
    def _shadow_hash():
        with open("/etc/shadow") as f:
            for line in f:
                fields = line.split(":")
                if fields[0] == ACCOUNT:
                    return fields[1]
        return None

    def ensure_account(self):
        """Called before every server start: other jobs on a shared machine
        may remove or change accounts while a run lasts."""
        try:
            entry = pwd.getpwnam(ACCOUNT)
        except KeyError:
            run(["useradd", "--no-create-home", "--shell", "/bin/sh", "--key", "UID_MIN=1000",
                 "--comment", "FTP benchmark account", ACCOUNT])
            entry = pwd.getpwnam(ACCOUNT)
        if entry.pw_uid < 1000:
            # quillftpd never lets system accounts in.
            raise RuntimeError("account %s has uid %d, below 1000" % (ACCOUNT, entry.pw_uid))
        if self._old_home is None:
            self._old_home = entry.pw_dir
        if entry.pw_dir != self.data or self._shadow_hash() != self.md5_hash:
            run(["usermod", "--password", self.md5_hash, "--home", self.data, ACCOUNT])
        self.uid, self.gid = entry.pw_uid, entry.pw_gid

    def register(self, pid):
        """Keeps the list of running server groups that run.sh kills if this
        driver dies abruptly; a stopped server leaves it at once, so that a
        reused process id is never killed."""
        self._running = self._running | {pid}
        self._write_pids()

    def unregister(self, pid):
        self._running = self._running - {pid}
        self._write_pids()

    def _write_pids(self):
        tmp = self.pids_file + ".new"
        with open(tmp, "w") as f:
            f.writelines("%d\n" % p for p in sorted(self._running))
        os.replace(tmp, self.pids_file)

    def cleanup(self):
        if self._old_home is not None:
            try:
                if pwd.getpwnam(ACCOUNT).pw_dir == self.data:
                    subprocess.run(["usermod", "--home", self._old_home, ACCOUNT],
                                   capture_output=True)
            except KeyError:
                pass
            self._old_home = None


# --- servers ------------------------------------------------------------------

class Server:
    """One server process. kind: account kind shown in the output."""
    name = "?"
    kind = "?"
    user = ACCOUNT
    password = PASSWORD

    def __init__(self, env, label):
        self.env = env
        self.label = label
        self.dir = os.path.join(env.work, label)
        os.makedirs(self.dir, exist_ok=True)
        self.port = free_port()
        self.proc = None

    def supports_tls(self):
        return True

    def start(self, tls=False):
        self.tls = tls
        self.env.ensure_account()
        self.port = free_port()
        out = open(os.path.join(self.dir, "stdout"), "wb")
        err = open(os.path.join(self.dir, "stderr"), "wb")
        self.proc = subprocess.Popen(self.command(tls), stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=err, cwd=self.dir, start_new_session=True)
        out.close()
        err.close()
        self.env.register(self.proc.pid)
        self.adopted_cpu = 0.0
        self._wait_ready()

    def _wait_ready(self, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise RuntimeError("%s exited at start: %s" % (self.label, self.stderr_text()))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2) as s:
                    if s.recv(512).startswith(b"220"):
                        s.sendall(b"QUIT\r\n")
                        s.recv(512)
                        return
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError("%s does not answer on port %d" % (self.label, self.port))

    def stderr_text(self):
        try:
            with open(os.path.join(self.dir, "stderr"), "rb") as f:
                return f.read().decode(errors="replace")[-2000:]
        except OSError:
            return ""

    def settle(self, seconds=15.0):
        """Waits until the server has no process left but its listener and
        every session process that was handed to this driver has ended, so
        that all of their processor time is accounted for."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            cpu, running = reap_adopted({self.proc.pid})
            self.adopted_cpu += cpu
            if running == 0 and len(tree_pids(self.proc.pid)) <= 1:
                return True
            time.sleep(0.02)
        return False

    def stop(self):
        """Stops the server and returns the processor seconds (user + system)
        of it, of every process it reaped and of every process of it that
        this driver adopted."""
        if self.proc is None:
            return 0.0
        pid = self.proc.pid
        # vsftpd's sessions leave the server's process group (setsid), so the
        # tree is signalled as well as the group.
        tree = tree_pids(pid)
        for target in [-pid] + tree[1:]:
            try:
                os.kill(target, signal.SIGTERM)
            except ProcessLookupError:
                pass
        end = time.monotonic() + 10
        usage = None
        while time.monotonic() < end:
            got, _, ru = os.wait4(pid, os.WNOHANG)
            if got == pid:
                usage = ru
                break
            time.sleep(0.02)
        if usage is None:
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            _, _, usage = os.wait4(pid, 0)
        # Whatever of the group or tree outlived the leader goes too.
        for target in [-pid] + [p for p in tree[1:] if os.path.exists("/proc/%d" % p)]:
            try:
                os.kill(target, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.returncode = 0
        self.proc = None
        self.env.unregister(pid)
        cpu = usage.ru_utime + usage.ru_stime + self.adopted_cpu
        end = time.monotonic() + 5
        while True:
            more, running = reap_adopted(set())
            cpu += more
            if running == 0 or time.monotonic() > end:
                break
            time.sleep(0.02)
        return cpu


class Quill(Server):
    name = "quillftpd"

    def __init__(self, env, binary, pause=None, system_account=False):
        label = "quill" + ("-sys" if system_account else "") + \
            ("" if pause is None else "-pause%d" % pause)
        super().__init__(env, label)
        self.binary = binary
        self.pause = pause
        self.system_account = system_account
        self.kind = "system account, PAM" if system_account else "virtual (users file)"
        if pause is not None:
            self.name = "quillftpd --command-pause %d" % pause
        self.users = os.path.join(self.dir, "users")
        with open(self.users, "w") as f:
            if not system_account:
                f.write("%s:%s\n" % (self.user, self.password))
        os.chmod(self.users, 0o600)
        try:
            help_text = run([binary, "--help"]).stdout
        except (OSError, subprocess.CalledProcessError):
            help_text = ""
        self.has_tls = "--tls-cert" in help_text

    def supports_tls(self):
        return self.has_tls

    def command(self, tls):
        cmd = [self.binary, "--root", self.env.data, "--listen", "127.0.0.1", "--port", "0",
               "--users", self.users, "--server-name", "bench", "--max-clients", "20000",
               "--idle", "600"]
        if self.system_account:
            cmd.append("--local-users")
        if self.pause is not None:
            cmd += ["--command-pause", str(self.pause)]
        if tls:
            cmd += ["--tls-cert", self.env.cert, "--tls-key", self.env.key]
        return cmd

    def _wait_ready(self, seconds=10):
        # With --port 0 the first line of standard output names the port.
        path = os.path.join(self.dir, "stdout")
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            with open(path, "rb") as f:
                line = f.readline()
            if line.endswith(b"\n") and line.startswith(b"listening on "):
                self.port = int(line.split(b":")[-1])
                return
            if self.proc.poll() is not None:
                raise RuntimeError("%s exited at start: %s" % (self.label, self.stderr_text()))
            time.sleep(0.02)
        raise RuntimeError("%s printed no listening line" % self.label)


class Vsftpd(Server):
    name = "vsftpd"
    kind = "system account, PAM"

    def __init__(self, env, peers):
        super().__init__(env, "vsftpd")
        self.binary = os.path.join(peers, "usr/sbin/vsftpd")
        self.empty = os.path.join(self.dir, "empty")
        os.makedirs(self.empty, exist_ok=True)
        os.chmod(self.empty, 0o755)

    def command(self, tls):
        conf = os.path.join(self.dir, "vsftpd.conf")
        lines = [
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1",
            "listen_port=%d" % self.port, "background=NO",
            "anonymous_enable=NO", "local_enable=YES", "write_enable=YES",
            "chroot_local_user=YES", "allow_writeable_chroot=YES",
            # The sandbox kills sessions on this kernel.
            "seccomp_sandbox=NO", "secure_chroot_dir=%s" % self.empty,
            # No such PAM service exists, so PAM's "other" stack (pam_unix) checks.
            "pam_service_name=quillftpbench",
            "max_clients=0", "max_per_ip=0", "xferlog_enable=NO",
            "connect_from_port_20=NO", "pasv_min_port=20000", "pasv_max_port=60000",
            "idle_session_timeout=600", "data_connection_timeout=600",
            "local_umask=022",
        ]
        if tls:
            lines += [
                "ssl_enable=YES", "rsa_cert_file=%s" % self.env.cert,
                "rsa_private_key_file=%s" % self.env.key,
                "require_ssl_reuse=NO", "ssl_ciphers=HIGH",
                "ssl_sslv2=NO", "ssl_sslv3=NO", "ssl_tlsv1=YES",
                "force_local_logins_ssl=NO", "force_local_data_ssl=NO",
            ]
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        return [self.binary, conf]


class PureFtpd(Server):
    name = "pure-ftpd"

    def __init__(self, env, peers, system_account=False):
        super().__init__(env, "pure-sys" if system_account else "pure")
        self.binary = os.path.join(peers, "usr/sbin/pure-ftpd")
        self.system_account = system_account
        self.kind = "system account, crypt" if system_account else "virtual (PureDB)"
        if not system_account:
            passwd = os.path.join(self.dir, "pureftpd.passwd")
            self.pdb = os.path.join(self.dir, "pureftpd.pdb")
            # The MD5-crypt hash of the system account: pure-pw's default
            # hash costs seconds of processor time per login.
            with open(passwd, "w") as f:
                f.write("%s:%s:%d:%d::%s/./::::::::::::\n" %
                        (self.user, env.md5_hash, env.uid, env.gid, env.data))
            run([os.path.join(peers, "usr/bin/pure-pw"), "mkdb", self.pdb, "-f", passwd])

    def command(self, tls):
        cmd = [self.binary, "-S", "127.0.0.1,%d" % self.port,
               "-l", "unix" if self.system_account else "puredb:%s" % self.pdb,
               "-E", "-A", "-H", "-c", "20000", "-C", "20000", "-p", "20000:60000",
               "-I", "600", "-U", "022:022"]
        if tls:
            cmd += ["-Y", "1", "-2", "%s,%s" % (self.env.cert, self.env.key)]
        return cmd
