#!/usr/bin/python3
"""Real FTP clients (Python ftplib, curl, lftp) against quillftpd on loopback.

Usage: real_clients.py PATH-TO-QUILLFTPD
"""
import ftplib
import hashlib
import io
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

# Tests running at the same time change the system's account files one at a
# time: useradd and friends refuse to run while another holds their lock.
ACCOUNT_LOCK = ["flock", "/tmp/quill-test-accounts.lock"]

SERVER = None


class Quillftpd:
    """Starts quillftpd on a free port and stops it with SIGTERM."""

    def __init__(self, root, *flags, users=None, listen="127.0.0.1"):
        self.listen = listen
        self.args = [SERVER, "--root", root, "--listen", listen, "--port", "0",
                     "--server-name", "testhost", "--command-pause", "0"] + list(flags)
        if users is not None:
            self.args += ["--users", users]

    def __enter__(self):
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("listening on %s:" % self.listen):
            self.proc.kill()
            raise RuntimeError("quillftpd did not start: %r %s" % (line, self.proc.stderr.read()))
        self.port = int(line.rsplit(":", 1)[1])
        return self

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=20)
        self.proc.stdout.close()
        self.proc.stderr.close()
        if exc[0] is None and code != 0:
            raise AssertionError("quillftpd exited with %d" % code)


