"""PostgreSQL stopped and started again under load: the service answers 500 while the database is
away, needs no restart, and loses nothing it confirmed."""
import random
import threading
import time

import pytest
import requests

from faultlib import Cluster, api, check, figure, stats

LIMIT = 4      # DB_MAX_OPEN_CONNS: fewer than the clients, so they queue for connections
CLIENTS = 8


@pytest.fixture
def cluster():
    c = Cluster(29401)
    yield c
    c.destroy()


@pytest.fixture
def srv(cluster, tmp_path):
    s = api.Server(str(tmp_path), cluster, env={**cluster.server_env(), "DB_MAX_OPEN_CONNS": str(LIMIT)})
    s.start()
    yield s
    s.stop()


class Load:
    """CLIENTS threads sending a mix of reads and writes (one of them a transaction) until stopped."""

    def __init__(self, srv, room):
        self.srv, self.room = srv, room
        self.results = []  # (start, end, status, body) in monotonic seconds; status None for no answer
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.threads = [threading.Thread(target=self.run, args=(i,)) for i in range(CLIENTS)]

    def run(self, n):
        rnd = random.Random(n)
        with requests.Session() as s:
            s.headers.update(self.srv.auth())
            while not self.done.is_set():
                op = rnd.randrange(4)
                t0 = time.monotonic()
                try:
                    if op == 0:
                        r = s.get(self.srv.url("/api/v1/places"), timeout=120)
                    elif op == 1:
                        r = s.post(self.srv.url("/api/v1/places"), json={"title": f"p{n}", "parent_id": self.room},
                                   timeout=120)
                    elif op == 2:  # thing and placement in one transaction
                        r = s.post(self.srv.url("/api/v1/things"),
                                   json={"place_id": self.room, "title": f"t{n}"}, timeout=120)
                    else:
                        r = s.get(self.srv.url(f"/api/v1/things/place/{self.room}"), timeout=120)
                    status, body = r.status_code, r.text
                except requests.RequestException as e:
                    status, body = None, repr(e)
                with self.lock:
                    self.results.append((t0, time.monotonic(), status, body))

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        for t in self.threads:
            t.join()


@pytest.mark.parametrize("mode", ["fast", "immediate"])
def test_requests_fail_fast_during_an_outage_and_succeed_once_the_database_is_back(srv, cluster, mode):
    room = srv.post("/api/v1/places", json={"title": "Room"}).json()["id"]
    with Load(srv, room) as load:
        time.sleep(2)
        t_stop = time.monotonic()
        cluster.stop(mode)
        t_down = time.monotonic()
        time.sleep(3)
        t_start = time.monotonic()
        cluster.start()           # returns once the cluster accepts connections
        t_up = time.monotonic()
        time.sleep(4)
    results = load.results

    assert all(status is not None for _, _, status, _ in results), \
        [b for _, _, s, b in results if s is None][:3]
    before = [r for r in results if r[1] < t_stop]
    during = [r for r in results if r[0] > t_down and r[1] < t_start]
    after = [r for r in results if r[0] > t_up]
    assert before and during and after
    assert {r[2] for r in before} == {200}
    assert {r[2] for r in during} == {500}, {r[3] for r in during if r[2] != 500}
    assert all("connect" in r[3].lower() or "server closed" in r[3].lower() for r in during), \
        {r[3] for r in during}
    # Not one failure once the database accepts connections again, in the same process.
    assert [r for r in after if r[2] != 200] == []
    assert srv.proc.poll() is None

    figure(f"outage ({mode} stop): 500 answers while the database was down", stats([r[1] - r[0] for r in during]))
    figure(f"outage ({mode} stop): first success after the database was back",
           f"{(min(r[1] for r in after) - t_up) * 1000:.1f} ms after it accepted connections")
    figure(f"outage ({mode} stop): requests started within 2 s of the database being back",
           stats([r[1] - r[0] for r in after if r[0] < t_up + 2]) + ", all 200")
    figure(f"outage ({mode} stop): answers in flight while it stopped",
           str(sorted({r[2] for r in results if r[0] < t_down and r[1] > t_stop})))

    backends = cluster.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = %s AND pid <> pg_backend_pid()",
                              (cluster.name,))
    assert backends <= LIMIT
    # Every thing that got an answer has its placement (the transaction was all or nothing).
    status, lines = check(srv)
    assert (status, lines) == (0, [])
