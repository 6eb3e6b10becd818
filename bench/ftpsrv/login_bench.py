"""Login rate and the memory of idle sessions.

Login rate: complete sessions (connect, greeting, USER, 331, PASS, 230, QUIT,
221, close) per second, from one client and from N concurrent clients. The
concurrent clients are spread over several processes so that the client's
interpreter is not what is measured.

Idle memory: N sessions log in and stay connected; after a second the RSS
and PSS of the server's process tree are read from /proc; then every session
sends NOOP and must get 200.
"""
import multiprocessing
import os
import socket
import threading
import time
from concurrent.futures import ThreadPoolExecutor


class Session:
    def __init__(self, port, timeout=30):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def _line(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("server closed the connection")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line

    def reply(self):
        line = self._line()
        code = line[:3]
        if line[3:4] == b"-":
            while True:
                more = self._line()
                if more[:3] == code and more[3:4] == b" ":
                    break
        return int(code)

    def command(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.reply()

    def close(self):
        self.sock.close()


def login(port, user, password):
    s = Session(port)
    try:
        if s.reply() != 220:
            raise RuntimeError("no 220 greeting")
        code = s.command("USER " + user)
        if code == 331:
            code = s.command("PASS " + password)
        if code != 230:
            raise RuntimeError("login refused with %d" % code)
    except BaseException:
        s.close()
        raise
    return s


def one_session(port, user, password):
    s = login(port, user, password)
    try:
        if s.command("QUIT") != 221:
            raise RuntimeError("QUIT not answered with 221")
    finally:
        s.close()


def _worker(port, user, password, threads, start_at, end_at, queue):
    done = [0] * threads
    errors = [0] * threads
    first_error = []

    def loop(i):
        while time.time() < start_at:
            time.sleep(0.001)
        while time.time() < end_at:
            try:
                one_session(port, user, password)
                done[i] += 1
            except Exception as e:  # counted and shown, the run goes on
                errors[i] += 1
                if not first_error:
                    first_error.append(repr(e))
    pool = [threading.Thread(target=loop, args=(i,)) for i in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    queue.put((sum(done), sum(errors), first_error[0] if first_error else ""))


def login_rate(server, clients, seconds):
    """Sessions per second with `clients` sessions in flight at any time."""
    procs_n = min(clients, max(1, min(8, (os.cpu_count() or 2) // 2)))
    per = [clients // procs_n + (1 if i < clients % procs_n else 0) for i in range(procs_n)]
    ctx = multiprocessing.get_context("fork")
    queue = ctx.Queue()
    start_at = time.time() + 0.3
    end_at = start_at + seconds
    procs = [ctx.Process(target=_worker, args=(server.port, server.user, server.password, n,
                                                 start_at, end_at, queue)) for n in per]
    for p in procs:
        p.start()
    results = [queue.get() for _ in procs]
    for p in procs:
        p.join()
    done = sum(r[0] for r in results)
    errors = sum(r[1] for r in results)
    why = next((r[2] for r in results if r[2]), "")
    # Sessions still running at the end finish late; count the wall time
    # until the last process returned.
    elapsed = max(seconds, time.time() - start_at)
    return done / elapsed, errors, why


def idle_memory(server, count):
    """(RSS KiB, PSS KiB, sessions that answered NOOP, error text)."""
    from servers import tree_memory_kib
    sessions = []
    problems = []
    lock = threading.Lock()

    def one(_):
        try:
            s = login(server.port, server.user, server.password)
            with lock:
                sessions.append(s)
        except Exception as e:
            with lock:
                problems.append(repr(e))
    with ThreadPoolExecutor(max_workers=50) as pool:
        list(pool.map(one, range(count)))
    time.sleep(1.0)
    rss, pss = tree_memory_kib(server.proc.pid)

    def noop(s):
        try:
            return s.command("NOOP") == 200
        except Exception:
            return False
    with ThreadPoolExecutor(max_workers=100) as pool:
        answered = sum(pool.map(noop, sessions))
    for s in sessions:
        s.close()
    why = "%d logins failed, first: %s" % (len(problems), problems[0]) if problems else ""
    return rss, pss, answered, why