class RealClients(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quillftpd-")
        self.root = os.path.join(self.tmp, "root")
        os.makedirs(os.path.join(self.root, "docs", "deep"))
        with open(os.path.join(self.root, "docs", "a.txt"), "w") as f:
            f.write("hello\n")
        self.users = os.path.join(self.tmp, "users")
        with open(self.users, "w") as f:
            f.write("# test users\nclerk:s3cret\nviewer:look:0x89:docs\n")
        os.chmod(self.users, 0o600)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_ftplib_walks_makes_renames_removes(self):
        with Quillftpd(self.root, users=self.users) as srv:
            ftp = ftplib.FTP()
            self.assertTrue(ftp.connect("127.0.0.1", srv.port).startswith("220 testhost"))
            ftp.login("clerk", "s3cret")
            self.assertEqual(ftp.pwd(), "/")
            ftp.cwd("docs/deep")
            self.assertEqual(ftp.pwd(), "/docs/deep")
            ftp.cwd("..")
            self.assertEqual(ftp.size("a.txt"), 6)
            self.assertRegex(ftp.sendcmd("MDTM a.txt"), r"^213 \d{14}$")
            feat = ftp.sendcmd("FEAT")
            self.assertIn("SIZE", feat)
            self.assertIn("MDTM", feat)
            self.assertIn("Syntax: SIZE filename", ftp.sendcmd("HELP SIZE"))
            self.assertEqual(ftp.mkd("new"), "/docs/new")
            ftp.rename("new", "renamed")
            ftp.rename("a.txt", "b.txt")
            ftp.rmd("renamed")
            ftp.delete("b.txt")
            with self.assertRaises(ftplib.error_perm):
                ftp.cwd("../../..")
                ftp.cwd("etc")
            ftp.quit()
        self.assertFalse(os.path.exists(os.path.join(self.root, "docs", "renamed")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "docs", "b.txt")))

    def test_ftplib_rights_and_wrong_password(self):
        with Quillftpd(self.root, "--fast-failures", users=self.users) as srv:
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", srv.port)
            with self.assertRaises(ftplib.error_temp):
                ftp.login("clerk", "wrong")
            ftp.login("viewer", "look")
            self.assertEqual(ftp.pwd(), "/docs")
            with self.assertRaises(ftplib.error_perm) as e:
                ftp.mkd("x")
            self.assertIn("502 MKD command not allowed", str(e.exception))
            ftp.quit()

    def test_curl_commands_and_head(self):
        with Quillftpd(self.root, users=self.users) as srv:
            url = "ftp://127.0.0.1:%d/docs/a.txt" % srv.port
            out = subprocess.run(["curl", "-sS", "-I", "--user", "clerk:s3cret", url],
                                 capture_output=True, text=True, timeout=30)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn("Content-Length: 6", out.stdout)
            self.assertIn("Last-Modified:", out.stdout)
            base = "ftp://127.0.0.1:%d/" % srv.port
            out = subprocess.run(["curl", "-sS", "-I", "--user", "clerk:s3cret",
                                  "-Q", "MKD made", "-Q", "RNFR made", "-Q", "RNTO moved",
                                  base + "docs/a.txt"],
                                 capture_output=True, text=True, timeout=30)
            self.assertEqual(out.returncode, 0, out.stderr)
        self.assertTrue(os.path.isdir(os.path.join(self.root, "moved")))

    def test_lftp_walks_makes_renames_removes(self):
        script = ("set cmd:fail-exit yes; set net:max-retries 1; "
                  "cd docs; pwd; mkdir made; mv made moved; cd moved; cd ..; rmdir moved; "
                  "quote SIZE a.txt; quote MDTM a.txt; quote HELP; quote FEAT; bye")
        with Quillftpd(self.root, users=self.users) as srv:
            out = subprocess.run(["lftp", "-u", "clerk,s3cret", "-p", str(srv.port),
                                  "-e", script, "127.0.0.1"],
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn("/docs", out.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.root, "docs", "moved")))

    def test_anonymous_read_only_run_command(self):
        with Quillftpd(self.root, "--anonymous", "--read-only") as srv:
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", srv.port)
            ftp.login()
            self.assertEqual(ftp.size("/docs/a.txt"), 6)
            with self.assertRaises(ftplib.error_perm):
                ftp.mkd("x")
            ftp.quit()

    def sha(self, path):
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def make_blob(self, name, size):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        return path

    def test_curl_transfers_every_data_mode(self):
        blob = self.make_blob("blob.bin", 3 * 1024 * 1024 + 17)
        with Quillftpd(self.root, users=self.users) as srv:
            base = "ftp://127.0.0.1:%d/" % srv.port
            modes = {"epsv": [], "pasv": ["--disable-epsv"], "eprt": ["-P", "127.0.0.1"],
                     "port": ["-P", "127.0.0.1", "--disable-eprt"]}
            for mode, flags in modes.items():
                out = os.path.join(self.tmp, "down-" + mode)
                r = subprocess.run(["curl", "-sS", "--user", "clerk:s3cret", "-o", out] + flags +
                                   [base + "blob.bin"], capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, mode + ": " + r.stderr)
                self.assertEqual(self.sha(out), self.sha(blob), mode)
            # Upload, then resume an upload and a download that were cut short.
            up = os.path.join(self.tmp, "up.bin")
            shutil.copy(blob, up)
            r = subprocess.run(["curl", "-sS", "--user", "clerk:s3cret", "-T", up,
                                base + "docs/up.bin"], capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(self.sha(os.path.join(self.root, "docs", "up.bin")), self.sha(blob))
            with open(os.path.join(self.root, "docs", "up.bin"), "r+b") as f:
                f.truncate(1000)
            r = subprocess.run(["curl", "-sS", "--user", "clerk:s3cret", "-C", "-", "-T", up,
                                base + "docs/up.bin"], capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(self.sha(os.path.join(self.root, "docs", "up.bin")), self.sha(blob))
            part = os.path.join(self.tmp, "part.bin")
            with open(blob, "rb") as f, open(part, "wb") as g:
                g.write(f.read(12345))
            r = subprocess.run(["curl", "-sS", "--user", "clerk:s3cret", "-C", "-", "-o", part,
                                base + "blob.bin"], capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(self.sha(part), self.sha(blob))
            r = subprocess.run(["curl", "-sS", "--user", "clerk:s3cret", base + "docs/"],
                               capture_output=True, text=True, timeout=60)
            self.assertIn("a.txt", r.stdout)

    def test_ftplib_transfers(self):
        self.make_blob("blob.bin", 200000)
        with Quillftpd(self.root, users=self.users) as srv:
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", srv.port)
            ftp.login("clerk", "s3cret")
            facts = dict(ftp.mlsd("docs"))
            self.assertEqual(facts["a.txt"]["type"], "file")
            self.assertEqual(facts["a.txt"]["size"], "6")
            self.assertEqual(facts["deep"]["type"], "dir")
            data = os.urandom(70000)
            ftp.storbinary("STOR docs/x.bin", io.BytesIO(data))
            got = io.BytesIO()
            ftp.retrbinary("RETR docs/x.bin", got.write)
            self.assertEqual(got.getvalue(), data)
            ftp.storbinary("APPE docs/x.bin", io.BytesIO(b"tail"))
            got = io.BytesIO()
            ftp.retrbinary("RETR docs/x.bin", got.write, rest=70000)
            self.assertEqual(got.getvalue(), b"tail")
            reply = ftp.storbinary("STOU", io.BytesIO(b"unique"))
            self.assertTrue(reply.startswith("226"))
            ftp.storlines("STOR docs/lines.txt", io.BytesIO(b"one\ntwo\n"))
            with open(os.path.join(self.root, "docs", "lines.txt"), "rb") as f:
                self.assertEqual(f.read(), b"one\r\ntwo\r\n")
            lines = []
            ftp.retrlines("RETR docs/lines.txt", lines.append)
            self.assertEqual(lines, ["one", "two"])
            self.assertIn("docs", ftp.nlst())
            listing = []
            ftp.dir("docs", listing.append)
            self.assertTrue(any(l.endswith(" a.txt") for l in listing), listing)
            ftp.quit()

    def test_lftp_mirrors_both_ways(self):
        src = os.path.join(self.tmp, "src")
        os.makedirs(os.path.join(src, "x", "y"))
        for rel, size in (("top.bin", 5000), ("x/mid.bin", 70000), ("x/y/low.bin", 1)):
            with open(os.path.join(src, rel), "wb") as f:
                f.write(os.urandom(size))
        back = os.path.join(self.tmp, "back")
        script = ("set cmd:fail-exit yes; set net:max-retries 1; set ftp:use-mlsd yes; "
                  "mirror -R %s /up; mirror /up %s; bye" % (src, back))
        with Quillftpd(self.root, users=self.users) as srv:
            out = subprocess.run(["lftp", "-u", "clerk,s3cret", "-p", str(srv.port),
                                  "-e", script, "127.0.0.1"],
                                 capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        for rel in ("top.bin", "x/mid.bin", "x/y/low.bin"):
            self.assertEqual(self.sha(os.path.join(src, rel)),
                             self.sha(os.path.join(self.root, "up", rel)), rel)
            self.assertEqual(self.sha(os.path.join(src, rel)),
                             self.sha(os.path.join(back, rel)), rel)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("useradd"),
                         "needs root to create a throw-away local account")
    def test_local_accounts_through_pam(self):
        # Without /etc/pam.d/quillftpd PAM falls back to the "other" stack,
        # which on Debian checks pam_unix; the server says so at start.
        # A name of this run only, so that parallel runs do not remove each
        # other's account; useradd picks a regular uid (1000 or above).
        name = "qftp%d" % os.getpid()
        subprocess.run(ACCOUNT_LOCK + ["useradd", "--no-create-home", "--home-dir", self.tmp,
                        "--shell", "/usr/sbin/nologin", name], check=True, capture_output=True)
        try:
            subprocess.run(ACCOUNT_LOCK + ["chpasswd"], input="%s:Pam-Pass-1\n" % name, text=True, check=True)
            with Quillftpd(self.root, "--local-users", "--fast-failures", users=self.users) as srv:
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", srv.port)
                with self.assertRaises(ftplib.error_temp):
                    ftp.login(name, "wrong")
                ftp.login(name, "Pam-Pass-1")
                self.assertEqual(ftp.pwd(), "/")
                ftp.quit()
                # root and system accounts never log in, whatever the password.
                for system_user in ("root", "daemon", "Administrator"):
                    ftp = ftplib.FTP()
                    ftp.connect("127.0.0.1", srv.port)
                    with self.assertRaises(ftplib.error_temp):
                        ftp.login(system_user, "anything")
                    ftp.close()
                # The virtual table still comes first.
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", srv.port)
                ftp.login("clerk", "s3cret")
                ftp.quit()
        finally:
            subprocess.run(ACCOUNT_LOCK + ["userdel", name], capture_output=True)

    def tls_context(self):
        import ssl
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE  # the server's certificate is self-signed
        return ctx

    def test_explicit_tls_with_curl_ftplib_lftp(self):
        blob = self.make_blob("blob.bin", 1024 * 1024 + 3)
        with Quillftpd(self.root, "--tls", users=self.users) as srv:
            base = "ftp://127.0.0.1:%d/" % srv.port
            # curl 7.88 cannot do FTPS in active mode at all; ftplib covers it below.
            for flags in ([], ["--disable-epsv"]):
                out = os.path.join(self.tmp, "tls-down")
                r = subprocess.run(["curl", "-sS", "-k", "--ssl-reqd", "--user", "clerk:s3cret",
                                    "-o", out] + flags + [base + "blob.bin"],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, " ".join(flags) + r.stderr)
                self.assertEqual(self.sha(out), self.sha(blob))
            r = subprocess.run(["curl", "-sS", "-k", "--ssl-reqd", "--user", "clerk:s3cret",
                                "-T", blob, base + "docs/tls-up.bin"],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(self.sha(os.path.join(self.root, "docs", "tls-up.bin")),
                             self.sha(blob))
            ftp = ftplib.FTP_TLS(context=self.tls_context())
            ftp.connect("127.0.0.1", srv.port)
            ftp.login("clerk", "s3cret")
            ftp.prot_p()
            got = io.BytesIO()
            ftp.retrbinary("RETR blob.bin", got.write)
            with open(blob, "rb") as f:
                self.assertEqual(got.getvalue(), f.read())
            ftp.storbinary("STOR docs/p.bin", io.BytesIO(b"protected"))
            self.assertIn("a.txt", ftp.nlst("docs"))
            ftp.set_pasv(False)
            got = io.BytesIO()
            ftp.retrbinary("RETR docs/p.bin", got.write)
            self.assertEqual(got.getvalue(), b"protected")
            ftp.set_pasv(True)
            self.assertTrue(ftp.ccc().startswith("200"))
            self.assertEqual(ftp.pwd(), "/")
            ftp.quit()
            script = ("set cmd:fail-exit yes; set net:max-retries 1; set ftp:ssl-force true; "
                      "set ftp:ssl-protect-data true; set ssl:verify-certificate no; "
                      "mirror /docs %s; bye" % os.path.join(self.tmp, "lftp-tls"))
            r = subprocess.run(["lftp", "-u", "clerk,s3cret", "-p", str(srv.port), "-e", script,
                                "127.0.0.1"], capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertEqual(self.sha(os.path.join(self.tmp, "lftp-tls", "p.bin")),
                             self.sha(os.path.join(self.root, "docs", "p.bin")))

    def test_data_handshake_begun_before_the_transfer_command(self):
        # curl connects the data channel and sends its ClientHello right
        # after EPSV, then TYPE, SIZE and RETR, and looks at the control
        # replies only once that handshake moves on: a server that answers
        # it at RETR alone costs every download 0.2 to 1 s.
        import select
        import socket
        import ssl
        blob = self.make_blob("early.bin", 300000)
        with open(blob, "rb") as f:
            data = f.read()
        with Quillftpd(self.root, "--tls", users=self.users) as srv:
            # (ClientHello before the first command after EPSV, protection
            # asked for once the handshake has begun: with PROT C the client
            # would take records for the file, so the transfer is refused)
            for hello_first, prot in ((True, "P"), (False, "P"), (True, "C")):
                ftp = ftplib.FTP_TLS(context=self.tls_context(), timeout=20)
                ftp.connect("127.0.0.1", srv.port)
                ftp.login("clerk", "s3cret")
                ftp.prot_p()
                port = int(ftp.sendcmd("EPSV").split("|")[3])
                raw = socket.create_connection(("127.0.0.1", port), timeout=20)
                raw.setblocking(False)
                conn = ftp.context.wrap_socket(raw, server_hostname="127.0.0.1",
                                               session=ftp.sock.session,
                                               do_handshake_on_connect=False)
                if not hello_first:
                    self.assertTrue(ftp.sendcmd("TYPE I").startswith("200"))
                with self.assertRaises(ssl.SSLWantReadError):
                    conn.do_handshake()  # the ClientHello goes out
                self.assertTrue(ftp.sendcmd("SIZE early.bin").startswith("213"))
                # The server's answer is there before any transfer command.
                self.assertEqual(select.select([conn], [], [], 5)[0], [conn], hello_first)
                while True:
                    try:
                        conn.do_handshake()
                        break
                    except ssl.SSLWantReadError:
                        select.select([conn], [], [], 5)
                conn.setblocking(True)
                conn.settimeout(20)
                self.assertTrue(ftp.sendcmd("PROT " + prot).startswith("200"))
                ftp.putcmd("RETR early.bin")
                self.assertTrue(ftp.getresp().startswith("150"))
                got = bytearray()
                try:
                    while True:
                        chunk = conn.recv(65536)
                        if not chunk:
                            break
                        got += chunk
                except (ssl.SSLError, OSError):
                    pass
                if prot == "P":
                    self.assertTrue(got == data)
                    self.assertTrue(ftp.voidresp().startswith("226"))
                else:
                    self.assertEqual(len(got), 0)
                    with self.assertRaisesRegex(ftplib.error_temp, "^425"):
                        ftp.voidresp()
                conn.close()
                ftp.quit()

    def test_tls_downloads_from_any_offset_and_of_a_file_cut_short(self):
        # Encrypted downloads are sent from views of the file 16 MiB at a
        # time: offsets inside and past the first view, unaligned to pages.
        size = 16 * 1024 * 1024 + 5000
        blob = self.make_blob("big.bin", size)
        with open(blob, "rb") as f:
            data = f.read()
        with Quillftpd(self.root, "--tls", users=self.users) as srv:
            base = "ftp://127.0.0.1:%d/" % srv.port
            out = os.path.join(self.tmp, "part")
            for offset in (0, 4097, 16 * 1024 * 1024 + 1):
                r = subprocess.run(["curl", "-sS", "-k", "--ssl-reqd", "--user", "clerk:s3cret",
                                    "-C", str(offset), "-o", out, base + "big.bin"],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, "%d %s" % (offset, r.stderr))
                with open(out, "rb") as f:
                    self.assertTrue(f.read() == data[offset:], offset)
                os.unlink(out)
            # The file shrinks while two slow clients download it (their
            # sessions share the views of it): the server goes on serving,
            # and neither client gets zeros for the lost bytes as if the
            # transfer had succeeded.
            outs = [out + str(i) for i in range(2)]
            slow = [subprocess.Popen(["curl", "-sS", "-k", "--ssl-reqd", "--user",
                                      "clerk:s3cret", "--limit-rate", "2M", "-o", o,
                                      base + "big.bin"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    for o in outs]
            import time
            time.sleep(0.7)
            os.truncate(blob, 1024 * 1024)
            for p, o in zip(slow, outs):
                p.communicate(timeout=60)
                with open(o, "rb") as f:
                    got = f.read()
                if p.returncode == 0:
                    self.assertTrue(got == data[:len(got)], "zeros sent as file data")
            self.assertEqual(srv.proc.poll(), None)
            r = subprocess.run(["curl", "-sS", "-k", "--ssl-reqd", "--user", "clerk:s3cret",
                                base + "docs/a.txt"], capture_output=True, text=True, timeout=60)
            self.assertEqual(r.stdout, "hello\n", r.stderr)

    def test_dual_stack_listener_serves_each_client_in_its_family(self):
        import socket
        try:
            with socket.socket(socket.AF_INET6) as probe:
                probe.bind(("::1", 0))
        except OSError:
            self.skipTest("no IPv6 loopback")
        with Quillftpd(self.root, users=self.users, listen="::") as srv:
            # An IPv4 client seen as ::ffff:127.0.0.1 is an IPv4 client.
            ftp = ftplib.FTP()
            self.assertTrue(ftp.connect("127.0.0.1", srv.port).endswith("[127.0.0.1]"))
            ftp.login("clerk", "s3cret")
            self.assertRegex(ftp.sendcmd("PASV"), r"^227 Entering passive mode \(127,0,0,1,")
            self.assertIn("a.txt", ftp.nlst("docs"))
            ftp.set_pasv(False)
            self.assertIn("a.txt", ftp.nlst("docs"))
            self.assertTrue(ftp.sendcmd("EPRT |1|127.0.0.1|40000|").startswith("200"))
            with self.assertRaisesRegex(ftplib.error_perm, r"^522 .*use \(1\)"):
                ftp.sendcmd("EPRT |2|::1|40000|")
            ftp.quit()
            base = "ftp://127.0.0.1:%d/docs/a.txt" % srv.port
            for flags in (["--disable-epsv"], ["-P", "-", "--disable-eprt"], ["-P", "-"]):
                r = subprocess.run(["curl", "-sS", "--user", "clerk:s3cret"] + flags + [base],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, " ".join(flags) + r.stderr)
                self.assertEqual(r.stdout, "hello\n")
            # A real IPv6 client: EPSV and EPRT with family 2, no PASV.
            ftp6 = ftplib.FTP()
            self.assertTrue(ftp6.connect("::1", srv.port).endswith("[::1]"))
            ftp6.login("clerk", "s3cret")
            self.assertTrue(ftp6.sendcmd("EPSV").startswith("229"))
            with self.assertRaisesRegex(ftplib.error_perm, "^502 PASV not supported for IPv6"):
                ftp6.sendcmd("PASV")
            self.assertIn("a.txt", ftp6.nlst("docs"))
            ftp6.set_pasv(False)
            self.assertIn("a.txt", ftp6.nlst("docs"))
            ftp6.quit()

    def test_tls_required_before_login(self):
        with Quillftpd(self.root, "--tls", "--require-tls", users=self.users) as srv:
            plain = ftplib.FTP()
            plain.connect("127.0.0.1", srv.port)
            with self.assertRaisesRegex(ftplib.error_perm,
                                        "^530 This server requires TLS: send AUTH TLS before USER"):
                plain.login("clerk", "s3cret")
            plain.close()
            r = subprocess.run(["curl", "-sS", "--user", "clerk:s3cret",
                                "ftp://127.0.0.1:%d/docs/a.txt" % srv.port],
                               capture_output=True, text=True, timeout=60)
            self.assertNotEqual(r.returncode, 0)
            ftp = ftplib.FTP_TLS(context=self.tls_context())
            ftp.connect("127.0.0.1", srv.port)
            ftp.login("clerk", "s3cret")
            self.assertEqual(ftp.pwd(), "/")
            ftp.quit()
            r = subprocess.run(["curl", "-sS", "-k", "--ssl-reqd", "--user", "clerk:s3cret",
                                "ftp://127.0.0.1:%d/docs/a.txt" % srv.port],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, "hello\n")

    def test_required_tls_session_reuse(self):
        ctx = self.tls_context()

        class Reusing(ftplib.FTP_TLS):
            def ntransfercmd(self, cmd, rest=None):
                conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
                if self._prot_p:
                    conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                                    session=self.sock.session)
                return conn, size

        with Quillftpd(self.root, "--tls", "--require-tls-reuse", users=self.users) as srv:
            plain = ftplib.FTP_TLS(context=ctx)
            plain.connect("127.0.0.1", srv.port)
            plain.login("clerk", "s3cret")
            plain.prot_p()
            with self.assertRaises((ftplib.error_temp, ConnectionError, OSError)):
                plain.nlst("docs")
            plain.close()
            reusing = Reusing(context=ctx)
            reusing.connect("127.0.0.1", srv.port)
            reusing.login("clerk", "s3cret")
            reusing.prot_p()
            self.assertIn("a.txt", reusing.nlst("docs"))
            reusing.quit()
            r = subprocess.run(["curl", "-sS", "-k", "--ssl-reqd", "--user", "clerk:s3cret",
                                "ftp://127.0.0.1:%d/docs/a.txt" % srv.port],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, "hello\n")

    def test_tls_with_a_pem_certificate(self):
        cert = os.path.join(self.tmp, "cert.pem")
        key = os.path.join(self.tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=ftp.test", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        with Quillftpd(self.root, "--tls-cert", cert, "--tls-key", key, users=self.users) as srv:
            # The client checks the certificate against the one given.
            r = subprocess.run(["curl", "-sS", "--ssl-reqd", "--cacert", cert, "--resolve",
                                "ftp.test:%d:127.0.0.1" % srv.port, "--user", "clerk:s3cret",
                                "ftp://ftp.test:%d/docs/a.txt" % srv.port],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, "hello\n")

    def test_implicit_tls_with_curl(self):
        with Quillftpd(self.root, "--implicit-tls", users=self.users) as srv:
            r = subprocess.run(["curl", "-sS", "-k", "--user", "clerk:s3cret",
                                "ftps://127.0.0.1:%d/docs/a.txt" % srv.port],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, "hello\n")

    def test_command_line_refusals(self):
        os.chmod(self.users, 0o644)
        for args, text in (([], "--root"),
                           (["--root", self.root, "--users", self.users], "other users"),
                           (["--root", self.root, "--bogus"], "unknown option"),
                           (["--root", self.root, "--passive-ports", "40000-40500"], "1000")):
            out = subprocess.run([SERVER] + args, capture_output=True, text=True, timeout=10)
            self.assertEqual(out.returncode, 2, args)
            self.assertIn(text, out.stderr)
        out = subprocess.run([SERVER, "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(out.returncode, 0)
        for flag in ("--root", "--listen", "--port", "--users", "--anonymous", "--read-only",
                     "--restricted", "--multi-user", "--unix", "--local-users", "--max-clients",
                     "--idle", "--passive-ports", "--help"):
            self.assertIn(flag, out.stdout)
        # The "listening on" line is printed for every port, not only for port 0.
        self.assertNotIn("port). The first line", out.stdout)
        self.assertIn("Once listening", out.stdout)

    def test_busy_port_names_the_port_and_a_way_out(self):
        with Quillftpd(self.root) as srv:
            out = subprocess.run([SERVER, "--root", self.root, "--listen", "127.0.0.1",
                                  "--port", str(srv.port)],
                                 capture_output=True, text=True, timeout=10)
            self.assertEqual(out.returncode, 1)
            self.assertIn("port %d is taken" % srv.port, out.stderr)
            self.assertIn("--port 0", out.stderr)


if __name__ == "__main__":
    SERVER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
