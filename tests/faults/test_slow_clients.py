"""Clients that hold the service's connections and memory: bodies sent all but their last byte,
heads that trickle in, and more connections than the process has descriptors. Each prints the
server's resident memory or CPU and the slowest plain request meanwhile."""
import os
import resource
import selectors
import socket
import threading
import time

import pytest
import requests

from faultlib import ROOT, api, figure, stats

BODY = 4 * 1024 * 1024  # the largest body


def rss_mb(pid, key="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no " + key)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def raise_open_files(n):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < n:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(n, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class Prober(threading.Thread):
    """Plain requests, one after the other, while an attack runs: how long each took."""

    def __init__(self, srv, path="/api/v1/tags"):
        super().__init__(daemon=True)
        self.srv, self.path = srv, path
        self.took, self.failed = [], []
        self.halt = threading.Event()

    def run(self):
        while not self.halt.is_set():
            t0 = time.monotonic()
            try:
                r = requests.get(self.srv.url(self.path), headers=self.srv.auth(), timeout=60)
                (self.took if r.status_code == 200 else self.failed).append(time.monotonic() - t0)
            except requests.RequestException:
                self.failed.append(time.monotonic() - t0)
            self.halt.wait(0.1)

    def finish(self):
        self.halt.set()
        self.join()
        return self.took, self.failed


def push(conns, payload, seconds):
    """Sends payload on every connection without blocking, for at most seconds or until nothing
    moves for 3 s. Returns (bytes sent, connections the server closed)."""
    sel = selectors.DefaultSelector()
    sent = {s: 0 for s in conns}
    for s in conns:
        sel.register(s, selectors.EVENT_WRITE)
    closed = 0
    end = time.monotonic() + seconds
    last_move = time.monotonic()
    view = memoryview(payload)
    while sel.get_map() and time.monotonic() < end and time.monotonic() - last_move < 3:
        for key, _ in sel.select(timeout=0.5):
            s = key.fileobj
            try:
                n = s.send(view[sent[s]:sent[s] + 262144])
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                sel.unregister(s)
                closed += 1
                continue
            sent[s] += n
            last_move = time.monotonic()
            if sent[s] == len(payload):
                sel.unregister(s)
    sel.close()
    return sum(sent.values()), closed


@pytest.mark.parametrize("count", [int(c) for c in os.environ.get("HELD_BODIES", "150,2000").split(",")])
def test_bodies_held_one_byte_short(make_server, count):
    raise_open_files(count + 1000)
    srv = make_server()
    pid = srv.proc.pid
    time.sleep(1)
    before = rss_mb(pid)
    head = (f"POST /api/v1/places HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {srv.token()}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {BODY}\r\n\r\n").encode()
    payload = head + b" " * (BODY - 1)
    conns = []
    for i in range(count):
        # Four bodies from each address: one address may hold (or wait for) a quarter of the
        # budget, four of the largest bodies.
        a = i // 4
        s = socket.create_connection(("127.0.0.1", srv.port), timeout=30,
                                     source_address=(f"127.0.{10 + a // 250}.{1 + a % 250}", 0))
        s.setblocking(False)
        conns.append(s)
    prober = Prober(srv)
    prober.start()
    t0 = time.monotonic()
    sent, closed = push(conns, payload, 120)
    held_for = time.monotonic() - t0
    time.sleep(max(0.0, 15 - held_for))  # hold for 15 s at least
    rss_now, peak = rss_mb(pid), rss_mb(pid, "VmHWM")
    took, failed = prober.finish()
    for s in conns:
        s.close()
    assert srv.proc.poll() is None, "the server died"
    assert took and not failed, f"plain requests failed: {len(failed)}"
    assert srv.db.scalar("SELECT count(*) FROM place") == 0  # no body was ever complete
    figure(f"{count} bodies held 1 byte short: server resident memory",
           f"{before:.0f} MB before, {rss_now:.0f} MB while held, peak {peak:.0f} MB "
           f"(+{peak - before:.0f} MB); {sent / 1e6:.0f} MB taken from clients, {closed} closed by the server")
    figure(f"{count} bodies held 1 byte short: GET /api/v1/tags meanwhile", stats(took))


def still_waiting(s):
    """Open, and nothing answered yet."""
    try:
        s.recv(1, socket.MSG_PEEK)
    except BlockingIOError:
        return True
    except OSError:
        pass
    return False


def test_heads_that_trickle_in(make_server):
    count = 1000
    raise_open_files(count + 1000)
    # All from one address: its connections are not capped here, its heads' time-out is the point.
    srv = make_server(env={"HTTP_HEADER_TIMEOUT": "5", "HTTP_MAX_CONNS_PER_ADDRESS": str(count + 100)})
    conns = [socket.create_connection(("127.0.0.1", srv.port), timeout=30) for _ in range(count)]
    for s in conns:
        s.sendall(b"GET /api/v1/tags HTTP/1.1\r\nHost: x\r\n")
        s.setblocking(False)
    prober = Prober(srv)
    prober.start()
    t0 = time.monotonic()
    open_at = {}
    for second in (4, 8, 12):  # a header line a second, every connection
        while time.monotonic() - t0 < second:
            for s in conns:
                try:
                    s.send(b"X-A: b\r\n")
                except OSError:
                    pass
            time.sleep(1)
        open_at[second] = sum(still_waiting(s) for s in conns)
    took, failed = prober.finish()
    for s in conns:
        s.close()
    assert took and not failed
    figure(f"{count} heads trickling a line a second (header time-out 5 s): connections still waiting",
           ", ".join(f"{v} at {k} s" for k, v in open_at.items()))
    figure(f"{count} heads trickling: GET /api/v1/tags meanwhile", stats(took))


# The sanitizers probe memory through a pipe, so a sanitized server dies of the descriptor
# limit itself: these two run the release binary.
RELEASE = os.environ.get("NOOKERY_RELEASE_BIN", os.path.join(ROOT, "build", "bin", "nookery"))
needs_release = pytest.mark.skipif(not os.path.exists(RELEASE), reason=f"no release binary at {RELEASE}")


def flood_at_the_limit(srv, headroom, count):
    """Leaves the server headroom descriptors, opens count connections and waits; returns them."""
    pid = srv.proc.pid
    limit = len(os.listdir(f"/proc/{pid}/fd")) + headroom
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (limit, limit))
    conns = [socket.create_connection(("127.0.0.1", srv.port), timeout=30) for _ in range(count)]
    time.sleep(1)
    return conns


