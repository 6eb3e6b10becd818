#!/usr/bin/python3
"""Background downloads of the client control against curl, on quillftpd over
loopback, and what the control costs over the engine for one large get.

    PYTHONPATH=build/release/python bench/ftpclient/tasks_bench.py \
        build/release/apps/quillftpd/quillftpd \
        build/release/bench/ftpclient/ftpclient_engine_get [MiB] [--rounds N] [--cpus 9-10]

Row 1: 16 downloads of MiB (default 64) at once: the control's AsyncGetFile
tasks in this process against 16 curl processes. Row 2: one file of 16 x MiB
(1 GiB by default) with the control's GetFile against the engine's own get
(ftpclient_engine_get, nothing above the engine); both with 64 KiB blocks.

Each row runs its two sides in turns for N rounds (default 7), the side that
goes first changing every round so that a drift of the machine's load hits
both alike; every round is printed, then the medians, the ratio of each
round's two runs (taken back to back) and the median of those ratios, on
which each goal is judged. Ratios above 1 mean ours is faster or cheaper.
Processor time is the client's (ours: this process; curl: its processes)
and, separately, the server's, read from /proc while it runs.

Where a download's time goes: for our tasks, the set-up is the time from the
start of the task to its begin event (connect, log in, change folder, set
the type), the rest is the transfer (size, passive, the data itself, the
final reply, the log out); for curl, the set-up is its pre-transfer time
(connect, log in, change folder, passive, type), the rest is the transfer.
A set-up of more than 150 ms on an idle loopback is a stall (a lost SYN
waits 1 s, a lost segment 200 ms) and is counted.

--cpus pins this process, quillftpd, the engine's get and curl to the given cores, so
that both sides of a row compete for the same processors. The files go to
/dev/shm so the disk stays out of it."""
import argparse
import hashlib
import os
import resource
import secrets
import shutil
import socket
import statistics
import subprocess
import tempfile
import time

import quill

PARALLEL = 16
STALL_SECONDS = 0.150
THROUGHPUT_GOAL = 1.0  # ours / curl, aggregate MiB per second
CONTROL_GOAL = 0.02    # the control may add less than this over the engine


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_banner(port):
    end = time.time() + 10
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                if s.recv(4).startswith(b"220"):
                    return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("quillftpd did not start")


def cpu_self():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def cpu_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


TICK = os.sysconf("SC_CLK_TCK")


def cpu_of(pid):
    """Processor time of a running process, its ended threads included."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def clear(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus


class Run:
    """One side of one round: wall and processor seconds, and per download
    its set-up and its whole time."""

    def __init__(self, wall, cpu, server_cpu, setups=(), totals=()):
        self.wall, self.cpu, self.server_cpu = wall, cpu, server_cpu
        self.setups, self.totals = list(setups), list(totals)

    def stalls(self):
        return sum(1 for s in self.setups if s > STALL_SECONDS)


class TaskTimes:
    """The control's task events, stamped on arrival."""

    def __init__(self):
        self.begun, self.elapsed, self.errors = {}, {}, {}

    def OnTaskBegin(self, task):
        self.begun[task] = time.perf_counter()

    def OnTaskEnd(self, task, elapsed, error):
        self.elapsed[task] = elapsed / 1000.0
        if error:
            self.errors[task] = error


def ours_parallel(server, port, password, out):
    times = TaskTimes()
    client = quill.FtpClient(times)
    client.ThrowError = True
    client.Connect("127.0.0.1", port, "bench", password)
    client.BufferSize = 65536  # applied to the session (and copied by its tasks)
    client.ChangeDirectory("pub")
    started = {}
    s0 = cpu_of(server.pid)
    t0, c0 = time.perf_counter(), cpu_self()
    for i in range(PARALLEL):
        client.AsyncGetFile(os.path.join(out, "f%02d" % i), "f%02d" % i)
        started[client.TaskId] = time.perf_counter()
    while client.TaskCount:
        quill.pump(0.02)
    wall, cpu = time.perf_counter() - t0, cpu_self() - c0
    server_cpu = cpu_of(server.pid) - s0
    client.Disconnect()
    if times.errors or len(times.elapsed) != PARALLEL:
        raise SystemExit("a task failed: %r" % times.errors)
    setups = [times.begun[t] - started[t] for t in started]
    return Run(wall, cpu, server_cpu, setups, [times.elapsed[t] for t in started])


