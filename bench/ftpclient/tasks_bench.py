#!/usr/bin/python3
"""Background downloads of the client control against curl, on quillftpd over
loopback, and what the control costs over the engine for one large get.

    PYTHONPATH=build/release/python bench/ftpclient/tasks_bench.py \
        build/release/apps/quillftpd/quillftpd \
        build/release/bench/ftpclient/ftpclient_engine_get [MiB]

Row 1: 16 downloads of MiB (default 64) at once: the control's AsyncGetFile
tasks in this process against 16 curl processes, wall time and processor
time (ours: this process; curl: its children). Row 2: one file of 16 x MiB
(1 GiB by default) with the control's GetFile against the engine's own get
(ftpclient_engine_get, nothing above the engine); both with 64 KiB blocks. Ratios above 1 mean
ours is faster or cheaper. The files go to /dev/shm so the disk stays out
of it."""
import hashlib
import os
import resource
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import quill

PARALLEL = 16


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


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def clear(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def ours_parallel(port, password, out):
    client = quill.FtpClient()
    client.ThrowError = True
    client.Connect("127.0.0.1", port, "bench", password)
    client.BufferSize = 65536  # applied to the session (and copied by its tasks)
    client.ChangeDirectory("pub")
    t0, c0 = time.perf_counter(), cpu_self()
    for i in range(PARALLEL):
        client.AsyncGetFile(os.path.join(out, "f%02d" % i), "f%02d" % i)
    while client.TaskCount:
        quill.pump(0.02)
    wall, cpu = time.perf_counter() - t0, cpu_self() - c0
    client.Disconnect()
    return wall, cpu


def curl_parallel(port, password, out):
    t0, c0 = time.perf_counter(), cpu_children()
    procs = [subprocess.Popen(["curl", "-sS", "--user", "bench:" + password, "-o",
                               os.path.join(out, "f%02d" % i),
                               "ftp://127.0.0.1:%d/pub/f%02d" % (port, i)])
             for i in range(PARALLEL)]
    for p in procs:
        if p.wait() != 0:
            raise SystemExit("curl failed")
    return time.perf_counter() - t0, cpu_children() - c0


def ours_single(port, password, out):
    client = quill.FtpClient()
    client.ThrowError = True
    client.Connect("127.0.0.1", port, "bench", password)
    client.BufferSize = 65536
    t0, c0 = time.perf_counter(), cpu_self()
    client.GetFile(os.path.join(out, "one"), "pub/one")
    wall, cpu = time.perf_counter() - t0, cpu_self() - c0
    client.Disconnect()
    return wall, cpu


def engine_single(engine_get, port, password, out):
    env = dict(os.environ, QUILL_BENCH_PASSWORD=password)
    t0, c0 = time.perf_counter(), cpu_children()
    subprocess.run([engine_get, str(port), "bench", "pub/one", os.path.join(out, "one")],
                   check=True, env=env)
    return time.perf_counter() - t0, cpu_children() - c0


def best(fn, rounds=3):
    """The run with the least wall time of a few (the machine is shared)."""
    return min((fn() for _ in range(rounds)), key=lambda r: r[0])


def main():
    quillftpd, engine_get = sys.argv[1], sys.argv[2]
    mib = int(sys.argv[3]) if len(sys.argv) > 3 else 64
    work = tempfile.mkdtemp(prefix="tasks-bench-", dir="/dev/shm")
    try:
        root = os.path.join(work, "root")
        os.makedirs(os.path.join(root, "pub"))
        body = secrets.token_bytes(mib << 20)
        first = os.path.join(root, "pub", "f00")
        with open(first, "wb") as f:
            f.write(body)
        for i in range(1, PARALLEL):
            os.link(first, os.path.join(root, "pub", "f%02d" % i))
        with open(os.path.join(root, "pub", "one"), "wb") as f:
            for _ in range(PARALLEL):
                f.write(body)
        password = "B" + secrets.token_hex(8)
        users = os.path.join(work, "users")
        with open(users, "w") as f:
            f.write("bench:%s:0xFFFF\n" % password)
        os.chmod(users, 0o600)
        port = free_port()
        server = subprocess.Popen([quillftpd, "--root", root, "--listen", "127.0.0.1", "--port",
                                   str(port), "--users", users, "--command-pause", "0"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_banner(port)
            out = os.path.join(work, "out")
            want = sha(first)

            def run_ours():
                clear(out)
                r = ours_parallel(port, password, out)
                assert all(sha(os.path.join(out, "f%02d" % i)) == want for i in range(PARALLEL))
                return r

            def run_curl():
                clear(out)
                r = curl_parallel(port, password, out)
                assert all(sha(os.path.join(out, "f%02d" % i)) == want for i in range(PARALLEL))
                return r

            total = PARALLEL * mib
            ow, oc = best(run_ours)
            cw, cc = best(run_curl)
            print("%-44s %10s %10s %8s" % ("", "ours", "curl", "ratio"))
            print("%-44s %8.0f/s %8.0f/s %7.2fx" % ("%d x %d MiB at once, MiB per second" % (PARALLEL, mib),
                                                   total / ow, total / cw, cw / ow))
            print("%-44s %9.2fs %9.2fs %7.2fx" % ("  processor time, all downloads", oc, cc, cc / oc))

            def run_control():
                clear(out)
                return ours_single(port, password, out)

            def run_engine():
                clear(out)
                return engine_single(engine_get, port, password, out)

            sw, sc = best(run_control)
            ew, ec = best(run_engine)
            print("%-44s %10s %10s %8s" % ("", "control", "engine", "ratio"))
            print("%-44s %8.0f/s %8.0f/s %7.2fx" % ("one %d MiB get, MiB per second" % total,
                                                   total / sw, total / ew, ew / sw))
            print("%-44s %9.2fs %9.2fs %7.2fx" % ("  processor time", sc, ec, ec / sc))
        finally:
            server.terminate()
            server.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
