#!/usr/bin/python3
"""Throughput and client CPU of quillftp and curl, side by side in one run,
against vsftpd on loopback: a 1 GiB download and upload, plain and with
PROT P (explicit TLS). Prints MiB/s and CPU seconds per GiB for each client
and the ratios quillftp/curl (throughput: higher is better; CPU: lower).

usage: transfer_bench.py QUILLFTP [SIZE_MIB]   (run as root)"""

import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time

VSFTPD = "/opt/quill-peers/usr/sbin/vsftpd"
ACCOUNT = "qcb" + secrets.token_hex(4)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def timed(cmd):
    """Wall seconds and the child's user+system CPU seconds."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), err))
    return wall, usage.ru_utime + usage.ru_stime


def main():
    if os.geteuid() != 0:
        print("needs root (a system account for vsftpd)")
        return 1
    quillftp = os.path.abspath(sys.argv[1])
    size_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    work = tempfile.mkdtemp(prefix="quillftp-bench-")
    os.chmod(work, 0o755)
    home = os.path.join(work, "home")
    os.makedirs(home)
    password = "Bp" + secrets.token_hex(8)
    if subprocess.run(["useradd", "-M", "-d", home, "-s", "/bin/sh", ACCOUNT],
                      capture_output=True).returncode != 0:
        subprocess.run(["usermod", "-d", home, ACCOUNT], check=True, capture_output=True)
    subprocess.run(["chpasswd"], input=("%s:%s\n" % (ACCOUNT, password)).encode(), check=True)
    shutil.chown(home, ACCOUNT, ACCOUNT)
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                    "/CN=localhost", "-days", "2", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    big = os.path.join(home, "big.bin")
    with open(big, "wb") as f:
        chunk = secrets.token_bytes(1 << 20)
        for _ in range(size_mib):
            f.write(chunk)
    shutil.chown(big, ACCOUNT, ACCOUNT)
    port = free_port()
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    conf = os.path.join(work, "vsftpd.conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % port,
            "background=NO", "anonymous_enable=NO", "local_enable=YES", "write_enable=YES",
            "chroot_local_user=YES", "allow_writeable_chroot=YES", "seccomp_sandbox=NO",
            "secure_chroot_dir=" + empty, "pam_service_name=quillftp-bench", "check_shell=NO",
            "userlist_enable=NO", "tcp_wrappers=NO", "xferlog_enable=NO", "syslog_enable=NO",
            "ssl_enable=YES", "rsa_cert_file=" + cert, "rsa_private_key_file=" + key,
            "require_ssl_reuse=YES", "ssl_ciphers=HIGH", "allow_anon_ssl=NO",
            "force_local_logins_ssl=NO", "force_local_data_ssl=NO"]) + "\n")
    server = subprocess.Popen([VSFTPD, conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    base = "ftp://%s:%s@127.0.0.1:%d/" % (ACCOUNT, password, port)
    rows = []
    try:
        for tls in (False, True):
            q_tls = ["--tls", "explicit", "--trust"] if tls else []
            c_tls = ["--ssl-reqd", "-k"] if tls else []
            cases = [
                ("download", [quillftp, "--quiet"] + q_tls + ["get", base + "big.bin", "/dev/null"],
                 ["curl", "-s", "-S"] + c_tls + ["-o", "/dev/null", base + "big.bin"]),
                ("upload", [quillftp, "--quiet"] + q_tls + ["put", big, base + "up-q.bin"],
                 ["curl", "-s", "-S"] + c_tls + ["-T", big, base + "up-c.bin"]),
            ]
            for what, ours, theirs in cases:
                q_wall, q_cpu = timed(ours)
                c_wall, c_cpu = timed(theirs)
                gib = size_mib / 1024.0
                rows.append(("%s %s" % (what, "PROT P" if tls else "plain"),
                             size_mib / q_wall, q_cpu / gib, size_mib / c_wall, c_cpu / gib))
    finally:
        server.terminate()
        server.wait()
        subprocess.run(["userdel", ACCOUNT], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
    print("%-18s %12s %12s %12s %12s %9s %9s" % ("case", "quillftp MiB/s", "CPU s/GiB",
                                                 "curl MiB/s", "CPU s/GiB", "rate x", "CPU x"))
    for name, qr, qc, cr, cc in rows:
        print("%-18s %14.1f %12.2f %12.1f %12.2f %9.2f %9.2f" % (name, qr, qc, cr, cc, qr / cr,
                                                                qc / cc if cc else 0.0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