def curl_parallel(server, port, password, out):
    s0 = cpu_of(server.pid)
    t0, c0 = time.perf_counter(), cpu_children()
    procs = [subprocess.Popen(["curl", "-sS", "--user", "bench:" + password, "-o",
                               os.path.join(out, "f%02d" % i),
                               "-w", "%{time_pretransfer} %{time_total}\\n",
                               "ftp://127.0.0.1:%d/pub/f%02d" % (port, i)],
                              stdout=subprocess.PIPE, text=True)
             for i in range(PARALLEL)]
    reports = [p.communicate()[0] for p in procs]
    wall, cpu = time.perf_counter() - t0, cpu_children() - c0
    server_cpu = cpu_of(server.pid) - s0
    if any(p.returncode != 0 for p in procs):
        raise SystemExit("curl failed")
    figures = [tuple(float(x) for x in r.split()) for r in reports]
    return Run(wall, cpu, server_cpu, [f[0] for f in figures], [f[1] for f in figures])


def ours_single(server, port, password, out, remote):
    client = quill.FtpClient()
    client.ThrowError = True
    client.Connect("127.0.0.1", port, "bench", password)
    client.BufferSize = 65536
    s0 = cpu_of(server.pid)
    t0, c0 = time.perf_counter(), cpu_self()
    client.GetFile(os.path.join(out, "one"), remote)
    wall, cpu = time.perf_counter() - t0, cpu_self() - c0
    server_cpu = cpu_of(server.pid) - s0
    client.Disconnect()
    return Run(wall, cpu, server_cpu)


def engine_single(engine_get, password, server, port, out, remote):
    env = dict(os.environ, QUILL_BENCH_PASSWORD=password)
    s0 = cpu_of(server.pid)
    t0, c0 = time.perf_counter(), cpu_children()
    subprocess.run([engine_get, str(port), "bench", remote, os.path.join(out, "one")],
                   check=True, env=env)
    wall, cpu = time.perf_counter() - t0, cpu_children() - c0
    return Run(wall, cpu, cpu_of(server.pid) - s0)


def interleave(rounds, first, second):
    """Runs the two sides in turns; the side that goes first alternates.
    One round of each goes before, uncounted: the first run after the files
    were made pays for memory the others find ready."""
    first()
    second()
    a, b = [], []
    for r in range(rounds):
        if r % 2 == 0:
            a.append(first())
            b.append(second())
        else:
            b.append(second())
            a.append(first())
    return a, b


def median(runs, field):
    return statistics.median(getattr(r, field) for r in runs)


def verdict(ok):
    return "goal met" if ok else "goal NOT met"


