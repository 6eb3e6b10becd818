"""Transfers with curl: one download, one upload, plain and under PROT P, and
parallel downloads. Each row starts a fresh server, so that its processor
time is exactly the row's: after the transfer the server's sessions are
waited for, the server is stopped and wait4() of it returns the time of the
server and of every process it reaped; session processes orphaned on the way
are adopted by this driver (subreaper) and their time is added. The time a bare start, one greeting
and a stop take is measured once per server and subtracted.
"""
import os
import re
import resource
import subprocess
import time

GIB = float(1 << 30)

# The TLS 1.2 suite that matches each TLS 1.3 one (same cipher and hash),
# offered beside it so that a server without TLS 1.3 meets the same cipher.
TLS12_EQUIVALENT = {
    "TLS_AES_128_GCM_SHA256": "ECDHE-RSA-AES128-GCM-SHA256",
    "TLS_AES_256_GCM_SHA384": "ECDHE-RSA-AES256-GCM-SHA384",
    "TLS_CHACHA20_POLY1305_SHA256": "ECDHE-RSA-CHACHA20-POLY1305",
}


def _curl(server, tls, upload_from=None, remote="big.bin", log=None, suite=None):
    url = "ftp://%s:%s@127.0.0.1:%d/%s" % (server.user, server.password, server.port, remote)
    cmd = ["curl", "--silent", "--show-error", "--max-time", "1800",
           "--write-out", "%{size_download} %{size_upload} %{time_pretransfer} "
           "%{time_starttransfer} %{time_total}"]
    if tls:
        cmd += ["--ssl-reqd", "--insecure"]
        if suite:
            # Servers choose suites differently (by their own order or the
            # client's), and the cipher is a large part of a TLS transfer's
            # cost: curl offers one suite, so every server encrypts alike.
            cmd += ["--tls13-ciphers", suite, "--ciphers", TLS12_EQUIVALENT[suite]]
    if log:
        cmd += ["--verbose", "--stderr", log]
    if upload_from:
        cmd += ["--upload-file", upload_from]
    else:
        cmd += ["--output", "/dev/null"]
    proc = subprocess.Popen(cmd + [url], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    proc.launched = time.monotonic()
    proc.upload = bool(upload_from)
    proc.log = log
    return proc


def _finish(proc):
    """(bytes moved, data phase start, data phase end) on the monotonic clock.
    The data phase starts when curl is about to send the first byte of an
    upload, or has the first byte of a download; the commands before it
    (login, TYPE, EPSV, SIZE, RETR/STOR) are shown apart."""
    out, err = proc.communicate()
    if proc.returncode != 0:
        if not err.strip() and proc.log:
            with open(proc.log, errors="replace") as f:
                err = "".join(f.readlines()[-3:])
        raise RuntimeError("curl failed (%d): %s" % (proc.returncode, err.strip()[:300]))
    down, up, pre, first, total = out.split()
    start = float(pre) if proc.upload else float(first)
    return (int(up) if proc.upload else int(down)), proc.launched + start, \
        proc.launched + float(total)


def _cipher(log):
    try:
        with open(log, errors="replace") as f:
            m = re.search(r"SSL connection using (\S+) / (\S+)", f.read())
    except OSError:
        return ""
    return "%s %s" % (m.group(1), m.group(2)) if m else ""


def baseline_cpu(server):
    server.start(False)
    return server.stop()


ROWS = [
    # (key, title, tls, upload, parallel)
    ("retr", "RETR", False, False, 1),
    ("stor", "STOR", False, True, 1),
    ("retr-tls", "RETR PROT P", True, False, 1),
    ("stor-tls", "STOR PROT P", True, True, 1),
    ("retr-par", "RETR x%d parallel", False, False, None),
    ("retr-tls-par", "RETR PROT P x%d", True, False, None),
]


def transfer_row(server, env, tls, upload, parallel, base_cpu):
    """(GiB/s of the data phase, server CPU s per GiB, note, seconds from
    start of curl to the data phase, curl's CPU s per GiB) or None when the
    server cannot."""
    if tls and not server.supports_tls():
        return None
    server.start(tls)
    note = ""
    try:
        log = os.path.join(server.dir, "curl-tls.log") if tls else None
        # curl's own time: it shares the two cores with the server, so
        # where both are busy it bounds the throughput as well.
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        if upload:
            target = "upload.bin"
            procs = [_curl(server, tls, upload_from=env.upload_source, remote=target, log=log,
                           suite=env.tls_suite)]
        else:
            procs = [_curl(server, tls, log=log if i == 0 else None, suite=env.tls_suite)
                     for i in range(parallel)]
        moved = 0
        starts, ends = [], []
        for p in procs:
            n, start, end = _finish(p)
            moved += n
            starts.append(start)
            ends.append(end)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        client_cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
        elapsed = max(ends) - min(starts)
        setup = sum(starts) / len(starts) - sum(p.launched for p in procs) / len(procs)
        expected = env.size * len(procs)
        if moved != expected:
            raise RuntimeError("moved %d bytes, expected %d" % (moved, expected))
        if upload:
            stored = os.path.join(env.data, target)
            if os.path.getsize(stored) != env.size:
                raise RuntimeError("stored file has %d bytes" % os.path.getsize(stored))
        if not server.settle():
            note = "sessions still alive at stop"
        if tls:
            note = _cipher(log) or note
    finally:
        cpu = server.stop()
        try:
            os.unlink(os.path.join(env.data, "upload.bin"))
        except FileNotFoundError:
            pass
    gib = moved / GIB
    return gib / elapsed, max(0.0, cpu - base_cpu) / gib, note, setup, client_cpu / gib
