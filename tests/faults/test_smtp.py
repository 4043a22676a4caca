"""The error mail when the SMTP server is unreachable or stalls. Sending is synchronous and has no
time limit of its own, so a stalling server holds the failing request for as long as it stalls."""
import socket
import threading
import time

import pytest
import requests

from faultlib import figure, stats

CLOSED_PORT = 29411
STALL_PORT = 29412


class Staller:
    """Accepts connections and never says a word. Once released it closes them, and every later
    one at once."""

    def __init__(self, port):
        self.sock = socket.create_server(("127.0.0.1", port), backlog=512)
        self.conns = []
        self.total = 0
        self.released = False
        self.lock = threading.Lock()
        self.accepted = threading.Semaphore(0)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.total += 1
                if self.released:
                    c.close()
                else:
                    self.conns.append(c)
            self.accepted.release()

    def release(self):
        with self.lock:
            self.released = True
            for c in self.conns:
                c.close()
            self.conns.clear()

    def close(self):
        self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accept() in progress
        self.sock.close()
        self.thread.join()
        self.release()


@pytest.fixture
def staller():
    s = Staller(STALL_PORT)
    yield s
    s.close()


def mail_env(port):
    return {"SMTP_HOST": "127.0.0.1", "SMTP_PORT": str(port), "SMTP_USER": "robot@example.org",
            "SMTP_PASSWORD": "p", "ERRORS_EMAIL": "ops@example.org"}


def broken(make_server, port):
    """A server whose place reads fail (a store failure, mailed) while the rest works."""
    srv = make_server(env=mail_env(port))
    srv.db.execute("ALTER TABLE place RENAME TO place_gone")
    return srv


def timed(fn):
    t0 = time.monotonic()
    r = fn()
    return r, time.monotonic() - t0


def assert_store_failure(r):
    assert r.status_code == 500
    assert 'relation "place" does not exist' in r.json()["error"]


def test_unreachable_mail_server(make_server):
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", CLOSED_PORT), timeout=1).close()
    srv = broken(make_server, CLOSED_PORT)
    took = []
    for _ in range(20):
        r, t = timed(lambda: srv.get("/api/v1/places"))
        assert_store_failure(r)
        took.append(t)
    assert srv.read_stderr().count("does not exist") == 20  # logged before the mail is tried
    figure("SMTP port closed: 500 answers", stats(took))


@pytest.mark.parametrize("hold", [1, 4])
def test_a_stalling_mail_server_holds_the_failing_request_until_it_lets_go(make_server, staller, hold):
    srv = broken(make_server, STALL_PORT)
    out = {}
    order = []

    def failing():
        out["failing"] = timed(lambda: srv.get("/api/v1/places"))
        order.append("failing")

    t = threading.Thread(target=failing)
    t.start()
    staller.accepted.acquire()  # the mailer is connected and waits for a greeting
    # Other requests are served meanwhile, on other workers.
    assert srv.get("/api/v1/auth/check").status_code == 200
    order.append("healthy")
    time.sleep(hold)
    staller.release()
    t.join()
    r, took = out["failing"]
    assert_store_failure(r)
    assert order == ["healthy", "failing"]
    figure(f"SMTP stalled {hold} s, then closed: the 500 took", f"{took * 1000:.0f} ms")


def test_stalled_mails_can_take_every_worker(make_server, staller):
    srv = broken(make_server, STALL_PORT)
    n = 80  # more than the worker threads of a 15-core machine (4 per core)
    done = []
    lock = threading.Lock()

    def go(path, label):
        try:
            r = requests.get(srv.url(path), headers=srv.auth(), timeout=300)
            status = r.status_code
        except requests.RequestException as e:
            status = repr(e)
        with lock:
            done.append((label, status, time.monotonic()))

    failing = [threading.Thread(target=go, args=("/api/v1/places", "failing")) for _ in range(n)]
    for t in failing:
        t.start()
    connected = 0
    while staller.accepted.acquire(timeout=3):  # until no further mail connection arrives
        connected += 1
    healthy = threading.Thread(target=go, args=("/api/v1/auth/check", "healthy"))
    t_healthy = time.monotonic()
    healthy.start()
    healthy.join(timeout=5)
    blocked = healthy.is_alive()
    t_release = time.monotonic()
    staller.release()
    for t in failing + [healthy]:
        t.join()
    # Every request is answered once the mail server lets go, each the way it would have been.
    assert sorted(s for label, s, _ in done if label == "failing") == [500] * n
    healthy_status = [(s, at) for label, s, at in done if label == "healthy"]
    assert healthy_status[0][0] == 200
    assert staller.total == n  # one mail attempt per failure, none given up early
    figure("SMTP stalling: failing requests held at once before the healthy one was sent", str(connected))
    figure("SMTP stalling: healthy request while they were held",
           f"blocked for {healthy_status[0][1] - t_healthy:.1f} s, answered only after the mail server let go"
           if blocked else f"answered in {healthy_status[0][1] - t_healthy:.2f} s")
    if blocked:
        assert healthy_status[0][1] >= t_release
