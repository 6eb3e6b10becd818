#!/usr/bin/python3
"""quillftpd beside vsftpd and pure-ftpd on loopback, in one run.

Sections (--only picks some): login (sessions per second), memory (idle
sessions), transfer (curl downloads and uploads, plain and PROT P). See
README.md in this folder. Run through run.sh, which raises the descriptor
limit and removes the scratch folder whatever happens.
"""
import argparse
import os
import shutil
import signal
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, HERE)

import login_bench  # noqa: E402
import servers  # noqa: E402
import transfer_bench  # noqa: E402

GIB = transfer_bench.GIB


def parse_args():
    top = os.path.normpath(os.path.join(HERE, "..", ".."))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quillftpd", default=os.path.join(
        top, "build/bench-ftpsrv/apps/quillftpd/quillftpd"))
    ap.add_argument("--peers", default="/opt/quill-peers")
    ap.add_argument("--work", help="scratch folder (default: a new one in /dev/shm)")
    ap.add_argument("--only", default="login,memory,transfer",
                    help="comma-separated sections: login, memory, transfer")
    ap.add_argument("--quick", action="store_true",
                    help="smoke run: 1 s per login measurement, 100 idle sessions, 64 MiB")
    ap.add_argument("--seconds", type=float, help="seconds per login measurement (5)")
    ap.add_argument("--clients", type=int, help="concurrent login clients (50)")
    ap.add_argument("--idle", type=int, help="idle sessions held for the memory row (1000)")
    ap.add_argument("--size", type=int, help="transfer size in MiB (1024)")
    ap.add_argument("--parallel", type=int, help="parallel downloads of that file (16)")
    ap.add_argument("--repeat", type=int,
                    help="runs of each transfer row and server, the servers taking turns; "
                    "medians are shown (5)")
    ap.add_argument("--tls-suite", default="TLS_AES_128_GCM_SHA256",
                    choices=sorted(transfer_bench.TLS12_EQUIVALENT) + ["any"],
                    help="the one TLS 1.3 suite curl offers in TLS rows (with its TLS 1.2 "
                    "equivalent), so that every server encrypts with the same cipher; "
                    "'any' leaves the choice to curl and the servers")
    ap.add_argument("--rows", help="comma-separated transfer rows to run (default all): " +
                    ", ".join(r[0] for r in transfer_bench.ROWS))
    args = ap.parse_args()
    quick = dict(seconds=1.0, clients=50, idle=100, size=64, parallel=16, repeat=3)
    full = dict(seconds=5.0, clients=50, idle=1000, size=1024, parallel=16, repeat=5)
    for k, v in (quick if args.quick else full).items():
        if getattr(args, k) is None:
            setattr(args, k, v)
    args.only = set(args.only.split(","))
    known_rows = [r[0] for r in transfer_bench.ROWS]
    args.rows = set(args.rows.split(",")) if args.rows else set(known_rows)
    if args.rows - set(known_rows):
        ap.error("unknown row(s): %s" % ", ".join(sorted(args.rows - set(known_rows))))
    if args.tls_suite == "any":
        args.tls_suite = None
    unknown = args.only - {"login", "memory", "transfer"}
    if unknown:
        ap.error("unknown section(s): %s" % ", ".join(sorted(unknown)))
    return args


def ratio(ours, theirs):
    return "%.2fx" % (ours / theirs) if ours is not None and theirs else "n/a"


def section_login(args, env):
    rows = [
        servers.Quill(env, args.quillftpd),
        servers.Quill(env, args.quillftpd, pause=0),
        servers.Quill(env, args.quillftpd, pause=0, system_account=True),
        servers.Vsftpd(env, args.peers),
        servers.PureFtpd(env, args.peers),
        servers.PureFtpd(env, args.peers, system_account=True),
    ]
    print("\n== Login sessions per second (connect, USER, PASS, QUIT), %.0f s each ==" %
          args.seconds)
    print("%-30s %-24s %12s %12s  %s" % ("server", "account", "1 client",
                                         "%d clients" % args.clients, "errors"))
    results = []
    for s in rows:
        s.start()
        try:
            one, e1, w1 = login_bench.login_rate(s, 1, args.seconds)
            many, e2, w2 = login_bench.login_rate(s, args.clients, args.seconds)
        finally:
            s.stop()
        results.append((s, one, many))
        why = w1 or w2
        print("%-30s %-24s %10.0f/s %10.0f/s  %d%s" % (s.name, s.kind, one, many, e1 + e2,
                                                        ("  (" + why + ")") if why else ""),
              flush=True)
    peers = [r for r in results if not isinstance(r[0], servers.Quill)]
    b1 = max(peers, key=lambda r: r[1])
    bn = max(peers, key=lambda r: r[2])
    print("\nratios to the faster peer (goal >= 1.5x): 1 client against %s (%s), "
          "%d clients against %s (%s)" % (b1[0].name, b1[0].kind, args.clients, bn[0].name,
                                          bn[0].kind))
    for s, one, many in results:
        if isinstance(s, servers.Quill):
            print("  %-30s %-24s 1 client %6s   %d clients %6s" %
                  (s.name, s.kind, ratio(one, b1[1]), args.clients, ratio(many, bn[2])))
    sys_peers = [r for r in peers if r[0].kind.startswith("system")]
    if sys_peers:
        s1 = max(sys_peers, key=lambda r: r[1])
        sn = max(sys_peers, key=lambda r: r[2])
        for s, one, many in results:
            if isinstance(s, servers.Quill) and s.system_account:
                print("  same account kind (system): 1 client %s against %s, %d clients %s "
                      "against %s" % (ratio(one, s1[1]), s1[0].name, args.clients,
                                      ratio(many, sn[2]), sn[0].name))


