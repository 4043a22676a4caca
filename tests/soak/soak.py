#!/usr/bin/python3
"""The soak: SOAK_SECONDS (600) of mixed reads and writes from wrk over 256 connections while
10,000 keep-alive connections stay open (idle, but for a request each within the idle time-out),
against the release binary on a database of its own. Samples the server's resident memory, open
descriptors and database connections, prints the figures (SOAK_SAMPLES names a file for every
sample) and fails on an unexpected status, a dropped idle connection, memory that grew by more
than 10 %, descriptors that grew, or more database connections than DB_MAX_OPEN_CONNS.

Runs from tests/soak/run, which provides the PostgreSQL cluster (NOOKERY_TEST_PG_*)."""
import importlib.util
import io
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import psycopg2
import requests
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("nookery_api_conftest", os.path.join(HERE, "..", "api", "conftest.py"))
api = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(api)

SECONDS = int(os.environ.get("SOAK_SECONDS", "600"))
IDLE = int(os.environ.get("SOAK_IDLE", "10000"))
CONNECTIONS = 256
# The server closes a connection idle for HTTP_IDLE_TIMEOUT (75 s by default): every idle one
# sends a request well within that, as a client that wants to keep it does.
IDLE_TIMEOUT = 75
IDLE_PING = float(os.environ.get("SOAK_IDLE_PING", "30"))
WRK_THREADS = 8
MAX_OPEN = 16
SAMPLE_EVERY = float(os.environ.get("SOAK_SAMPLE_EVERY", "5"))
WARM_UP = max(30, SECONDS // 10)  # allocator pools and caches fill first
# Resident memory swings with the pictures being converted at the moment (a few MB each, on up to
# 60 workers), so the start and the end are medians over windows of SECONDS / 5.
WINDOW = max(30, SECONDS // 5)


def log(msg):
    print(f"soak: {msg}", flush=True)


def png(w, h, seed):
    img = Image.radial_gradient("L").resize((w, h)).convert("RGB")
    img.putpixel((seed % w, 0), (seed % 256, 0, 0))
    buf = io.BytesIO()
    img.save(buf, "PNG")
    return buf.getvalue()


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class Sampler(threading.Thread):
    def __init__(self, pid, db):
        super().__init__(daemon=True)
        self.pid, self.db = pid, db
        self.samples = []  # (seconds since start, rss kB, fds, database connections)
        self.pids = set()  # every server backend seen: how often the pool opened a connection
        self.over = []     # the backends whenever there were more than the limit
        self.stop = threading.Event()
        self.t0 = time.monotonic()

    def run(self):
        conn = psycopg2.connect(**{**api.PG, "dbname": self.db.name})
        conn.autocommit = True
        with conn.cursor() as cur:
            while not self.stop.is_set():
                # Client backends only (autovacuum workers show the database too), not counting this
                # connection and the one the database helper keeps.
                cur.execute("SELECT pid, state FROM pg_stat_activity WHERE datname = %s AND pid <> pg_backend_pid() "
                            "AND pid <> %s AND backend_type = 'client backend'",
                            (self.db.name, self.db.conn.get_backend_pid()))
                found = cur.fetchall()
                backends = len(found)
                self.pids.update(pid for pid, _ in found)
                if backends > MAX_OPEN:
                    self.over.append(found)
                self.samples.append((time.monotonic() - self.t0, rss_kb(self.pid), fds(self.pid), backends))
                self.stop.wait(SAMPLE_EVERY)
        conn.close()


def http_get(path, port):
    return f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()


def read_answer(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
    while len(body) < length:
        chunk = s.recv(4096)
        if not chunk:
            raise ConnectionError("closed")
        body += chunk
    return head.split(b" ", 2)[1]


def open_idle(port, n):
    """n keep-alive connections, each having had one answer, then left idle."""
    socks = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(http_get("/hello.txt", port))
        socks.append(s)
        if len(socks) % 500 == 0:
            for x in socks[-500:]:
                assert read_answer(x) == b"200"
    for x in socks[len(socks) // 500 * 500:]:
        assert read_answer(x) == b"200"
    return socks


def still_open(socks, port):
    alive = 0
    for i in range(0, len(socks), 500):
        batch = socks[i:i + 500]
        for s in batch:
            try:
                s.sendall(http_get("/hello.txt", port))
            except OSError:
                pass
        for s in batch:
            try:
                alive += read_answer(s) == b"200"
            except (OSError, ConnectionError, AttributeError):
                pass
    return alive


class Keeper(threading.Thread):
    """Keeps the idle connections open: a request on each every IDLE_PING seconds."""

    def __init__(self, socks, port):
        super().__init__(daemon=True)
        self.socks, self.port = socks, port
        self.rounds, self.dropped = 0, 0
        self.halt = threading.Event()

    def run(self):
        while not self.halt.wait(IDLE_PING):
            alive = still_open(self.socks, self.port)
            self.rounds += 1
            self.dropped = max(self.dropped, len(self.socks) - alive)

    def finish(self):
        self.halt.set()
        self.join()


def seed(srv, work):
    s = requests.Session()
    s.headers.update(srv.auth())

    def post(path, **kw):
        r = s.post(srv.url(path), **kw)
        assert r.status_code == 200, (path, r.text)
        return r.json() if r.text != "{}" else None

    shared_room = post("/api/v1/places", json={"title": "shared room"})["id"]
    shelves = [post("/api/v1/places", json={"title": f"shelf {i}", "parent_id": shared_room})["id"] for i in range(5)]
    tags = [post("/api/v1/tags", json={"title": f"tag {i}", "style": "#333"})["id"] for i in range(8)]
    things = []
    for i in range(100):
        t = post("/api/v1/things", json={"place_id": shelves[i % 5], "title": f"lamp {i}", "description": "desk lamp"})
        things.append(t["id"])
        s.post(srv.url(f"/api/v1/tags/{tags[i % 8]}/thing/{t['id']}"))
        if i % 4 == 0:
            post("/api/v1/things/notifications", json={"thing_id": t["id"], "notification_date": "2020-05-06T07:08:09Z"})
    for i in range(10):
        post("/api/v1/images", data={"place_id": str(shelves[i % 5])},
             files=[("files", ("p.png", png(300, 200, i), "image/png"))])
        post("/api/v1/images", data={"thing_id": str(things[0])},
             files=[("files", ("t.png", png(200, 300, i), "image/png"))])
    picture = s.get(srv.url(f"/api/v1/images/place/{shared_room}")).json()["images"][0]["image"]
    with open(os.path.join(srv.public, "hello.txt"), "w") as f:
        f.write("hello")

    threads = []
    for n in range(WRK_THREADS):
        room = post("/api/v1/places", json={"title": f"soak room {n}"})["id"]
        box = post("/api/v1/places", json={"title": "box", "parent_id": room})["id"]
        uploads = post("/api/v1/places", json={"title": "uploads", "parent_id": room})["id"]
        tag = post("/api/v1/tags", json={"title": f"soak tag {n}", "style": "#0a0"})["id"]
        threads.append({"room": room, "box": box, "uploads": uploads, "tag": tag})

    token = api.make_token({"exp": int(time.time()) + SECONDS + 3600, "name": "admin"})
    lua = "return {\n  token = %s,\n  shared_room = %d,\n  shared_thing = %d,\n  picture = %s,\n  threads = {\n%s\n  },\n}\n" % (
        json.dumps(token), shared_room, things[0], json.dumps(picture),
        ",\n".join("    { room = %(room)d, box = %(box)d, uploads = %(uploads)d, tag = %(tag)d }" % t for t in threads))
    ids_path = os.path.join(work, "ids.lua")
    with open(ids_path, "w") as f:
        f.write(lua)
    png_path = os.path.join(work, "upload.png")
    with open(png_path, "wb") as f:
        f.write(png(320, 240, 1))
    return ids_path, png_path


def median_kb(samples, lo, hi):
    v = [rss for t, rss, _, _ in samples if lo <= t <= hi]
    return statistics.median(v) if v else None


def main():
    work = tempfile.mkdtemp(prefix="nookery-soak-")
    db = api.Database()
    db.add_user("admin", api.ADMIN_PASSWORD)
    assert IDLE_PING < IDLE_TIMEOUT / 2
    # The connection cap (10,000 by default) leaves room for the idle ones, wrk's and the seeding.
    srv = api.Server(os.path.join(work, "tree"), db, env={"DB_MAX_OPEN_CONNS": str(MAX_OPEN),
                                                           "DB_MAX_IDLE_CONNS": str(MAX_OPEN),
                                                           "HTTP_IDLE_TIMEOUT": str(IDLE_TIMEOUT),
                                                           "HTTP_MAX_CONNS": str(IDLE + CONNECTIONS + 1000),
                                                           # every connection comes from 127.0.0.1
                                                           "HTTP_MAX_CONNS_PER_ADDRESS": str(IDLE + CONNECTIONS + 1000)})
    failures = []
    idle = []
    keeper = None
    try:
        srv.start()
        pid = srv.proc.pid
        log(f"server {api.BIN} pid {pid} on port {srv.port}, limit of open files {os.sysconf('SC_OPEN_MAX')}")
        ids_path, png_path = seed(srv, work)
        time.sleep(2)
        rss_before = rss_kb(pid)
        fds_before = fds(pid)
        idle = open_idle(srv.port, IDLE)
        keeper = Keeper(idle, srv.port)
        keeper.start()
        time.sleep(3)
        rss_idle = rss_kb(pid)
        per_idle = (rss_idle - rss_before) * 1024 / IDLE
        log(f"{IDLE} idle connections: resident {rss_before} kB -> {rss_idle} kB, {per_idle:.0f} bytes each; "
            f"descriptors {fds_before} -> {fds(pid)}")

        sampler = Sampler(pid, db)
        sampler.start()
        log(f"wrk: {SECONDS} s, {CONNECTIONS} connections, {WRK_THREADS} threads")
        wrk = subprocess.run(["wrk", "-t", str(WRK_THREADS), "-c", str(CONNECTIONS), "-d", f"{SECONDS}s",
                              "--timeout", "30s", "--latency", "-s", os.path.join(HERE, "mixed.lua"),
                              srv.url("/")], capture_output=True, text=True,
                             env={**os.environ, "SOAK_IDS": ids_path, "SOAK_PNG": png_path}, timeout=SECONDS + 300)
        time.sleep(SAMPLE_EVERY)
        sampler.stop.set()
        sampler.join()
        print(wrk.stdout, end="")
        if wrk.returncode != 0:
            failures.append(f"wrk failed: {wrk.stderr}")
        keeper.finish()
        alive = still_open(idle, srv.port)
        if srv.proc.poll() is not None:
            failures.append("the server died: " + srv.read_stderr()[-2000:])

        # The figures.
        statuses = {int(a): int(b) for a, b in re.findall(r"^soak status (\d+) (\d+)$", wrk.stdout, re.M)}
        issued = {a: int(b) for a, b in re.findall(r"^soak issued (\S+) (\d+)$", wrk.stdout, re.M)}
        m = re.search(r"^soak errors (.*)$", wrk.stdout, re.M)
        errors = {k: int(v) for k, v in re.findall(r"(\w+) (\d+)", m.group(1))} if m else {"unreported": 1}
        total = sum(statuses.values())
        samples = sampler.samples
        load = [x for x in samples if x[0] <= SECONDS]
        after_warm = [x for x in load if x[0] >= WARM_UP]
        rss_start = median_kb(samples, WARM_UP, WARM_UP + WINDOW)
        rss_end = median_kb(samples, SECONDS - WINDOW, SECONDS)
        rss_low, rss_peak = min(x[1] for x in after_warm), max(x[1] for x in after_warm)
        fd_first, fd_last = after_warm[0][2], after_warm[-1][2]
        fd_max = max(x[2] for x in load)
        db_max = max(x[3] for x in samples)
        log(f"requests {total} ({total / SECONDS:.0f}/s), statuses {statuses}, socket errors {errors}")
        log(f"requests by kind {issued}")
        log(f"resident memory: {load[0][1]} kB as the load began; median {rss_start:.0f} kB over "
            f"{WARM_UP}-{WARM_UP + WINDOW} s, {rss_end:.0f} kB over the last {WINDOW} s "
            f"({(rss_end / rss_start - 1) * 100:+.1f} %); between {rss_low} and {rss_peak} kB after warm-up")
        for minute in range(0, SECONDS, 60):
            v = [x[1] for x in load if minute <= x[0] < minute + 60]
            if v:
                log(f"  minute {minute // 60 + 1}: resident {min(v)}..{max(v)} kB, median {statistics.median(v):.0f}")
        log(f"open descriptors: {fd_first} after warm-up, {fd_last} at the end, at most {fd_max}")
        log(f"database connections: at most {db_max} (DB_MAX_OPEN_CONNS {MAX_OPEN}), "
            f"{len(sampler.pids)} opened over the run")
        for found in sampler.over[:3]:
            log(f"  over the limit: {found}")
        log(f"idle connections kept by a request every {IDLE_PING:.0f} s (idle time-out {IDLE_TIMEOUT} s): "
            f"{keeper.rounds} rounds, at most {keeper.dropped} missing in one")
        log(f"idle connections still answering after the load: {alive} of {IDLE}")
        log(f"memory per idle connection: {per_idle:.0f} bytes")
        if os.environ.get("SOAK_SAMPLES"):
            with open(os.environ["SOAK_SAMPLES"], "w") as f:
                f.write("seconds,rss_kb,fds,db_connections\n")
                f.writelines(f"{t:.0f},{r},{d},{b}\n" for t, r, d, b in samples)

        if set(statuses) != {200}:
            failures.append(f"unexpected statuses: {statuses}")
        if any(errors.values()):
            failures.append(f"socket errors: {errors}")
        if total == 0 or any(issued.get(k, 0) == 0 for k in ("delete_thing", "delete_box", "delete_upload")):
            failures.append(f"the mix did not run whole: {issued}")
        if rss_end > rss_start * 1.10:
            failures.append(f"resident memory grew from {rss_start:.0f} kB to {rss_end:.0f} kB")
        if fd_last > fd_first + MAX_OPEN:
            failures.append(f"open descriptors grew from {fd_first} to {fd_last}")
        if db_max > MAX_OPEN:
            failures.append(f"{db_max} database connections, more than {MAX_OPEN}")
        if alive != IDLE:
            failures.append(f"only {alive} of {IDLE} idle connections still answered")
        if keeper.dropped:
            failures.append(f"{keeper.dropped} idle connections did not answer their keep-alive request")

        admin = os.path.join(os.path.dirname(api.BIN), "nookery-admin")
        if os.path.exists(admin):
            r = subprocess.run([admin, "-config", srv.env_path, "-files", os.path.join(srv.public, "files"), "check"],
                               capture_output=True, text=True, timeout=300)
            log(f"nookery-admin check: exit {r.returncode}{', ' + r.stdout.strip() if r.stdout.strip() else ''}")
            if r.returncode != 0:
                failures.append("check found: " + r.stdout)
    finally:
        if keeper:
            keeper.finish()
        for s in idle:
            s.close()
        srv.stop()
        db.drop()
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        log("FAILED: " + f)
    log("passed" if not failures else f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
