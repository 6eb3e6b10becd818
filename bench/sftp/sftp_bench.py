#!/usr/bin/python3
"""Throughput and client CPU of quillftp over sftp://, OpenSSH's sftp and
curl (libssh2), side by side in one run, against OpenSSH's sshd and its
sftp-server on loopback: a download and an upload of SIZE_MIB (1 GiB by
default) with the cipher and MAC forced on the server. quillftp has the
server flush an upload to disk (fsync@openssh.com) before it reports it
done; the upload rows show sftp both without and with that flush (-f). curl has neither GCM
nor ChaCha20, so it runs on aes128-ctr + hmac-sha1 only. Prints MiB/s and
CPU seconds per GiB for each client and the ratios (throughput: ours/peer,
higher is better; CPU: ours/peer, lower is better), and the core count.
Then, when vde_switch and wirefilter are installed, downloads of a quarter
of the size (64 MiB at least) from an sshd in a network namespace reached
over a link that delays each direction by 25 ms. Times include the connect.
The delayed rows begin with plain TCP through the link (its ceiling: with the
buffers the kernel tunes, and with 64 MiB forced) and the connect alone (log
in, start SFTP, one request, log out; the best of three).

Last, when the sftp_sessions program is given (or found beside quillftp's
build), engine sessions downloading SIZE_MIB each from one process, one
thread per session: one session, then four at once, and the ratio of what
the four move to what one does. They run on the cores this process may use,
or on those of $SFTP_BENCH_SESSION_CORES (a taskset list such as 7-14) with
an sshd of their own started there.

Options (before the arguments) narrow a run for a closer look; without them
every row above is printed:
  --rows get|put     only the downloads or only the uploads on loopback (no
                     delayed-link or sessions rows)
  --rows delayed     only the delayed-link rows
  --suite TEXT       only the cipher suites whose name contains TEXT
  --repeat N         each client's row N times in turn, then its median
  --server-cpu       after each row, the CPU seconds per GiB of sshd (both of
                     a session's processes) and of sftp-server

usage: sftp_bench.py [OPTIONS] QUILLFTP [SIZE_MIB [SFTP_SESSIONS]]   (run as root)"""

import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SSHD = "/usr/sbin/sshd"
SFTP_SERVER = "/usr/lib/openssh/sftp-server"
ACCOUNT = "qsb" + secrets.token_hex(4)
SUITES = [("aes128-ctr", "hmac-sha1", True),
          ("aes256-gcm@openssh.com", None, False),
          ("chacha20-poly1305@openssh.com", None, False)]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def timed(cmd, env=None):
    """Wall seconds and the child's user+system CPU seconds."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), err))
    return wall, usage.ru_utime + usage.ru_stime


def _stat_fields(pid):
    """(ppid, comm, user+system seconds) of a process, or None once it is
    gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    comm = text[text.index("(") + 1:text.rindex(")")]
    rest = text[text.rindex(")") + 2:].split()
    tick = os.sysconf("SC_CLK_TCK")
    return int(rest[1]), comm, (int(rest[11]) + int(rest[12])) / tick


class ServerCpu:
    """CPU of the processes an sshd listener starts for one client (the
    session's sshd processes and sftp-server), sampled while they run: the
    last quarter second of each, mostly the flush and the close, is not
    counted."""

    def __init__(self, listener):
        self.listener = listener
        self.last = {}
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _descendants(self):
        parents = {}
        for name in os.listdir("/proc"):
            if name.isdigit():
                fields = _stat_fields(int(name))
                if fields:
                    parents[int(name)] = fields[0]
        found, frontier = set(), {self.listener}
        while frontier:
            frontier = {p for p, pp in parents.items() if pp in frontier} - found
            found |= frontier
        return found

    def _sample(self):
        pids = set()
        rounds = 0
        while not self.stop.wait(0.25):
            # Once sftp-server runs, new processes are rare (quillftp may
            # start a second sftp-server): the whole process list is read
            # once a second, the known processes' own files every round.
            if rounds % 4 == 0 or not any(self.last.get(p, ("",))[0] == "sftp-server"
                                          for p in pids):
                pids = self._descendants()
            rounds += 1
            for pid in pids:
                fields = _stat_fields(pid)
                if fields:
                    self.last[pid] = (fields[1], fields[2])

    def finish(self):
        """(sshd seconds, sftp-server seconds) once the session is over."""
        deadline = time.time() + 10
        while self._descendants() and time.time() < deadline:
            time.sleep(0.05)
        self.stop.set()
        self.thread.join()
        sshd = sum(cpu for comm, cpu in self.last.values() if comm == "sshd")
        sftp = sum(cpu for comm, cpu in self.last.values() if comm == "sftp-server")
        return sshd, sftp


