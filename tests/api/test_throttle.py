"""Password guessing is slowed per client: POST /api/v1/auth/login and /metrics.

The tests talk from several loopback addresses (127.0.0.2, ...) and through 127.0.0.1 as a
trusted proxy naming clients in X-Forwarded-For."""
import base64
import http.client
import json
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import ADMIN_PASSWORD

LOGIN = "/api/v1/auth/login"
METRICS_USER, METRICS_PASSWORD = "ops", "metrics-pw"


@pytest.fixture
def srv(make_server):
    return make_server(env={"TRUSTED_PROXIES": "127.0.0.1", "BASIC_AUTH_USER": METRICS_USER,
                            "BASIC_AUTH_PASSWORD": METRICS_PASSWORD})


class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body


def send(srv, method, path, source="127.0.0.1", headers=None, body=None):
    """One request from the loopback address source."""
    conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=60, source_address=(source, 0))
    try:
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        return Answer(r.status, {k.lower(): v for k, v in r.getheaders()}, r.read().decode())
    finally:
        conn.close()


def login(srv, name, password, source="127.0.0.1", client=None, header="X-Forwarded-For"):
    headers = {"Content-Type": "application/json"}
    if client:
        headers[header] = client
    return send(srv, "POST", LOGIN, source, headers, json.dumps({"username": name, "password": password}))


def metrics(srv, user, password, client=None):
    headers = {"Accept": "application/json"}
    if user is not None:
        headers["Authorization"] = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
    if client:
        headers["X-Forwarded-For"] = client
    return send(srv, "GET", "/metrics", headers=headers)


def assert_throttled_login(a):
    assert (a.status, a.body) == (429, '{"error":"Too Many Requests"}')
    assert a.headers["content-type"] == "application/json"
    assert 1 <= int(a.headers["retry-after"]) <= 60


def test_the_21st_attempt_for_a_name_is_turned_away_for_that_client_only(srv):
    client = "198.51.100.20"
    first = login(srv, "admin", "wrong", client=client)
    assert (first.status, first.body) == (403, "{}")  # a first wrong password: as ever
    assert "retry-after" not in first.headers
    for _ in range(19):
        assert login(srv, "admin", "wrong", client=client).status == 403
    # (who, what sent, answer)
    cases = [
        ("the same client, a 21st guess", dict(client=client, password="wrong"), 429),
        ("the same client, the right password", dict(client=client, password=ADMIN_PASSWORD), 429),
        ("the same client, another name", dict(client=client, password="wrong", name="nobody"), 403),
        ("the same client, the header in small letters",
         dict(client=client, password=ADMIN_PASSWORD, header="x-forwarded-for"), 429),
        ("the same client, the header in capitals",
         dict(client=client, password=ADMIN_PASSWORD, header="X-FORWARDED-FOR"), 429),
        ("another client behind the proxy", dict(client="198.51.100.21", password=ADMIN_PASSWORD), 200),
        ("another client, wrong", dict(client="198.51.100.21", password="wrong"), 403),
        ("the proxy itself", dict(password=ADMIN_PASSWORD), 200),
        ("another peer", dict(source="127.0.0.2", password=ADMIN_PASSWORD), 200),
    ]
    for label, sent, status in cases:
        a = login(srv, sent.get("name", "admin"), sent["password"], source=sent.get("source", "127.0.0.1"),
                  client=sent.get("client"), header=sent.get("header", "X-Forwarded-For"))
        assert a.status == status, label
        if status == 429:
            assert_throttled_login(a)


def test_an_untrusted_peer_cannot_name_other_clients(srv):
    """127.0.0.3 is no proxy: its X-Forwarded-For is ignored, so new names there change nothing."""
    for i in range(20):
        header = ("X-Forwarded-For", "x-forwarded-for")[i % 2]
        assert login(srv, "admin", "wrong", source="127.0.0.3", client=f"203.0.113.{i}", header=header).status == 403
    assert_throttled_login(login(srv, "admin", ADMIN_PASSWORD, source="127.0.0.3", client="203.0.113.99"))
    assert login(srv, "admin", ADMIN_PASSWORD, source="127.0.0.4").status == 200


def test_a_hundred_failures_for_any_names_turn_the_client_away(srv):
    client = "198.51.100.30"
    with ThreadPoolExecutor(8) as pool:
        statuses = list(pool.map(lambda i: login(srv, f"guess{i}", "wrong", client=client).status, range(100)))
    assert statuses == [403] * 100
    assert_throttled_login(login(srv, "someone-else", "wrong", client=client))
    assert_throttled_login(login(srv, "admin", ADMIN_PASSWORD, client=client))
    assert login(srv, "admin", ADMIN_PASSWORD, client="198.51.100.31").status == 200


def test_a_right_password_clears_the_count_of_its_name(srv):
    client = "198.51.100.40"
    for _ in range(19):
        assert login(srv, "admin", "wrong", client=client).status == 403
    assert login(srv, "admin", ADMIN_PASSWORD, client=client).status == 200
    for _ in range(19):
        assert login(srv, "admin", "wrong", client=client).status == 403
    assert login(srv, "admin", ADMIN_PASSWORD, client=client).status == 200


def test_metrics_credentials_are_throttled_the_same_way(srv):
    client = "198.51.100.50"
    for _ in range(25):  # asking without credentials, as a browser does first, is no guess
        assert metrics(srv, None, None, client=client).status == 401
    for _ in range(20):
        a = metrics(srv, METRICS_USER, "wrong", client=client)
        assert (a.status, a.body) == (401, "Unauthorized")
    for password in ("wrong", METRICS_PASSWORD):
        a = metrics(srv, METRICS_USER, password, client=client)
        assert (a.status, a.body) == (429, "Too Many Requests")
        assert a.headers["content-type"] == "text/plain; charset=utf-8"
        assert 1 <= int(a.headers["retry-after"]) <= 60
    assert metrics(srv, METRICS_USER, METRICS_PASSWORD, client="198.51.100.51").status == 200
    # Separate from sign-ins: the same client may still log in.
    assert login(srv, "admin", ADMIN_PASSWORD, client=client).status == 200


def test_a_setting_that_names_no_address_stops_the_start(make_server):
    srv = make_server(env={"TRUSTED_PROXIES": "127.0.0.1, nginx"}, start=False)
    srv.start(wait=False)
    assert srv.wait() == 1
    assert 'TRUSTED_PROXIES: "nginx" is not an IP address' in srv.read_stderr()