def parallel_row(args, server, port, password, out, want):
    def checked(fn):
        def run():
            clear(out)
            r = fn(server, port, password, out)
            if not all(sha(os.path.join(out, "f%02d" % i)) == want for i in range(PARALLEL)):
                raise SystemExit("a download differs from the file served")
            return r
        return run

    ours, curl = interleave(args.rounds, checked(ours_parallel), checked(curl_parallel))
    total = PARALLEL * args.mib
    print("%d downloads of %d MiB at once, %d rounds in turns" % (PARALLEL, args.mib, args.rounds))
    print("%6s | %8s %8s %8s %8s %7s | %8s %8s %8s %8s %7s" %
          ("round", "ours s", "cpu s", "server", "set-up", "stalls",
           "curl s", "cpu s", "server", "set-up", "stalls"))
    for i, (o, c) in enumerate(zip(ours, curl), 1):
        print("%6d | %8.3f %8.3f %8.3f %8.3f %7d | %8.3f %8.3f %8.3f %8.3f %7d" %
              (i, o.wall, o.cpu, o.server_cpu, max(o.setups), o.stalls(),
               c.wall, c.cpu, c.server_cpu, max(c.setups), c.stalls()))
    ow, cw = median(ours, "wall"), median(curl, "wall")
    oc, cc = median(ours, "cpu"), median(curl, "cpu")
    osv, csv = median(ours, "server_cpu"), median(curl, "server_cpu")
    print("%6s | %8.3f %8.3f %8.3f %8s %7d | %8.3f %8.3f %8.3f %8s %7d" %
          ("median", ow, oc, osv, "", sum(r.stalls() for r in ours),
           cw, cc, csv, "", sum(r.stalls() for r in curl)))
    for name, runs in (("ours", ours), ("curl", curl)):
        setups = sorted(s for r in runs for s in r.setups)
        transfers = sorted(t - s for r in runs for s, t in zip(r.setups, r.totals))
        print("  %s per download: set-up median %.1f ms, slowest %.1f ms; "
              "transfer median %.3f s, slowest %.3f s" %
              (name, 1000 * statistics.median(setups), 1000 * setups[-1],
               statistics.median(transfers), transfers[-1]))
    # Each round's two runs are taken back to back, so the ratio of a
    # round leaves out most of what the machine's load does between rounds;
    # the goals are judged on the median of those ratios.
    speeds = [c.wall / o.wall for o, c in zip(ours, curl)]
    cheaper = [c.cpu / o.cpu for o, c in zip(ours, curl)]
    cheaper_all = [(c.cpu + c.server_cpu) / (o.cpu + o.server_cpu) for o, c in zip(ours, curl)]
    speed, cpu_ratio = statistics.median(speeds), statistics.median(cheaper)
    print("  ratios of the rounds, throughput: %s" % " ".join("%.2f" % r for r in speeds))
    print("  ratios of the rounds, client processor time: %s" % " ".join("%.2f" % r for r in cheaper))
    print("  aggregate MiB per second (medians): ours %.0f, curl %.0f (%.2fx)" %
          (total / ow, total / cw, cw / ow))
    print("  throughput: %.2fx, median of the rounds (at least %.2fx: %s)" %
          (speed, THROUGHPUT_GOAL, verdict(speed >= THROUGHPUT_GOAL)))
    print("  client processor time (medians): ours %.3f s, curl %.3f s; %.2fx less, median of "
          "the rounds (no more than curl: %s)" % (oc, cc, cpu_ratio, verdict(cpu_ratio >= 1.0)))
    print("  with the server's: ours %.3f s, curl %.3f s; %.2fx less, median of the rounds" %
          (oc + osv, cc + csv, statistics.median(cheaper_all)))
    return speed >= THROUGHPUT_GOAL and cpu_ratio >= 1.0