def start_sshd(work, cipher, mac, user_keys, host="127.0.0.1", netns=None, prefix=()):
    port = free_port() if netns is None else 2222
    conf = os.path.join(work, "sshd.conf")
    host_key = os.path.join(work, "host_ed25519")
    if not os.path.exists(host_key):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", host_key], check=True)
    lines = ["ListenAddress " + host, "PidFile none", "UsePAM no", "LogLevel ERROR",
             "HostKey " + host_key, "Subsystem sftp " + SFTP_SERVER,
             "AuthorizedKeysFile " + user_keys, "Ciphers " + cipher,
             # libssh2 signs with ssh-rsa (SHA-1) only.
             "PubkeyAcceptedAlgorithms +ssh-rsa"]
    if mac:
        lines.append("MACs " + mac)
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    prefix = list(prefix) + (["ip", "netns", "exec", netns] if netns else [])
    proc = subprocess.Popen(prefix + [SSHD, "-D", "-e", "-f", conf, "-p", str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 5
    while time.time() < deadline:
        try:
            socket.create_connection((host, port), timeout=1).close()
            return port, proc
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("sshd did not start")


# Names and a subnet of this run's own, so that two runs at once (or one
# left behind) never meet.
_RUN = os.getpid()
NETNS = "qsftpbench%d" % _RUN
TAP_HOST, TAP_SERVER = "qsb%da" % _RUN, "qsb%db" % _RUN
HOST_ADDR = "10.77.%d.1" % (_RUN % 250)
SERVER_ADDR = "10.77.%d.2" % (_RUN % 250)


def delayed_link(work, delay_ms):
    """Two ends joined by a hub and a wirefilter that delays each direction
    by delay_ms: the host end here, the server end in a namespace."""
    sock = os.path.join(work, "hub")
    subprocess.run(["ip", "netns", "add", NETNS], check=True)
    subprocess.run(["vde_switch", "--daemon", "--hub", "--tap", TAP_HOST, "--sock", sock,
                    "--pidfile", os.path.join(work, "hub.pid")], check=True)
    time.sleep(0.5)
    subprocess.run(["ip", "addr", "add", HOST_ADDR + "/24", "dev", TAP_HOST], check=True)
    subprocess.run(["ip", "link", "set", TAP_HOST, "up"], check=True)
    # The filter reads commands from its standard input: an open pipe that
    # never speaks keeps it running (its own process group, ended by id).
    subprocess.run(["setsid", "-f", "sh", "-c", "echo $$ > %s; sleep infinity | wirefilter -v "
                    "%s:tap://%s -d %d > /dev/null 2>&1" % (os.path.join(work, "filter.pgid"),
                                                            sock, TAP_SERVER, delay_ms)],
                   check=True)
    for _ in range(50):
        if subprocess.run(["ip", "link", "show", TAP_SERVER], capture_output=True).returncode == 0:
            break
        time.sleep(0.1)
    subprocess.run(["ip", "link", "set", TAP_SERVER, "netns", NETNS], check=True)
    # The filter drains the taps in bursts: with the usual queue of 1,000
    # packets about one in ten overflowed at 50 ms, and the losses, not the
    # delay, set the pace.
    subprocess.run(["ip", "link", "set", TAP_HOST, "txqueuelen", "10000"], check=True)
    # A new namespace starts with the kernel's 4 MiB send buffer limit, which
    # caps a 50 ms link near 45 MiB/s for any client: the server end gets the
    # receive limit this host gives its own connections.
    with open("/proc/sys/net/ipv4/tcp_rmem") as f:
        rmem_max = f.read().split()[2]
    for cmd in (["ip", "addr", "add", SERVER_ADDR + "/24", "dev", TAP_SERVER],
                ["ip", "link", "set", TAP_SERVER, "txqueuelen", "10000"],
                ["ip", "link", "set", TAP_SERVER, "up"], ["ip", "link", "set", "lo", "up"],
                ["sysctl", "-q", "-w", "net.ipv4.tcp_wmem=4096 16384 " + rmem_max]):
        subprocess.run(["ip", "netns", "exec", NETNS] + cmd, check=True)


def round_trip_ms(host, port):
    with socket.create_connection((host, port), timeout=5) as c:
        c.recv(100)  # the identification line
        start = time.monotonic()
        c.sendall(b"SSH-2.0-probe\r\n")
        c.recv(100000)  # the server's KEXINIT answers our line
        return (time.monotonic() - start) * 1000


LINK_PROBE = r"""
import socket, sys, time
SO_SNDBUFFORCE, SO_RCVBUFFORCE = 32, 33  # not named by every Python
mode, addr, port, mib = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
if mode == "send":
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((addr, port))
    srv.listen(1)
    print("ready", flush=True)
    while True:
        c, _ = srv.accept()
        if int(c.recv(1)) == 1:
            c.setsockopt(socket.SOL_SOCKET, SO_SNDBUFFORCE, 64 << 20)
        block = bytes(1 << 20)
        for _ in range(mib):
            c.sendall(block)
        c.close()
else:
    c = socket.socket()
    big = mode == "big"
    if big:
        c.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 64 << 20)
    c.connect((addr, port))
    start = time.monotonic()
    c.sendall(b"1" if big else b"0")
    got = 0
    while True:
        d = c.recv(1 << 20)
        if not d:
            break
        got += len(d)
    print("%.1f" % (got / (1 << 20) / (time.monotonic() - start)))
"""


def link_ceiling(work, mib):
    """Plain TCP through the delayed link, server end to host end."""
    probe = os.path.join(work, "link_probe.py")
    with open(probe, "w") as f:
        f.write(LINK_PROBE)
    port = 2223
    server = subprocess.Popen(["ip", "netns", "exec", NETNS, "/usr/bin/python3", probe, "send",
                               SERVER_ADDR, str(port), str(mib)], stdout=subprocess.PIPE,
                              text=True)
    try:
        server.stdout.readline()
        for mode, what in (("auto", "kernel-tuned buffers"), ("big", "64 MiB buffers")):
            out = subprocess.run(["/usr/bin/python3", probe, mode, SERVER_ADDR, str(port),
                                  str(mib)], capture_output=True, text=True, check=True).stdout
            print("50 ms RTT plain TCP, %-22s %9s MiB/s" % (what, out.strip()))
            sys.stdout.flush()
    finally:
        server.terminate()
        server.wait()


def end_delayed_link(work):
    for name, group in (("filter.pgid", True), ("hub.pid", False)):
        try:
            with open(os.path.join(work, name)) as f:
                pid = int(f.read().strip())
            if group:
                os.killpg(pid, 15)
            else:
                os.kill(pid, 15)
        except (OSError, ValueError):
            pass
    subprocess.run(["ip", "netns", "delete", NETNS], capture_output=True)


def run_suite(quillftp, work, key, user_keys, known, source, size_mib, cipher, mac, with_curl,
              directions, host, netns, procs, env, label="", repeat=1, server_cpu=False):
    port, proc = start_sshd(work, cipher, mac, user_keys, host, netns)
    procs.append(proc)
    try:
        if netns:
            print("round trip under no load: %.1f ms" % round_trip_ms(host, port))
        if os.path.exists(known):
            os.remove(known)
        url = "sftp://%s@%s:%d/" % (ACCOUNT, host, port)
        down = os.path.join(work, "down.bin")
        batch_get = os.path.join(work, "get.batch")
        batch_put = os.path.join(work, "put.batch")
        with open(batch_get, "w") as f:
            f.write("get big %s\n" % down)
        with open(batch_put, "w") as f:
            f.write("put %s up-sftp\n" % source)
        ssh_opts = ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                    "-o", "BatchMode=yes", "-o", "Ciphers=" + cipher, "-i", key,
                    "-P", str(port)] + (["-o", "MACs=" + mac] if mac else [])
        curl_base = ["curl", "-s", "-S", "--insecure", "--key", key, "--pubkey", key + ".pub",
                     "-u", ACCOUNT + ":"]
        clients = {
            "get": [("quillftp", [quillftp, "--quiet", "--known-hosts", known, "--identity",
                                  key, "get", url + "big", down]),
                    ("sftp", ["sftp", "-q", "-b", batch_get] + ssh_opts + [ACCOUNT + "@" + host])],
            # quillftp asks the server to flush an upload to disk before it
            # counts as done; "sftp -f" does the same, plain sftp does not.
            "put": [("quillftp", [quillftp, "--quiet", "--known-hosts", known, "--identity",
                                  key, "put", source, url + "up-ours"]),
                    ("sftp", ["sftp", "-q", "-b", batch_put] + ssh_opts + [ACCOUNT + "@" + host]),
                    ("sftp -f", ["sftp", "-q", "-f", "-b", batch_put] + ssh_opts +
                     [ACCOUNT + "@" + host])],
        }
        if with_curl:
            clients["get"].append(("curl", curl_base + [
                "sftp://%s:%d/~/big" % (host, port), "-o", down]))
            clients["put"].append(("curl", curl_base + [
                "-T", source, "sftp://%s:%d/~/up-curl" % (host, port)]))
        gib = size_mib / 1024.0
        if netns:
            with open(os.path.join(work, "pwd.batch"), "w") as f:
                f.write("pwd\n")
            connects = [("quillftp", [quillftp, "--quiet", "--known-hosts", known, "--identity",
                                      key, "size", url + "big"]),
                        ("sftp", ["sftp", "-q", "-b", os.path.join(work, "pwd.batch")] +
                         ssh_opts + [ACCOUNT + "@" + host])]
            ours = None
            for name, cmd in connects:
                wall = min(timed(cmd, env)[0] for _ in range(3))
                tail = "" if ours is None else "  ours/%s: %.2fx time" % (name, ours / wall)
                ours = wall if ours is None else ours
                print("%-32s %-6s %-10s %9.3f s%s" % (label + "connect", "", name, wall, tail))
                sys.stdout.flush()
        for direction in directions:
            ours = None
            for name, cmd in clients[direction]:
                walls, cpus, servers = [], [], []
                for _ in range(repeat):
                    watch = ServerCpu(proc.pid) if server_cpu else None
                    wall, cpu = timed(cmd, env)
                    walls.append(wall)
                    cpus.append(cpu)
                    if watch:
                        servers.append(watch.finish())
                    if repeat > 1:
                        print("%-32s %-6s %-10s %9.1f %10.2f  (round %d)" % (
                            label + cipher + ("+" + mac if mac else ""), direction, name,
                            size_mib / wall, cpu / gib, len(walls)))
                wall = sorted(walls)[len(walls) // 2]
                cpu = sorted(cpus)[len(cpus) // 2]
                rate = size_mib / wall
                per_gib = cpu / gib
                tail = ""
                if ours is None:
                    ours = (rate, per_gib)
                else:
                    tail = "  ours/%s: %.2fx throughput, %.2fx CPU" % (
                        name, ours[0] / rate, ours[1] / per_gib if per_gib else 0)
                print("%-32s %-6s %-10s %9.1f %10.2f%s" % (
                    label + cipher + ("+" + mac if mac else ""), direction, name, rate, per_gib,
                    tail))
                if servers:
                    sshd = sorted(v[0] for v in servers)[len(servers) // 2]
                    sftp = sorted(v[1] for v in servers)[len(servers) // 2]
                    print("%-32s %-6s %-10s server CPU s/GiB: sshd %.2f, sftp-server %.2f" % (
                        "", "", "", sshd / gib, sftp / gib))
                sys.stdout.flush()
    finally:
        proc.terminate()
        proc.wait()
        procs.remove(proc)


def run_sessions(program, work, key, user_keys, known, size_mib, procs, env):
    """One engine session downloading, then four at once on four threads."""
    cores = os.environ.get("SFTP_BENCH_SESSION_CORES")
    prefix = ["taskset", "-c", cores] if cores else []
    count = len(os.sched_getaffinity(0))
    if cores:
        out = subprocess.run(["taskset", "-c", cores, "/usr/bin/python3", "-c",
                              "import os; print(len(os.sched_getaffinity(0)))"],
                             capture_output=True, text=True, check=True).stdout
        count = int(out)
    print("sessions on %d of the machine's %d cores%s" % (
        count, os.cpu_count(), " (" + cores + ")" if cores else ""))
    port, proc = start_sshd(work, "aes128-ctr", "hmac-sha1", user_keys, prefix=prefix)
    procs.append(proc)
    try:
        if os.path.exists(known):
            os.remove(known)
        one = None
        for n in (1, 4):
            cmd = prefix + [program, "127.0.0.1", str(port), ACCOUNT, key, known, "big", str(n)]
            result = subprocess.run(cmd, capture_output=True, text=True, env=env,
                                    stdin=subprocess.DEVNULL)
            if result.returncode != 0:
                raise RuntimeError("%s failed: %s" % (" ".join(cmd), result.stderr))
            fields = dict(f.split("=") for f in result.stdout.split())
            rate = int(fields["bytes"]) / (1 << 20) / float(fields["seconds"])
            tail = ""
            if one is None:
                one = rate
            else:
                tail = "  %d sessions/1: %.2fx" % (n, rate / one)
            print("%-32s %-6s %-10s %9.1f%s" % ("aes128-ctr+hmac-sha1", "get",
                                                "%d session%s" % (n, "s" if n > 1 else ""),
                                                rate, tail))
            sys.stdout.flush()
    finally:
        proc.terminate()
        proc.wait()
        procs.remove(proc)


def main():
    if os.geteuid() != 0:
        print("needs root (a system account for sshd)")
        return 1
    args = sys.argv[1:]
    rows, suite, repeat, server_cpu = None, "", 1, False
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option == "--server-cpu":
            server_cpu = True
        elif option in ("--rows", "--suite", "--repeat") and args:
            value = args.pop(0)
            if option == "--rows" and value in ("get", "put", "delayed"):
                rows = value
            elif option == "--suite":
                suite = value
            elif option == "--repeat" and value.isdigit() and int(value) > 0:
                repeat = int(value)
            else:
                print("bad value for %s: %s" % (option, value))
                return 2
        else:
            print(__doc__)
            return 2
    if not args:
        print(__doc__)
        return 2
    quillftp = os.path.abspath(args[0])
    size_mib = int(args[1]) if len(args) > 1 else 1024
    sessions = (os.path.abspath(args[2]) if len(args) > 2 else
                os.path.join(os.path.dirname(quillftp), "..", "..", "bench", "sftp",
                             "sftp_sessions"))
    work = tempfile.mkdtemp(prefix="sftp-bench-", dir="/var/tmp")
    os.chmod(work, 0o755)
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, ".ssh"))
    subprocess.run(["useradd", "-M", "-d", home, "-s", "/bin/sh", ACCOUNT], check=True,
                   capture_output=True)
    # sshd refuses every login to a locked account, keys included.
    subprocess.run(["chpasswd"], input=("%s:Sb%s\n" % (ACCOUNT, secrets.token_hex(8))).encode(),
                   check=True)
    procs = []
    try:
        # One RSA key in PEM form: every client here reads it.
        key = os.path.join(work, "user_rsa")
        subprocess.run(["ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "",
                        "-f", key], check=True)
        user_keys = os.path.join(home, ".ssh", "authorized_keys")
        shutil.copy(key + ".pub", user_keys)
        os.chmod(user_keys, 0o600)
        subprocess.run(["chown", "-R", ACCOUNT, home], check=True)
        source = os.path.join(work, "source.bin")
        with open(source, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(size_mib):
                f.write(block)
        shutil.copy(source, os.path.join(home, "big"))
        shutil.chown(os.path.join(home, "big"), ACCOUNT)
        known = os.path.join(work, "known_hosts")
        print("cores: %d, size: %d MiB" % (os.cpu_count(), size_mib))
        print("%-32s %-6s %-10s %9s %10s" % ("cipher/mac", "dir", "client", "MiB/s", "CPU s/GiB"))
        env = dict(os.environ)
        env.pop("SSH_AUTH_SOCK", None)
        only_delayed = rows == "delayed"
        for cipher, mac, with_curl in SUITES:
            if suite in cipher and not only_delayed:
                run_suite(quillftp, work, key, user_keys, known, source, size_mib, cipher, mac,
                          with_curl, (rows,) if rows else ("get", "put"), "127.0.0.1", None,
                          procs, env, repeat=repeat, server_cpu=server_cpu)
        # A narrowed run stops after the rows it asked for.
        narrowed = rows is not None or suite != ""
        if narrowed and not only_delayed:
            pass
        elif shutil.which("vde_switch") and shutil.which("wirefilter"):
            # Downloads over a link with 50 ms round trips (uploads stay bound
            # by sshd's own 2 MiB channel window).
            delayed_mib = max(64, size_mib // 4)
            with open(os.path.join(home, "big"), "r+b") as f:
                f.truncate(delayed_mib << 20)
            try:
                delayed_link(work, 25)
                link_ceiling(work, delayed_mib)
                run_suite(quillftp, work, key, user_keys, known, source, delayed_mib,
                          "aes128-ctr", "hmac-sha1", True, ("get",), SERVER_ADDR, NETNS, procs,
                          env, label="50 ms RTT ", repeat=repeat, server_cpu=server_cpu)
            finally:
                # The last session's close is still crossing the slow link.
                time.sleep(1)
                end_delayed_link(work)
        else:
            print("no vde_switch/wirefilter (packages vde-switch, vde-wirefilter): "
                  "no delayed-link rows")
        if narrowed:
            pass
        elif os.path.exists(sessions):
            shutil.copy(source, os.path.join(home, "big"))
            run_sessions(sessions, work, key, user_keys, known, size_mib, procs, env)
        else:
            print("no sftp_sessions program: no rows for sessions at once")
    finally:
        for p in procs:
            p.terminate()
            p.wait()
        subprocess.run(["userdel", ACCOUNT], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