def served_again(srv, conns):
    """Closes the connections; how long until a plain request is answered again."""
    for s in conns:
        s.close()
    t0 = time.monotonic()
    while True:
        assert srv.proc.poll() is None, "the server died: " + srv.read_stderr()[-1000:]
        try:
            if requests.get(srv.url("/api/v1/tags"), headers=srv.auth(), timeout=5).status_code == 200:
                return time.monotonic() - t0
        except requests.RequestException:
            pass
        assert time.monotonic() - t0 < 20, "not served again after descriptors were freed"
        time.sleep(0.05)


@needs_release
def test_accepting_at_the_descriptor_limit(make_server, monkeypatch):
    raise_open_files(4000)
    monkeypatch.setattr(api, "BIN", RELEASE)
    srv = make_server()
    pid = srv.proc.pid
    # Connections on every I/O thread and the database pool warm, then few descriptors left.
    for _ in range(4 * os.cpu_count()):
        assert requests.get(srv.url("/api/v1/tags"), headers=srv.auth()).status_code == 200
    conns = flood_at_the_limit(srv, 40, 200)
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(3)
    cpu = (cpu_seconds(pid) - c0) / (time.monotonic() - t0)
    back = served_again(srv, conns)
    figure("at the descriptor limit (200 connections waiting): server CPU", f"{cpu * 100:.0f} % of a core")
    figure("at the descriptor limit: first answer after the connections closed", f"{back * 1000:.0f} ms")


@needs_release
def test_a_fresh_server_survives_the_descriptor_limit(make_server, monkeypatch):
    raise_open_files(4000)
    monkeypatch.setattr(api, "BIN", RELEASE)
    srv = make_server()
    # Most I/O threads meet their first connection when no descriptor is left.
    back = served_again(srv, flood_at_the_limit(srv, 20, 100))
    figure("fresh server at the descriptor limit: first answer after the connections closed", f"{back * 1000:.0f} ms")


def from_address(port, source, timeout=30):
    """A connection to the server from the loopback address source."""
    return socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))


