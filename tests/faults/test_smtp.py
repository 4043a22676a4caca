"""The error mail when the SMTP server is unreachable or stalls. Mail leaves through a bounded queue
sent by a thread of its own, every SMTP step under a time limit: a stalling server delays no
answer and holds no worker, and what the queue cannot take is dropped with a log line."""
import os
import re
import socket
import sys
import threading
import time

import pytest
import requests

from faultlib import figure, stats

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from silent_server import Staller  # noqa: E402

CLOSED_PORT = 29411
STALL_PORT = 29412


@pytest.fixture
def staller():
    s = Staller(STALL_PORT)
    yield s
    s.close()


def mail_env(port, **more):
    return {"SMTP_HOST": "127.0.0.1", "SMTP_PORT": str(port), "SMTP_USER": "robot@example.org",
            "SMTP_PASSWORD": "p", "ERRORS_EMAIL": "ops@example.org", **more}


def broken(make_server, port, **more):
    """A server whose place reads fail (a store failure, mailed) while the rest works."""
    srv = make_server(env=mail_env(port, **more))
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
    assert srv.read_stderr().count("does not exist") == 20
    figure("SMTP port closed: 500 answers", stats(took))


@pytest.mark.parametrize("hold", [1, 4])
def test_a_stalling_mail_server_delays_not_even_the_failing_request(make_server, staller, hold):
    srv = broken(make_server, STALL_PORT)
    out = {}
    order = []

    def failing():
        out["failing"] = timed(lambda: srv.get("/api/v1/places", timeout=120))
        order.append("failing")

    t = threading.Thread(target=failing)
    t.start()
    assert staller.accepted.acquire(timeout=30)  # the mail thread is connected and waits for a greeting
    t.join(timeout=hold)
    alive = t.is_alive()
    staller.release()
    t.join()
    r, took = out["failing"]
    figure(f"SMTP stalled {hold} s, then closed: the 500 took", f"{took * 1000:.0f} ms")
    assert_store_failure(r)
    assert not alive and order == ["failing"]
    assert srv.get("/api/v1/auth/check").status_code == 200


def test_a_stalling_mail_server_under_a_flood_of_failures(make_server, staller):
    """Far more failures at once than the queue holds (100) or any worker pool had threads."""
    srv = broken(make_server, STALL_PORT)
    n = 300
    done = []
    lock = threading.Lock()

    def go(path, label):
        t0 = time.monotonic()
        try:
            r = requests.get(srv.url(path), headers=srv.auth(), timeout=300)
            status = r.status_code
        except requests.RequestException as e:
            status = repr(e)
        with lock:
            done.append((label, status, time.monotonic() - t0))

    failing = [threading.Thread(target=go, args=("/api/v1/places", "failing")) for _ in range(n)]
    t_start = time.monotonic()
    for t in failing:
        t.start()
    # A request that needs no mail while the failures are in flight.
    time.sleep(0.5)
    healthy = []
    for path in ("/", "/api/v1/auth/check", "/api/v1/tags"):
        h = threading.Thread(target=go, args=(path, "healthy"))
        h.start()
        h.join(timeout=10)
        healthy.append(not h.is_alive())
    for t in failing:
        t.join(timeout=max(0.0, t_start + 60 - time.monotonic()))
    still = sum(t.is_alive() for t in failing)
    with lock:
        failing_times = [took for label, status, took in done if label == "failing" and status == 500]
        healthy_times = [took for label, status, took in done if label == "healthy" and status == 200]
    figure("SMTP stalling, 300 failures at once: failing requests answered within 60 s",
           f"{len(failing_times)} of {n}; {stats(failing_times)}")
    held = staller.total
    figure("SMTP stalling, 300 failures at once: mail conversations held by the server", str(held))
    figure("SMTP stalling, 300 failures at once: healthy requests (/, auth/check, tags)",
           stats(healthy_times) if all(healthy) else f"blocked ({healthy})")
    log = srv.read_stderr()
    drops = len(re.findall(r" mail: queue full \(100 waiting\), error mail dropped$", log, re.M))
    figure("SMTP stalling, 300 failures at once: mails dropped (one log line each)", str(drops))
    staller.release()  # frees whatever is still held, so that the old behaviour ends too
    for t in failing:
        t.join()
    assert still == 0 and all(healthy)
    assert sorted(s for label, s, _ in done if label == "failing") == [500] * n
    assert max(failing_times) < 10
    # One conversation with the server at a time, 100 waiting, the rest dropped.
    assert held == 1
    assert drops in (n - 101, n - 100)