def section_memory(args, env):
    rows = [servers.Quill(env, args.quillftpd), servers.Vsftpd(env, args.peers),
            servers.PureFtpd(env, args.peers)]
    print("\n== %d idle logged-in sessions: memory of the server's process tree ==" %
          args.idle)
    print("%-30s %-24s %12s %12s %12s" % ("server", "account", "RSS", "PSS", "NOOP 200"))
    for s in rows:
        s.start()
        try:
            rss, pss, answered, why = login_bench.idle_memory(s, args.idle)
        finally:
            s.stop()
        mark = ""
        if isinstance(s, servers.Quill):
            ok = rss < 200 * 1024 and answered == args.idle
            mark = "  goal < 200 MiB, all answer: %s" % ("met" if ok else "NOT met")
        print("%-30s %-24s %8.1f MiB %8.1f MiB %7d/%d%s%s" %
              (s.name, s.kind, rss / 1024.0, pss / 1024.0, answered, args.idle, mark,
               ("  (" + why + ")") if why else ""), flush=True)
    print("RSS adds up every process's resident pages, so a server that forks per session "
          "counts its shared pages once per process; PSS shares them out.")


def _median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2.0


# The goals of this benchmark: (row, peer label, measure, bound, wording).
GOALS = [
    ("retr", "vsftpd", "throughput", 1.00, "plain RETR throughput >= 1.00x vsftpd"),
    ("retr", "pure", "throughput", 1.20, "plain RETR throughput >= 1.20x pure-ftpd"),
    ("retr-tls", "pure", "cpu", 0.75, "RETR PROT P server CPU/GiB <= 0.75x pure-ftpd"),
    ("retr-tls-par", "pure", "cpu", 0.75, "RETR PROT P x%(par)d server CPU/GiB <= 0.75x pure-ftpd"),
    ("retr-tls-par", "pure", "throughput", 1.30,
     "RETR PROT P x%(par)d throughput >= 1.30x pure-ftpd"),
]


