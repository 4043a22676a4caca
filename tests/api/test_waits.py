"""Waits that cannot stop the service: requests stuck behind another session's lock neither starve
the requests that do not touch the table nor wait for ever, a runaway statement ends, start-up
gives up on a database that never answers, and password hashing runs on its own bounded pool."""
import os
import re
import sys
import threading
import time

import pytest
import requests

from conftest import PG, ADMIN_PASSWORD

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from locker import Locker, lock_waiters  # noqa: E402
from silent_server import Staller  # noqa: E402

WAITERS = 70


def thread_names(srv):
    names = []
    task = f"/proc/{srv.proc.pid}/task"
    for tid in os.listdir(task):
        try:
            with open(f"{task}/{tid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass  # the thread ended meanwhile
    return names


class Requests:
    """n GET requests at once, each on its own thread; results as (status or error, error text)."""

    def __init__(self, srv, path, n):
        self.results = []
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.one, args=(srv, path)) for _ in range(n)]
        for t in self.threads:
            t.start()

    def one(self, srv, path):
        try:
            r = requests.get(srv.url(path), headers=srv.auth(), timeout=90)
            result = (r.status_code, r.json().get("error") if r.status_code == 500 else None)
        except requests.RequestException as e:
            result = (repr(e), None)
        with self.lock:
            self.results.append(result)

    def join(self):
        for t in self.threads:
            t.join()
        return self.results


def timed(srv, path):
    t0 = time.monotonic()
    r = requests.get(srv.url(path), headers=srv.auth(), timeout=30)
    return r, time.monotonic() - t0


def test_requests_waiting_on_a_locked_table_do_not_stop_the_others(make_server):
    srv = make_server()
    assert "nk-worker" not in thread_names(srv), "workers start with the first request, not before"
    assert srv.post("/api/v1/tags", json={"title": "red", "style": "red"}).status_code == 200
    locker = Locker(PG, srv.db.name, "place")
    try:
        waiting = Requests(srv, "/api/v1/places", WAITERS)
        deadline = time.monotonic() + 30
        while lock_waiters(srv.db) < WAITERS and time.monotonic() < deadline:
            time.sleep(0.05)
        assert lock_waiters(srv.db) == WAITERS, "not every request reached the database"
        assert thread_names(srv).count("nk-worker") >= WAITERS
        # A request that does not touch the table, and a static file, answer meanwhile.
        r, took = timed(srv, "/api/v1/tags")
        assert r.status_code == 200 and [t["title"] for t in r.json()["tags"]] == ["red"]
        assert took < 2
        r, took = timed(srv, "/")
        assert r.status_code == 200 and took < 2
    finally:
        locker.release()
    assert waiting.join() == [(200, None)] * WAITERS


def test_lock_waits_end_as_ordinary_500s_after_the_statement_timeout(make_server):
    srv = make_server(env={"DB_STATEMENT_TIMEOUT": "2"})
    locker = Locker(PG, srv.db.name, "place")
    try:
        t0 = time.monotonic()
        waiting = Requests(srv, "/api/v1/places", WAITERS)
        time.sleep(0.3)
        r, took = timed(srv, "/api/v1/tags")
        assert r.status_code == 200 and took < 2
        results = waiting.join()
        took_all = time.monotonic() - t0
    finally:
        locker.release()
    # The same limit holds for the statement and for its lock wait; whichever notices first.
    want = {"ERROR: canceling statement due to lock timeout (SQLSTATE 55P03)",
            "ERROR: canceling statement due to statement timeout (SQLSTATE 57014)"}
    assert len(results) == WAITERS and all(status == 500 and text in want for status, text in results), results
    assert took_all < 20
    # The lock is gone: the same request succeeds on the same connections.
    assert srv.get("/api/v1/places").status_code == 200


def test_a_runaway_statement_ends_as_an_ordinary_500(make_server):
    srv = make_server(env={"DB_STATEMENT_TIMEOUT": "1"})
    srv.db.execute("CREATE FUNCTION slow_tag() RETURNS trigger LANGUAGE plpgsql AS "
                   "$$ BEGIN PERFORM pg_sleep(10); RETURN NEW; END $$")
    srv.db.execute("CREATE TRIGGER slow_tag BEFORE INSERT ON tag FOR EACH ROW EXECUTE FUNCTION slow_tag()")
    t0 = time.monotonic()
    r = srv.post("/api/v1/tags", json={"title": "slow", "style": "x"})
    took = time.monotonic() - t0
    assert r.status_code == 500
    assert r.json() == {"error": "ERROR: canceling statement due to statement timeout (SQLSTATE 57014)"}
    assert 0.9 < took < 5
    assert srv.db.scalar("SELECT count(*) FROM tag") == 0


def test_start_up_gives_up_on_a_database_that_never_answers(make_server):
    staller = Staller()
    try:
        srv = make_server(db=None, start=False, env={"DB_HOST": "127.0.0.1", "DB_PORT": str(staller.port)})
        t0 = time.monotonic()
        srv.start(wait=False)
        assert srv.wait(timeout=40) == 1
        assert time.monotonic() - t0 < 30
        assert re.search(r"timeout expired", srv.read_stderr()), srv.read_stderr()
        assert staller.total >= 1
    finally:
        staller.close()


def test_password_checks_run_on_a_pool_of_their_own(make_server):
    # Every guess comes from another client (through a trusted proxy), so the sign-in throttle
    # never steps in and every guess costs a password check.
    srv = make_server(env={"BCRYPT_WORKERS": "2", "TRUSTED_PROXIES": "127.0.0.1"})
    stop = threading.Event()
    statuses = []

    def flood(n):
        with requests.Session() as s:
            i = 0
            while not stop.is_set():
                i += 1
                r = s.post(srv.url("/api/v1/auth/login"), json={"username": "admin", "password": "wrong"},
                           headers={"X-Forwarded-For": f"192.0.2.{n}, 198.51.{i // 250}.{i % 250}"}, timeout=60)
                statuses.append(r.status_code)

    clients = [threading.Thread(target=flood, args=(n,)) for n in range(16)]
    for c in clients:
        c.start()
    seen = []
    try:
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            seen.append(thread_names(srv).count("nk-bcrypt"))
            time.sleep(0.02)
    finally:
        stop.set()
        for c in clients:
            c.join()
    assert max(seen) == 2, seen
    assert statuses and set(statuses) == {403}
    # A right password still works through the same pool.
    r = srv.post("/api/v1/auth/login", json={"username": "admin", "password": ADMIN_PASSWORD})
    assert r.status_code == 200 and r.json()["token"]