def sign_in(srv, source, timeout):
    """One sign-in on a new connection from source: (seconds taken, answered 200)."""
    body = ('{"username":"admin","password":"%s"}' % api.ADMIN_PASSWORD).encode()
    t0 = time.monotonic()
    try:
        with from_address(srv.port, source, timeout) as s:
            s.sendall(b"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                      b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            data = b""
            while True:
                b = s.recv(65536)
                if not b:
                    break
                data += b
        return time.monotonic() - t0, data.startswith(b"HTTP/1.1 200 ")
    except OSError:
        return time.monotonic() - t0, False


def test_sign_in_while_slow_bodies_hold_the_budget(make_server):
    """16 bodies of 4 MiB without a token, trickling 1,500 bytes a second each from one address
    (above the minimum rate, so none is timed out): sign-ins from another address meanwhile."""
    srv = make_server()
    head = (f"POST /api/v1/places HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            f"Content-Length: {BODY}\r\n\r\n").encode()
    conns = [from_address(srv.port, "127.0.0.1") for _ in range(16)]
    for s in conns:
        s.sendall(head)
        s.setblocking(False)
    halt = threading.Event()

    def trickle():
        while not halt.wait(0.5):
            for s in conns:
                try:
                    s.send(b" " * 750)
                except OSError:
                    pass

    t = threading.Thread(target=trickle, daemon=True)
    t.start()
    time.sleep(1)  # every body has asked for its share
    timeout, took, ok = 5, [], 0
    end = time.monotonic() + 15
    while time.monotonic() < end:
        seconds, answered = sign_in(srv, "127.0.0.2", timeout)
        took.append(seconds)
        ok += answered
        time.sleep(0.5)
    halt.set()
    t.join()
    for s in conns:
        s.close()
    figure("16 slow 4 MiB bodies without a token from one address: sign-ins from another",
           f"{stats(took)}, {ok} of {len(took)} answered 200 (each given {timeout} s)")
    assert srv.proc.poll() is None, "the server died"
    assert ok == len(took), f"{len(took) - ok} of {len(took)} sign-ins failed"


def flood(port, sources, count):
    """count connections spread over the loopback addresses sources, each sending one request
    and then idling; returns them."""
    conns = []
    for i in range(count):
        try:
            s = from_address(port, sources[i % len(sources)], 10)
            s.sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n\r\n")
            s.setblocking(False)
            conns.append(s)
        except OSError:
            pass
    return conns


def served(srv, source):
    """One request from source on a new connection: answered 200?"""
    try:
        with from_address(srv.port, source, 5) as s:
            s.sendall(f"GET /api/v1/tags HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {srv.token()}\r\n"
                      f"Connection: close\r\n\r\n".encode())
            data = b""
            while True:
                b = s.recv(65536)
                if not b:
                    break
                data += b
        return data.startswith(b"HTTP/1.1 200 ")
    except OSError:
        return False


def still_open(conns):
    """How many of the (non-blocking) connections the server has not closed."""
    n = 0
    for s in conns:
        try:
            while s.recv(65536):  # the answer, then the close if there is one
                pass
        except BlockingIOError:
            n += 1
        except OSError:
            pass
    return n


@pytest.mark.parametrize("addresses", [1, 40], ids=["one-address", "40-addresses"])
def test_other_clients_while_idle_connections_fill_the_server(make_server, addresses):
    """10,050 connections (HTTP_MAX_CONNS is 10,000), each sending one request and idling, from
    one address or spread over 40: new clients from another address meanwhile."""
    raise_open_files(20000)
    srv = make_server()
    sources = ["127.0.0.1"] if addresses == 1 else [f"127.0.1.{i}" for i in range(1, addresses + 1)]
    t0 = time.monotonic()
    conns = flood(srv.port, sources, 10050)
    took = time.monotonic() - t0
    tries = 100
    ok = sum(served(srv, "127.0.0.2") for _ in range(tries))
    kept = still_open(conns)
    for s in conns:
        s.close()
    figure(f"10,050 idle connections from {addresses} address(es) in {took:.1f} s: other clients served",
           f"{ok} of {tries}; {kept} of the flood's connections still open")
    assert srv.proc.poll() is None, "the server died"
    assert ok == tries
