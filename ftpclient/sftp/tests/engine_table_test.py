#!/usr/bin/python3
"""One table of engine cases (engine_table) against FTP and SFTP servers on
127.0.0.1: vsftpd and quillftpd, started as the FTP peer tests start them,
and sshd's sftp-server, started as the SFTP peer tests start it.

Usage: engine_table_test.py ENGINE_TABLE QUILLFTPD
Exits 77 (skipped) when the servers cannot be started here.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "ssh", "tests"))
import peers_test as ftp_peers  # noqa: E402
import sshd_peers_test as ssh_peers  # noqa: E402

SKIP = 77


def run_table(table, kind, port, user, password, server_dir, work, home):
    env = dict(os.environ, ENGINE_TABLE_PASSWORD=password, HOME=home)
    r = subprocess.run([table, kind, "127.0.0.1", str(port), user, work, server_dir],
                       capture_output=True, text=True, env=env, timeout=180)
    return r.returncode, r.stdout + r.stderr


def main():
    table, quillftpd = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.geteuid() != 0:
        print("skipped: the servers need root (system accounts, chroot)")
        return SKIP
    if not os.path.exists(os.path.join(ftp_peers.PEERS, "usr/sbin/vsftpd")) or \
            not os.path.exists(ssh_peers.SSHD):
        print("skipped: vsftpd or sshd is missing")
        return SKIP
    work = tempfile.mkdtemp(prefix="engine-table-")
    os.chmod(work, 0o755)
    ftp_peers.WORK = work
    ftp_peers.QUILLFTPD = quillftpd
    ssh_peers.ENV = ssh_peers.Env()
    # Our client records host keys in ~/.ssh/known_hosts: a home of its own.
    client_home = os.path.join(work, "client-home")
    os.makedirs(os.path.join(client_home, ".ssh"))
    servers = []
    results = {}
    try:
        home, password = ftp_peers.make_account()
        vsftpd = ftp_peers.vsftpd(home, password)
        servers.append(vsftpd)
        quill = ftp_peers.quillftpd_peer()
        servers.append(quill)
        sshd_port, sshd = ssh_peers.ENV.start("table", {})
        plan = {
            "vsftpd": (vsftpd.port, vsftpd.user, vsftpd.password, home),
            "quillftpd": (quill.port, quill.user, quill.password,
                          os.path.join(work, "quillftpd-root-plain")),
            "sftp": (sshd_port, ssh_peers.ENV.user, ssh_peers.ENV.password, ssh_peers.ENV.home),
        }
        # The servers are independent: the three runs go at once.
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            futures = {kind: pool.submit(run_table, table, kind, port, user, pw, where,
                                         os.path.join(work, "client-" + kind), client_home)
                       for kind, (port, user, pw, where) in plan.items()}
            for kind, fut in futures.items():
                results[kind] = fut.result()
        ssh_peers.ENV.stop(sshd)
    finally:
        for s in servers:
            s.stop()
        subprocess.run(ftp_peers.ACCOUNT_LOCK + ["userdel", ftp_peers.ACCOUNT],
                       capture_output=True)
        ssh_peers.ENV.close()
    failed = False
    for kind, (code, out) in results.items():
        print("== %s" % kind)
        print(out, end="")
        failed |= code != 0
    if not failed:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("work folder kept: " + work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
