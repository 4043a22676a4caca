"""Another session holds `place` locked while requests pile up waiting on it. Requests that do not
touch the table keep answering: the figures are the slowest and median plain requests during the
lock. Beyond PostgreSQL's own connection limit (max_connections, 100 here) further requests that
need a new connection fail at once with the server's refusal instead of waiting."""
import os
import sys
import threading
import time

import pytest
import requests

from faultlib import PG, figure, stats

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from locker import Locker, lock_waiters  # noqa: E402

HOLD = 8  # seconds the other session keeps the table locked


@pytest.mark.parametrize("waiters", [70, 200])
def test_plain_requests_during_a_lock_that_many_requests_wait_on(make_server, waiters):
    srv = make_server(env={"DB_STATEMENT_TIMEOUT": "20"})
    assert srv.post("/api/v1/tags", json={"title": "t", "style": "s"}).status_code == 200
    results = []
    lock = threading.Lock()

    def wait_on_place():
        t0 = time.monotonic()
        try:
            r = requests.get(srv.url("/api/v1/places"), headers=srv.auth(), timeout=120)
            out = (r.status_code, r.json().get("error", "") if r.status_code != 200 else "")
        except requests.RequestException as e:
            out = (repr(e), "")
        with lock:
            results.append((*out, time.monotonic() - t0))

    locker = Locker(PG, srv.db.name, "place")
    # The lock is held for HOLD seconds whatever happens meanwhile, so that a plain request stuck
    # behind the waiters shows up as one that took until the release.
    t_lock = time.monotonic()
    release = threading.Timer(HOLD, locker.release)
    release.start()
    try:
        threads = [threading.Thread(target=wait_on_place) for _ in range(waiters)]
        for t in threads:
            t.start()
        deadline = time.monotonic() + 3
        while lock_waiters(srv.db) < min(waiters, 90) and time.monotonic() < deadline:
            time.sleep(0.05)
        reached = lock_waiters(srv.db)
        plain = {"/api/v1/tags": [], "/": [], "/api/v1/auth/check": []}
        statuses = {p: [] for p in plain}
        with requests.Session() as s:
            s.headers.update(srv.auth())
            while time.monotonic() < t_lock + HOLD - 0.5:
                for path, took in plain.items():
                    t0 = time.monotonic()
                    try:
                        statuses[path].append(s.get(srv.url(path), timeout=60).status_code)
                    except requests.RequestException as e:
                        statuses[path].append(repr(e))
                    took.append(time.monotonic() - t0)
    finally:
        release.join()
    t_release = time.monotonic()
    for t in threads:
        t.join()
    drained = time.monotonic() - t_release
    figure(f"locked place, {waiters} requests on it: waiting in PostgreSQL", str(reached))
    for path, took in plain.items():
        codes = sorted(set(map(str, statuses[path])))
        figure(f"locked place, {waiters} requests on it: GET {path} (answers {','.join(codes)})", stats(took))
    by_status = {}
    for status, text, _ in results:
        key = f"{status} {text[:60]}".strip()
        by_status[key] = by_status.get(key, 0) + 1
    figure(f"locked place, {waiters} requests on it: their answers", str(by_status))
    figure(f"locked place, {waiters} requests on it: all answered after the release within", f"{drained:.2f} s")
    # Every request is answered; nothing that needs no database waits for the lock.
    assert len(results) == waiters and all(isinstance(s, int) for s, _, _ in results)
    assert set(statuses["/"]) == {200} and max(plain["/"]) < 2
    if waiters <= 90:
        assert reached == waiters
        assert set(statuses["/api/v1/tags"]) == {200} and max(plain["/api/v1/tags"]) < 2
        assert [s for s, _, _ in results] == [200] * waiters