def section_transfer(args, env):
    rows = [servers.Quill(env, args.quillftpd, pause=None), servers.Vsftpd(env, args.peers),
            servers.PureFtpd(env, args.peers)]
    print("\n== Transfers with curl, %d MiB each, loopback: throughput and server CPU per GiB, "
          "median of %d runs, the servers taking turns run by run ==" % (args.size, args.repeat))
    base = {}
    for s in rows:
        base[s.label] = transfer_bench.baseline_cpu(s)
    table = {}
    notes = []
    for key, title, tls, upload, parallel in transfer_bench.ROWS:
        if key not in args.rows:
            continue
        parallel = parallel or args.parallel
        if "%d" in title:
            title = title % parallel
        runs = {s.label: [] for s in rows}
        failures = {s.label: [] for s in rows}
        unsupported = set()
        # Run by run, every server in turn (the first one changing each
        # run), so that a busy spell on a shared machine hits all of them
        # alike instead of one server's whole series.
        for rep in range(max(1, args.repeat)):
            order = rows[rep % len(rows):] + rows[:rep % len(rows)]
            for s in order:
                if s.label in unsupported:
                    continue
                try:
                    r = transfer_bench.transfer_row(s, env, tls, upload, parallel, base[s.label])
                except Exception as e:  # counted and shown, the run goes on
                    failures[s.label].append(str(e))
                    continue
                if r is None:
                    unsupported.add(s.label)
                    continue
                runs[s.label].append(r)
        for s in rows:
            got, failed = runs[s.label], failures[s.label]
            if got:
                table[(key, s.label)] = (_median([r[0] for r in got]),
                                         _median([r[1] for r in got]),
                                         next((r[2] for r in got if r[2]), ""),
                                         _median([r[3] for r in got]), len(got),
                                         _median([r[4] for r in got]))
            elif failed:
                table[(key, s.label)] = ("error", failed[0])
            else:
                table[(key, s.label)] = None
            if got and failed:
                notes.append("%s %s: %d of %d runs failed, first: %s" %
                             (title, s.name, len(failed), len(failed) + len(got), failed[0]))
            r = table[(key, s.label)]
            if r and r[0] != "error" and r[2]:
                notes.append("%s %s: %s" % (title, s.name, r[2]))
        clients = ["%s %.3f" % (s.name, table[(key, s.label)][5]) for s in rows
                   if table.get((key, s.label)) and table[(key, s.label)][0] != "error"]
        if clients:
            notes.append("%s: client (curl) CPU s/GiB: %s" % (title, ", ".join(clients)))
        if tls:
            negotiated = {table[(key, s.label)][2] for s in rows
                          if table.get((key, s.label)) and table[(key, s.label)][0] != "error"}
            if len(negotiated) > 1:
                notes.append("%s: the servers negotiated different suites, the row compares "
                             "unlike work" % title)
        print(_transfer_line(title, key, rows, table), flush=True)
    print("(MB/s = 10^6 bytes per second of the data phase; s/GiB server CPU, user + system; "
          "ms from curl's start to the first data byte: connect, login and the commands "
          "before the transfer)")
    print("\n%-20s %-34s %s" % ("ratios of ours", "throughput: vsftpd   pure-ftpd",
                               "CPU/GiB: vsftpd   pure-ftpd"))
    ratios = {}
    for key, title, tls, upload, parallel in transfer_bench.ROWS:
        if key not in args.rows:
            continue
        parallel = parallel or args.parallel
        if "%d" in title:
            title = title % parallel
        ours = table.get((key, rows[0].label))
        cells_tp, cells_cpu = [], []
        for s in rows[1:]:
            peer = table.get((key, s.label))
            if not ours or ours[0] == "error" or not peer or peer[0] == "error":
                cells_tp.append("n/a")
                cells_cpu.append("n/a")
                continue
            ratios[(key, s.label, "throughput")] = ours[0] / peer[0]
            ratios[(key, s.label, "cpu")] = ours[1] / peer[1] if peer[1] else None
            cells_tp.append(ratio(ours[0], peer[0]))
            cells_cpu.append(ratio(ours[1], peer[1]))
        print("  %-18s %19s %11s %18s %11s" % (title, cells_tp[0], cells_tp[1], cells_cpu[0],
                                               cells_cpu[1]))
    print("\ngoals:")
    for key, peer, measure, bound, text in GOALS:
        value = ratios.get((key, peer, measure))
        if value is None:
            verdict = "n/a"
        else:
            ok = value >= bound if measure == "throughput" else value <= bound
            verdict = "%.2fx, %s" % (value, "met" if ok else "NOT met")
        print("  %-58s %s" % (text % {"par": args.parallel}, verdict))
    for r in rows:
        print("  baseline (start, one greeting, stop) of %s: %.3f s CPU, subtracted" %
              (r.name, base[r.label]))
    for n in notes:
        print("  " + n)
    for (key, label), r in sorted(table.items()):
        if r and r[0] == "error":
            print("  error in %s / %s: %s" % (key, label, r[1]))


def _transfer_line(title, key, rows, table):
    cells = []
    for s in rows:
        r = table.get((key, s.label))
        if r is None:
            cells.append("%s n/a" % s.name)
        elif r[0] == "error":
            cells.append("%s error" % s.name)
        else:
            cells.append("%s %6.0f MB/s %.3f s/GiB %3.0f ms" %
                         (s.name, r[0] * GIB / 1e6, r[1], r[3] * 1000))
    return "%-18s %s" % (title, " | ".join(cells))


def main():
    args = parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the peers bind as root and check system accounts")
    if not os.access(args.quillftpd, os.X_OK):
        sys.exit("no quillftpd at %s (build it, see README.md)" % args.quillftpd)
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, max(soft, 4 * args.idle + 1024))
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    if want < 2 * args.idle + 256:
        print("warning: descriptor limit %d is low for %d idle sessions" % (want, args.idle))

    def stop(signum, _frame):
        raise KeyboardInterrupt("signal %d" % signum)
    signal.signal(signal.SIGTERM, stop)
    servers.become_subreaper()
    own_work = args.work is None
    work = args.work or tempfile.mkdtemp(prefix="quill-ftpbench.", dir="/dev/shm")
    env = servers.Env(work, args.size)
    env.tls_suite = args.tls_suite
    try:
        env.setup(need_files="transfer" in args.only)
        print("quillftpd %s; peers from %s; scratch %s" % (args.quillftpd, args.peers, work))
        print("TLS rows: curl offers %s" % ("only %s (or %s under TLS 1.2)" % (
            args.tls_suite, transfer_bench.TLS12_EQUIVALENT[args.tls_suite])
            if args.tls_suite else "its default suites"))
        print("accounts: quillftpd virtual user from its users file (plain compare) or the system "
              "account through PAM; vsftpd the system account '%s' through PAM (it has no "
              "user table of its own); pure-ftpd a PureDB virtual user or the system account. "
              "Every hash is the same MD5-crypt string." % servers.ACCOUNT)
        if "login" in args.only:
            section_login(args, env)
        if "memory" in args.only:
            section_memory(args, env)
        if "transfer" in args.only:
            section_transfer(args, env)
    finally:
        env.cleanup()
        if own_work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit("interrupted; servers stopped and scratch files removed")
