#!/usr/bin/python3
"""A small SSH protocol 1.5 server for tests.

Debian ships no SSH-1 server, so the tests bring their own. Its crypto is
python3-cryptography's (RSA, DES), never ours, so it can judge our client.
Single DES is TripleDES with three equal keys because OpenSSL 3 keeps plain
DES in its legacy provider.

It serves one connection per thread: identification, SSH_SMSG_PUBLIC_KEY
with a host key and a 768-bit server key, the session key, triple DES or
DES, USER and password login, then EXEC_CMD / EXEC_SHELL run through
/bin/sh as a child on standard input and output, and the exit status.

Run as a program it prints "PORT <n>" on standard output and serves until
killed. Every packet received after login starts is logged to --log as
one line "<type> <length of the first string or payload>", and each
password as "password <hex>", so tests can check what the client sent.
"""
import argparse
import hashlib
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import zlib

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

MSG_DISCONNECT = 1
SMSG_PUBLIC_KEY = 2
CMSG_SESSION_KEY = 3
CMSG_USER = 4
CMSG_AUTH_PASSWORD = 9
CMSG_REQUEST_PTY = 10
CMSG_WINDOW_SIZE = 11
CMSG_EXEC_SHELL = 12
CMSG_EXEC_CMD = 13
SMSG_SUCCESS = 14
SMSG_FAILURE = 15
CMSG_STDIN_DATA = 16
SMSG_STDOUT_DATA = 17
SMSG_STDERR_DATA = 18
CMSG_EOF = 19
SMSG_EXITSTATUS = 20
MSG_CHANNEL_OPEN_FAILURE = 22
SMSG_X11_OPEN = 27
MSG_PORT_OPEN = 29
MSG_IGNORE = 32
CMSG_EXIT_CONFIRMATION = 33
MSG_DEBUG = 36

CIPHER_DES = 2
CIPHER_3DES = 3
CIPHER_BLOWFISH = 6
CIPHER_NAMES = {"des": CIPHER_DES, "3des": CIPHER_3DES, "blowfish": CIPHER_BLOWFISH}
AUTH_PASSWORD = 3


class Closed(Exception):
    pass


