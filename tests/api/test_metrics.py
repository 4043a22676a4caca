"""The /metrics page: the Basic guard, 405 for HEAD, the JSON figures against what /proc says
about the server process and the host, the HTML page, the charts in a browser, and the
sampler thread ending with the process."""
import base64
import os
import signal
import socket
import time

import pytest
import requests

from test_docs import run_browser_tests

USER, PASSWORD = "watch", "s3cret:with colon"
GUARDED = {"BASIC_AUTH_USER": USER, "BASIC_AUTH_PASSWORD": PASSWORD}


def basic(text, scheme="Basic"):
    return {"Authorization": f"{scheme} " + base64.b64encode(text.encode()).decode()}


GOOD = basic(f"{USER}:{PASSWORD}")
JSON = {"Accept": "application/json"}


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    from conftest import Database, Server
    db = Database()
    s = Server(str(tmp_path_factory.mktemp("metrics")), db, env=GUARDED)
    s.start()
    s.started = time.time()
    yield s
    s.stop()
    db.drop()


def get(srv, headers=None, method="GET"):
    return requests.request(method, srv.url("/metrics"), headers=headers or {}, timeout=30)


def figures(srv):
    r = get(srv, {**GOOD, **JSON})
    assert r.status_code == 200, r.text
    assert r.headers["Content-Type"] == "application/json"
    return r.json()


def proc_kib(pid_or_file, key):
    path = pid_or_file if pid_or_file.startswith("/") else f"/proc/{pid_or_file}/status"
    with open(path) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


def assert_refused(r):
    assert r.status_code == 401
    assert r.headers["WWW-Authenticate"] == "basic realm=Restricted"
    assert r.headers["Content-Type"].startswith("text/plain")
    assert r.text == "Unauthorized"


