"""32 clients send wrong passwords as fast as they can (wrk) while one client reads the tag list.
bcrypt runs on its own pool (the cores less one by default), so the logins cannot take every core:
the figures are the tag list's median and slowest answers during the flood, beside the same
without it. Run under `taskset -c 0,1` for the two-core figure (server, database and load)."""
import crypt
import os
import subprocess
import time

import requests

from faultlib import ROOT, figure, stats

CLIENTS = 32
SECONDS = 10


def tag_latencies(srv, seconds):
    took = []
    with requests.Session() as s:
        s.headers.update(srv.auth())
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            t0 = time.monotonic()
            r = s.get(srv.url("/api/v1/tags"), timeout=30)
            took.append(time.monotonic() - t0)
            assert r.status_code == 200
            time.sleep(0.01)
    return took


def median_ms(values):
    return sorted(values)[len(values) // 2] * 1000


def test_tags_during_a_login_flood(make_server):
    srv = make_server()
    # The service's own cost (10), not the cheap hashes of the API tests' accounts.
    srv.db.execute('INSERT INTO "user" (username, password) VALUES (%s, %s)',
                   ("flood", crypt.crypt("right", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10))))
    for i in range(30):
        assert srv.post("/api/v1/tags", json={"title": f"tag {i}", "style": "s"}).status_code == 200
    quiet = tag_latencies(srv, 3)
    cores = len(os.sched_getaffinity(0))
    env = {**os.environ, "NK_TOKEN": "", "NK_METHOD": "POST", "NK_CONTENT_TYPE": "application/json",
           "NK_BODY": '{"username":"flood","password":"wrong"}'}
    flood = subprocess.Popen(["wrk", "-t", "4", "-c", str(CLIENTS), "-d", f"{SECONDS}s", "--timeout", "30s",
                              "-s", os.path.join(ROOT, "bench", "wrk", "report.lua"), srv.url("/api/v1/auth/login")],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        time.sleep(1)  # the flood at full strength first
        during = tag_latencies(srv, SECONDS - 2)
    finally:
        out, _ = flood.communicate(timeout=SECONDS + 60)
    result = [line for line in out.splitlines() if line.startswith("NK_RESULT")]
    figure(f"login flood ({CLIENTS} clients, {cores} cores): GET /api/v1/tags without it", stats(quiet))
    figure(f"login flood ({CLIENTS} clients, {cores} cores): GET /api/v1/tags during it", stats(during))
    figure(f"login flood ({CLIENTS} clients, {cores} cores): the logins", result[0] if result else out)
    assert result, out
    fields = dict(kv.split("=") for kv in result[0].split()[1:])
    # Every login was answered (all 403: wrong password) and none failed at the socket.
    assert int(fields["requests"]) > 0 and fields["errors"] == "0"
    assert int(fields["non2xx"]) == int(fields["requests"])
    assert during