def single_row(args, server, port, password, out):
    def control(remote):
        def run():
            clear(out)
            return ours_single(server, port, password, out, remote)
        return run

    def engine(remote):
        def run():
            clear(out)
            return engine_single(args.engine_get, password, server, port, out, remote)
        return run

    # What is not the transfer (the engine's start, connect and log in; the
    # commands around a RETR on both sides) is measured on an empty file
    # and taken off, so the ratio is that of the transfers themselves.
    control_empty, engine_empty = interleave(args.rounds, control("pub/empty"), engine("pub/empty"))
    controls, engines = interleave(args.rounds, control("pub/one"), engine("pub/one"))
    total = PARALLEL * args.mib
    print()
    print("one %d MiB get: the control's GetFile against the engine's get, %d rounds in turns" %
          (total, args.rounds))
    print("%6s | %9s %9s | %9s %9s" % ("round", "control s", "cpu s", "engine s", "cpu s"))
    for i, (c, e) in enumerate(zip(controls, engines), 1):
        print("%6d | %9.3f %9.3f | %9.3f %9.3f" % (i, c.wall, c.cpu, e.wall, e.cpu))
    sw, ew = median(controls, "wall"), median(engines, "wall")
    sc, ec = median(controls, "cpu"), median(engines, "cpu")
    print("%6s | %9.3f %9.3f | %9.3f %9.3f" % ("median", sw, sc, ew, ec))
    zw, zew = median(control_empty, "wall"), median(engine_empty, "wall")
    zc, zec = median(control_empty, "cpu"), median(engine_empty, "cpu")
    print("%6s | %9.3f %9.3f | %9.3f %9.3f" % ("empty", zw, zc, zew, zec))
    net_s, net_e = sw - zw, ew - zew
    added_rounds = [(c.wall - zw) / (e.wall - zew) - 1 for c, e in zip(controls, engines)]
    cpu_rounds = [(c.cpu - zc) / (e.cpu - zec) - 1 for c, e in zip(controls, engines)]
    added = statistics.median(added_rounds)
    print("  what the control adds in each round (the empty get's time taken off): %s" %
          " ".join("%+.1f%%" % (100 * a) for a in added_rounds))
    print("  MiB per second (medians, the empty get's time taken off): control %.0f, engine %.0f"
          % (total / net_s, total / net_e))
    print("  the control adds %+.1f%% time, median of the rounds (under %.0f%%: %s); "
          "%+.1f%% processor time" % (100 * added, 100 * CONTROL_GOAL,
                                      verdict(added < CONTROL_GOAL),
                                      100 * statistics.median(cpu_rounds)))
    print("  medians against each other: %+.1f%% time; without taking the empty get off: "
          "%+.1f%% time, %+.1f%% processor time" %
          (100 * (net_s / net_e - 1), 100 * (sw / ew - 1), 100 * (sc / ec - 1)))
    return added < CONTROL_GOAL


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("quillftpd")
    parser.add_argument("engine_get", help="ftpclient_engine_get, the engine's own get")
    parser.add_argument("mib", nargs="?", type=int, default=64)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpus", help="cores for every process of the bench, e.g. 9-10")
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")
    if args.cpus:
        os.sched_setaffinity(0, parse_cpus(args.cpus))
    cores = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    print("cores %s; load average %.2f %.2f %.2f" % ((cores,) + os.getloadavg()))
    work = tempfile.mkdtemp(prefix="tasks-bench-", dir="/dev/shm")
    ok = True
    try:
        root = os.path.join(work, "root")
        os.makedirs(os.path.join(root, "pub"))
        body = secrets.token_bytes(args.mib << 20)
        first = os.path.join(root, "pub", "f00")
        with open(first, "wb") as f:
            f.write(body)
        for i in range(1, PARALLEL):
            os.link(first, os.path.join(root, "pub", "f%02d" % i))
        with open(os.path.join(root, "pub", "one"), "wb") as f:
            for _ in range(PARALLEL):
                f.write(body)
        open(os.path.join(root, "pub", "empty"), "wb").close()
        del body
        password = "B" + secrets.token_hex(8)
        users = os.path.join(work, "users")
        with open(users, "w") as f:
            f.write("bench:%s:0xFFFF\n" % password)
        os.chmod(users, 0o600)
        port = free_port()
        server = subprocess.Popen([args.quillftpd, "--root", root, "--listen", "127.0.0.1",
                                   "--port", str(port), "--users", users, "--command-pause", "0"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_banner(port)
            out = os.path.join(work, "out")
            ok = parallel_row(args, server, port, password, out, sha(first)) and ok
            ok = single_row(args, server, port, password, out) and ok
        finally:
            server.terminate()
            server.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    print("all goals met" if ok else "some goals NOT met")


if __name__ == "__main__":
    main()