@pytest.mark.parametrize("headers", [
    {},
    basic(f"{USER}:wrong"),
    basic(f"{USER}:{PASSWORD} "),
    basic(f"{USER}:{PASSWORD[:-1]}"),
    basic(f"other:{PASSWORD}"),
    basic(f"{USER.upper()}:{PASSWORD}"),
    basic(f"{USER}{PASSWORD}"),
    {"Authorization": "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode().rstrip("=") + "$"},
    {"Authorization": "Basic"},
    {"Authorization": "Basic !!!!"},
    basic(f"{USER}:{PASSWORD}", scheme="Bearer"),
    basic(f"{USER}:{PASSWORD}", scheme="Digest"),
], ids=["none", "wrong-password", "trailing-blank", "short-password", "other-user", "user-case", "no-colon",
        "bad-base64", "scheme-only", "not-base64", "bearer", "digest"])
def test_the_guard_refuses(srv, headers):
    assert_refused(get(srv, headers))
    # The guard comes before the method check.
    assert get(srv, headers, "HEAD").status_code == 401


@pytest.mark.parametrize("scheme", ["Basic", "basic", "BASIC"])
def test_the_guard_accepts_the_configured_user_in_any_scheme_case(srv, scheme):
    assert get(srv, {**basic(f"{USER}:{PASSWORD}", scheme), **JSON}).status_code == 200


@pytest.mark.parametrize("settings,credentials", [
    ({"BASIC_AUTH_USER": "", "BASIC_AUTH_PASSWORD": ""}, ":"),
    ({"BASIC_AUTH_USER": USER, "BASIC_AUTH_PASSWORD": ""}, f"{USER}:"),
    ({"BASIC_AUTH_USER": "", "BASIC_AUTH_PASSWORD": PASSWORD}, f":{PASSWORD}"),
], ids=["both-empty", "no-password", "no-user"])
def test_with_either_setting_empty_nothing_gets_in(make_server, settings, credentials):
    s = make_server(env=settings)
    assert_refused(get(s, {**basic(credentials), **JSON}))
    assert_refused(get(s))


def test_head_is_405_through_the_error_handler(srv):
    r = get(srv, GOOD, "HEAD")
    assert r.status_code == 405
    assert r.headers["Content-Type"] == "application/json"
    assert int(r.headers["Content-Length"]) == len('{"error":"Method Not Allowed"}')


def test_the_figures_have_their_keys_and_plausible_values(srv):
    # The first reading is taken while the process is still starting up: wait for a later one.
    time.sleep(max(0.0, srv.started + 3.5 - time.time()))
    f = figures(srv)
    assert list(f) == ["pid", "os"]
    assert list(f["pid"]) == ["cpu", "ram", "conns"]
    assert list(f["os"]) == ["cpu", "ram", "total_ram", "load_avg", "conns"]
    for k in ("ram", "conns"):
        assert isinstance(f["pid"][k], int), k
    for k in ("ram", "total_ram", "conns"):
        assert isinstance(f["os"][k], int), k

    rss = proc_kib(str(srv.proc.pid), "VmRSS")
    peak = proc_kib(str(srv.proc.pid), "VmHWM")
    # A reading is at most one interval old: never above the process's peak so far, and the
    # same order as its resident set now (a busy machine can grow a fresh process a lot in one
    # interval, so no closer bound holds; bytes against KiB, or the host's figure, would fail).
    assert rss / 4 < f["pid"]["ram"] <= peak + (1 << 20), (f["pid"]["ram"], rss, peak)
    assert f["os"]["total_ram"] == proc_kib("/proc/meminfo", "MemTotal")
    used = proc_kib("/proc/meminfo", "MemTotal") - proc_kib("/proc/meminfo", "MemAvailable")
    assert abs(f["os"]["ram"] - used) < 0.1 * f["os"]["total_ram"]
    with open("/proc/loadavg") as la:
        load = float(la.read().split()[0])
    assert abs(f["os"]["load_avg"] - load) < 1 + 0.5 * load
    assert 0 <= f["pid"]["cpu"] <= 100 * os.cpu_count() + 5
    assert 0 <= f["os"]["cpu"] <= 100
    # Its listener at least; the host's table holds the process's sockets too.
    assert 1 <= f["pid"]["conns"] <= f["os"]["conns"]


def test_open_connections_are_counted_after_the_next_reading(srv):
    def wait_for(what, pred):
        deadline = time.time() + 30
        while time.time() < deadline:
            f = figures(srv)
            if pred(f["pid"]["conns"]):
                return f["pid"]["conns"]
            time.sleep(0.5)
        pytest.fail(f"pid.conns never {what}")

    def server_sockets():
        fds = f"/proc/{srv.proc.pid}/fd"
        count = 0
        for fd in os.listdir(fds):
            try:
                count += os.readlink(os.path.join(fds, fd)).startswith("socket:")
            except FileNotFoundError:
                pass  # closed between the listing and the look
        return count

    before = figures(srv)["pid"]["conns"]
    held = [socket.create_connection(("127.0.0.1", srv.port)) for _ in range(12)]
    try:
        peak = wait_for("rose by the 12 open connections", lambda n: n >= before + 12)
        # Only the server's own sockets count, not the client ends of the same connections, which
        # would add 12 more. Between the sampler's reading and this one, a socket or two of the
        # polling requests (and of the database pool) may come or go.
        assert peak < before + 12 + 6, (before, peak)
        assert abs(peak - server_sockets()) <= 4
    finally:
        for s in held:
            s.close()
    # A socket or two of the polling requests may linger at either reading.
    wait_for("fell back after closing them", lambda n: n <= peak - 10)


@pytest.mark.parametrize("accept", [None, "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                                    "application/json, text/plain", "application/JSON", "*/*"])
def test_anything_but_exactly_json_gets_the_page(srv, accept):
    headers = dict(GOOD)
    if accept is not None:
        headers["Accept"] = accept
    r = get(srv, headers)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "text/html; charset=utf-8"
    assert "<title>Nookery metrics</title>" in r.text
    # uPlot comes inline with the page, from the service's own files.
    assert "https://github.com/leeoniya/uPlot" in r.text and "<script src=" not in r.text


def test_the_page_draws_its_charts_in_a_browser(srv):
    run_browser_tests(srv, "metrics.test.mjs", {"NOOKERY_METRICS_USER": USER, "NOOKERY_METRICS_PASSWORD": PASSWORD})


def test_the_sampler_ends_with_the_process(make_server):
    s = make_server(env=GUARDED)
    first = figures(s)
    assert first["pid"]["ram"] > 0
    s.proc.send_signal(signal.SIGTERM)
    # The hang guard only: a sampler that never stops keeps the process alive.
    assert s.proc.wait(timeout=15) == 0