def mp(n):
    """SSH-1 multiple-precision integer: bit count, then the bytes."""
    bits = n.bit_length()
    return struct.pack(">H", bits) + n.to_bytes((bits + 7) // 8, "big")


def crc(data):
    """The SSH-1 CRC: the CRC-32 shift register from zero, without the
    usual inversions on entry and exit."""
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def ssh_string(b):
    return struct.pack(">I", len(b)) + b


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise Closed("short packet")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def byte(self):
        return self.take(1)[0]

    def string(self):
        return self.take(self.u32())

    def mp(self):
        bits = struct.unpack(">H", self.take(2))[0]
        return int.from_bytes(self.take((bits + 7) // 8), "big")


class CbcChain:
    """One CBC pass that keeps its chaining value across packets."""

    def __init__(self, key, encrypt):
        c = Cipher(algorithms.TripleDES(key * 3), modes.CBC(bytes(8)))
        self.ctx = c.encryptor() if encrypt else c.decryptor()

    def __call__(self, data):
        return self.ctx.update(data)


def make_ciphers(number, key):
    """(encrypt, decrypt) functions for the SSH-1 cipher number."""
    if number == CIPHER_DES:
        return CbcChain(key[0:8], True), CbcChain(key[0:8], False)
    if number == CIPHER_3DES:
        k = [key[0:8], key[8:16], key[16:24]]
        e = [CbcChain(k[0], True), CbcChain(k[1], False), CbcChain(k[2], True)]
        d = [CbcChain(k[2], False), CbcChain(k[1], True), CbcChain(k[0], False)]
        return (lambda b: e[2](e[1](e[0](b)))), (lambda b: d[2](d[1](d[0](b))))
    raise Closed("cipher %d not served" % number)


class Keys:
    def __init__(self, host_key_file=None, host_bits=1024):
        if host_key_file and os.path.exists(host_key_file):
            with open(host_key_file, "rb") as f:
                self.host = serialization.load_pem_private_key(f.read(), None)
        else:
            self.host = rsa.generate_private_key(65537, host_bits)
            if host_key_file:
                with open(host_key_file, "wb") as f:
                    f.write(self.host.private_bytes(serialization.Encoding.PEM,
                                                    serialization.PrivateFormat.PKCS8,
                                                    serialization.NoEncryption()))
        self.server = rsa.generate_private_key(65537, 768)


def rsa_decrypt(key, value):
    size = (key.key_size + 7) // 8
    return key.decrypt(value.to_bytes(size, "big"), padding.PKCS1v15())


class Connection:
    def __init__(self, sock, opts, keys, number=0):
        self.sock, self.opts, self.keys = sock, opts, keys
        # Accept order: connections log side by side, so their lines need
        # not come in the order the connections did.
        self.number = number
        self.inbuf = b""
        self.encrypt = self.decrypt = None
        self.send_lock = threading.Lock()
        self.log_file = None

    def log(self, line):
        if self.opts.log:
            if self.log_file is None:
                self.log_file = open(self.opts.log, "a", buffering=1)
            self.log_file.write(line + "\n")

    # --- packets ---
    def recv_exact(self, n):
        while len(self.inbuf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Closed("peer closed")
            self.inbuf += chunk
        out, self.inbuf = self.inbuf[:n], self.inbuf[n:]
        return out

    def read_packet(self):
        length = struct.unpack(">I", self.recv_exact(4))[0]
        if length < 5 or length > 262144:
            raise Closed("bad length %d" % length)
        padded = (length + 8) & ~7
        body = self.recv_exact(padded)
        if self.decrypt:
            body = self.decrypt(body)
        if crc(body[:-4]) != struct.unpack(">I", body[-4:])[0]:
            raise Closed("crc mismatch")
        pad = padded - length
        return body[pad], body[pad + 1:-4]

    def packet_bytes(self, mtype, data):
        length = len(data) + 5
        pad = 8 - (length % 8)
        body = os.urandom(pad) + bytes([mtype]) + data
        body += struct.pack(">I", crc(body))
        if self.encrypt:
            body = self.encrypt(body)
        return struct.pack(">I", length) + body

    def send(self, mtype, data=b""):
        with self.send_lock:
            self.sock.sendall(self.packet_bytes(mtype, data))

    def read_significant(self):
        while True:
            mtype, data = self.read_packet()
            if self.opts.log_after_key and self.encrypt:
                first = data
                if mtype in (MSG_IGNORE, CMSG_AUTH_PASSWORD, CMSG_USER):
                    first = Reader(data).string()
                self.log("%d %d" % (mtype, len(first)))
            if mtype in (MSG_IGNORE, MSG_DEBUG):
                continue
            if mtype == MSG_DISCONNECT:
                raise Closed("client disconnected")
            return mtype, data

    # --- protocol ---
    def run(self):
        self.sock.sendall(("SSH-%s-%s\n" % (self.opts.version, self.opts.software)).encode())
        line = b""
        while not line.endswith(b"\n"):
            c = self.sock.recv(1)
            if not c:
                raise Closed("no identification")
            line += c
            if len(line) > 255:
                raise Closed("identification too long")
        self.log("ident %d %s" % (self.number, line.decode(errors="replace").rstrip("\r\n")))
        if not line.startswith(b"SSH-1."):
            raise Closed("client speaks " + line.decode(errors="replace"))
        self.key_exchange()
        if not self.login():
            return
        self.session()

    def key_exchange(self):
        cookie = os.urandom(8)
        host = self.keys.host.public_key().public_numbers()
        server = self.keys.server.public_key().public_numbers()
        mask = 0
        for name in self.opts.ciphers.split(","):
            mask |= 1 << CIPHER_NAMES[name]
        msg = cookie
        msg += struct.pack(">I", server.n.bit_length()) + mp(server.e) + mp(server.n)
        msg += struct.pack(">I", host.n.bit_length()) + mp(host.e) + mp(host.n)
        msg += struct.pack(">III", 2, mask, 1 << AUTH_PASSWORD)
        self.send(SMSG_PUBLIC_KEY, msg)
        mtype, data = self.read_packet()
        if mtype != CMSG_SESSION_KEY:
            raise Closed("expected SESSION_KEY, got %d" % mtype)
        r = Reader(data)
        number = r.byte()
        if r.take(8) != cookie:
            raise Closed("cookie mismatch")
        value = r.mp()
        r.u32()  # protocol flags
        if not mask & (1 << number):
            raise Closed("cipher %d not offered" % number)
        big, small = self.keys.host, self.keys.server
        if big.key_size < small.key_size:
            big, small = small, big
        inner = int.from_bytes(rsa_decrypt(big, value), "big")
        key = rsa_decrypt(small, inner).rjust(32, b"\0")
        sid = hashlib.md5(host.n.to_bytes((host.n.bit_length() + 7) // 8, "big") +
                          server.n.to_bytes((server.n.bit_length() + 7) // 8, "big") +
                          cookie).digest()
        key = bytes(a ^ b for a, b in zip(key[:16], sid)) + key[16:]
        self.log("cipher %d" % number)
        self.encrypt, self.decrypt = make_ciphers(number, key)
        self.send(SMSG_SUCCESS)

    def login(self):
        mtype, data = self.read_significant()
        if mtype != CMSG_USER:
            raise Closed("expected USER, got %d" % mtype)
        user = Reader(data).string().decode()
        self.log("user " + user)
        if self.opts.no_auth:
            self.send(SMSG_SUCCESS)
            return True
        self.send(SMSG_FAILURE)
        failures = 0
        while True:
            mtype, data = self.read_significant()
            if mtype != CMSG_AUTH_PASSWORD:
                self.send(SMSG_FAILURE)
                continue
            raw = Reader(data).string()
            self.log("password " + raw.hex())
            given = raw.split(b"\0", 1)[0].decode(errors="replace")
            if (given == self.opts.password and user == self.opts.user and
                    failures >= self.opts.fail_first):
                self.send(SMSG_SUCCESS)
                return True
            failures += 1
            if failures >= self.opts.max_tries:
                self.log("closing after %d failures" % failures)
                return False
            self.send(SMSG_FAILURE)

    def session(self):
        # Preparatory requests until the command starts.
        while True:
            mtype, data = self.read_significant()
            if mtype == CMSG_EXEC_CMD:
                command = Reader(data).string().decode()
                break
            if mtype == CMSG_EXEC_SHELL:
                command = "exec /bin/sh"
                break
            if mtype == CMSG_WINDOW_SIZE:
                continue
            self.send(SMSG_FAILURE)
        self.log("exec " + command.replace("\n", "\\n"))
        env = dict(os.environ)
        env["PATH"] = "/usr/lib/openssh:" + env.get("PATH", "/usr/bin:/bin")
        child = subprocess.Popen(["/bin/sh", "-c", command], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=env, cwd=self.opts.cwd or None, bufsize=0)
        pumps = [threading.Thread(target=self.pump, args=(child.stdout, SMSG_STDOUT_DATA)),
                 threading.Thread(target=self.pump, args=(child.stderr, SMSG_STDERR_DATA))]
        for p in pumps:
            p.start()
        if self.opts.x11_open:
            self.send(SMSG_X11_OPEN, struct.pack(">I", 7) + ssh_string(b"127.0.0.1:6000"))
        reader = threading.Thread(target=self.feed, args=(child,), daemon=True)
        reader.start()
        for p in pumps:
            p.join()
        status = child.wait()
        self.send(SMSG_EXITSTATUS, struct.pack(">I", status & 0xFFFFFFFF))
        self.log("exit %d" % status)
        reader.join(timeout=10)

    def pump(self, stream, mtype):
        while True:
            chunk = stream.read(16384)
            if not chunk:
                stream.close()
                return
            try:
                self.send(mtype, ssh_string(chunk))
            except OSError:
                return

    def feed(self, child):
        try:
            while True:
                mtype, data = self.read_significant()
                if mtype == CMSG_STDIN_DATA and child.stdin:
                    try:
                        child.stdin.write(Reader(data).string())
                    except BrokenPipeError:
                        pass
                elif mtype == CMSG_EOF and child.stdin:
                    child.stdin.close()
                    child.stdin = None
                elif mtype == CMSG_EXIT_CONFIRMATION:
                    self.log("exit confirmed")
                    return
                elif mtype == MSG_CHANNEL_OPEN_FAILURE:
                    self.log("open refused %d" % Reader(data).u32())
        except (Closed, OSError):
            if child.stdin:
                child.stdin.close()


def serve_one(sock, opts, keys, number=0):
    conn = Connection(sock, opts, keys, number)
    try:
        conn.run()
    except (Closed, OSError, ValueError) as e:
        conn.log("closed: %s" % e)
    finally:
        if conn.log_file:
            conn.log_file.close()
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()


def parse_args(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--version", default="1.5")
    p.add_argument("--software", default="TestOne_1.0")
    p.add_argument("--ciphers", default="3des,des")
    p.add_argument("--user", default="tester")
    p.add_argument("--password", default="secret")
    p.add_argument("--fail-first", type=int, default=0,
                   help="reject this many right passwords before accepting")
    p.add_argument("--max-tries", type=int, default=1000,
                   help="close after this many rejected passwords")
    p.add_argument("--no-auth", action="store_true")
    p.add_argument("--host-key", help="PEM file; made (1024 bits) when missing")
    p.add_argument("--x11-open", action="store_true",
                   help="send an X11 open once the command runs")
    p.add_argument("--cwd")
    p.add_argument("--log")
    p.add_argument("--log-after-key", action="store_true", default=True)
    return p.parse_args(argv)


def start(opts, keys=None):
    """Listens on 127.0.0.1; returns (listening socket, accepting thread).

    The thread's `served` list holds one thread per accepted connection: a
    client may be gone while its connection still logs what it sent last
    (an exit confirmation, say), so a log is complete only once that thread
    has ended (see wait_served)."""
    keys = keys or Keys(opts.host_key)
    lsock = socket.socket()
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", opts.port))
    lsock.listen(8)

    def accept_loop():
        while True:
            try:
                s, _ = lsock.accept()
            except OSError:
                return
            one = threading.Thread(target=serve_one, args=(s, opts, keys, len(t.served)),
                                   daemon=True)
            t.served.append(one)
            one.start()

    t = threading.Thread(target=accept_loop, daemon=True)
    t.served = []
    t.start()
    return lsock, t


def wait_served(accepting, timeout):
    """Waits for the connections accepted so far to end; False if one is
    still open when the time is up."""
    deadline = time.monotonic() + timeout
    for one in list(accepting.served):
        one.join(max(0.0, deadline - time.monotonic()))
        if one.is_alive():
            return False
    return True


def main():
    opts = parse_args(sys.argv[1:])
    lsock, t = start(opts)
    print("PORT %d" % lsock.getsockname()[1], flush=True)
    try:
        t.join()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
