"""What one client can hold of the server: the shared body budget (a sign-in, and a request its
token or route refuses, get through while it is spent; one address holds at most a quarter of
it) and the connections (a cap per address; near the total cap the longest-idle kept connection
makes room). The tests talk from several loopback addresses (127.0.0.3, ...) and through
127.0.0.1 as a trusted proxy naming clients in X-Forwarded-For."""
import json
import time

import pytest

from conftest import ADMIN_PASSWORD
from test_connections import answered, connect, padded_place, read_answer, until_closed, wait_for_server_sockets

CONTINUE = b"HTTP/1.1 100 Continue\r\n\r\n"


def head(method, path, length, token=None, extra=""):
    auth = f"Authorization: Bearer {token}\r\n" if token else ""
    return (f"{method} {path} HTTP/1.1\r\nHost: x\r\n{auth}Content-Type: application/json\r\n"
            f"Content-Length: {length}\r\n{extra}\r\n").encode()


def raw_answer(s):
    """One whole answer, as the bytes sent."""
    data = b""
    while b"\r\n\r\n" not in data:
        b = s.recv(65536)
        assert b, f"closed before an answer: {data!r}"
        data += b
    top, _, rest = data.partition(b"\r\n\r\n")
    length = next(int(l.split(b":")[1]) for l in top.split(b"\r\n") if l.lower().startswith(b"content-length:"))
    while len(rest) < length:
        b = s.recv(65536)
        assert b, "closed inside the body"
        rest += b
    assert len(rest) == length, "more than one answer"
    return top + b"\r\n\r\n" + rest


def hold_body(srv, length, source="127.0.0.1", forwarded=None):
    """A signed-in body that has its share of the budget (the server said 100 Continue only once
    it had), none of it sent yet. Returns (socket, body to send)."""
    s = connect(srv.port, source=source)
    extra = "Expect: 100-continue\r\n" + (f"X-Forwarded-For: {forwarded}\r\n" if forwarded else "")
    s.sendall(head("POST", "/api/v1/places", length, srv.token(), extra))
    assert s.recv(len(CONTINUE)) == CONTINUE
    return s, padded_place(f"held {length} {source} {forwarded}", length)


def finish(s, body):
    s.sendall(body)
    status, _, answer, _ = read_answer(s)
    assert status == 200, answer
    s.close()


def sign_in(srv, source="127.0.0.1", body=None, extra=""):
    body = body or json.dumps({"username": "admin", "password": ADMIN_PASSWORD}).encode()
    s = connect(srv.port, source=source)
    s.sendall(head("POST", "/api/v1/auth/login", len(body), extra=extra) + body)
    answer = read_answer(s)
    s.close()
    return answer


@pytest.fixture
def spent(make_server):
    """A server whose whole body budget one unfinished body holds, and a second body, complete,
    waiting for it."""
    srv = make_server(env={"HTTP_BODY_MEMORY": "100000", "HTTP_HEADER_TIMEOUT": "5"})
    holder, rest = hold_body(srv, 100000)
    waiting = connect(srv.port, source="127.0.0.3")
    waiting.sendall(head("POST", "/api/v1/places", 200, srv.token()) + padded_place("waited", 200))
    yield srv, waiting
    finish(holder, rest)
    status, _, answer, _ = read_answer(waiting)
    assert status == 200, answer  # it got its turn once the budget was free
    waiting.close()


BAD = "eyJhbGciOiJIUzI1NiJ9.eyJuYW1lIjoiYWRtaW4ifQ.c2lnbmF0dXJl"


@pytest.mark.parametrize("method,path,token", [
    ("POST", "/api/v1/places", None),
    ("PUT", "/api/v1/places/1", BAD),
    ("POST", "/api/v1/auth/login/", None),  # the trailing slash is not the sign-in path
    ("POST", "/api/v1/nowhere", "valid"),
    ("PATCH", "/api/v1/places", None),
    ("POST", "/nowhere", None),
], ids=["no-token", "bad-token", "login-slash", "no-route", "no-method", "outside-api"])
def test_a_request_answered_from_its_head_needs_no_room_in_the_budget(spent, method, path, token):
    srv, waiting = spent
    token = srv.token() if token == "valid" else token
    # The answer to the same request without a body is the one it gets, byte for byte.
    s = connect(srv.port, source="127.0.0.4")
    s.sendall(head(method, path, 0, token))
    expected = raw_answer(s)
    assert expected.split(b" ")[1] in (b"403", b"404", b"405"), expected

    s.sendall(head(method, path, 50000, token))  # its body is not sent yet
    assert raw_answer(s) == expected
    assert not answered(waiting, 0), "the budget was not spent"
    # The body is read past, not taken for the next request, and the connection goes on.
    s.sendall(b"x" * 50000 + head(method, path, 0, token))
    assert raw_answer(s) == expected
    s.close()


def test_a_refused_request_waiting_for_100_continue_gets_its_answer_instead(make_server):
    srv = make_server()
    s = connect(srv.port)
    s.sendall(head("POST", "/api/v1/places", 50000, extra="Expect: 100-continue\r\n"))
    status, headers, answer, _ = read_answer(s, until_closed(s))
    assert status == 403 and json.loads(answer) == {"error": "Missing or malformed JWT"}
    # Whether the body would still come is the client's choice: the connection ends here.
    assert headers["connection"] == "close"


@pytest.mark.parametrize("source", ["127.0.0.1", "127.0.0.3"], ids=["holder's-address", "another-address"])
def test_a_sign_in_gets_through_while_the_budget_is_spent(spent, source):
    srv, waiting = spent
    status, _, answer, _ = sign_in(srv, source)
    assert status == 200 and json.loads(answer)["token"]
    assert not answered(waiting, 0), "the budget was not spent"


def chunked(data):
    return b"%x\r\n" % len(data) + data + b"\r\n0\r\n\r\n"


def login_body(size):
    start = json.dumps({"username": "admin", "password": ADMIN_PASSWORD})[:-1]
    return (start + " " * (size - len(start) - 1) + "}").encode()


@pytest.mark.parametrize("framing,body,status", [
    ("length", login_body(8192), 200),
    ("length", login_body(8193), 413),
    ("chunked", login_body(8192), 200),
    ("chunked", login_body(8193), 413),
], ids=["8-KiB", "past-8-KiB", "chunked-8-KiB", "chunked-past-8-KiB"])
def test_a_sign_in_body_has_a_small_limit_of_its_own(make_server, framing, body, status):
    srv = make_server()
    s = connect(srv.port)
    if framing == "length":
        s.sendall(head("POST", "/api/v1/auth/login", len(body)) + body)
    else:
        s.sendall(b"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                  b"Transfer-Encoding: chunked\r\n\r\n" + chunked(body))
    got, headers, answer, _ = read_answer(s)
    assert got == status, answer
    if status == 413:
        assert json.loads(answer) == {"error": "Request Entity Too Large"}
        assert headers["connection"] == "close"
    s.close()


@pytest.mark.parametrize("via_proxy", [False, True], ids=["direct", "through-a-proxy"])
def test_one_address_holds_at_most_a_quarter_of_the_budget(make_server, via_proxy):
    # A quarter of 400,000 bytes: one body of 60,000 fits, a second does not.
    srv = make_server(env={"HTTP_BODY_MEMORY": "400000", "TRUSTED_PROXIES": "127.0.0.1" if via_proxy else ""})

    def client(n):  # (source address, X-Forwarded-For)
        return ("127.0.0.1", f"10.0.0.{n}") if via_proxy else (f"127.0.0.{n}", None)

    first, first_rest = hold_body(srv, 60000, *client(3))
    source, forwarded = client(3)
    s = connect(srv.port, source=source)
    extra = "Expect: 100-continue\r\n" + (f"X-Forwarded-For: {forwarded}\r\n" if forwarded else "")
    s.sendall(head("POST", "/api/v1/places", 60000, srv.token(), extra))
    status, headers, answer, _ = read_answer(s, until_closed(s))
    assert status == 503 and json.loads(answer) == {"error": "Service Unavailable"}
    assert int(headers["retry-after"]) > 0 and headers["connection"] == "close"

    other, other_rest = hold_body(srv, 60000, *client(4))  # another client has its own share
    finish(first, first_rest)
    again, again_rest = hold_body(srv, 60000, *client(3))  # its share is free again
    finish(again, again_rest)
    finish(other, other_rest)
    # A single body larger than the share is still taken.
    big, big_rest = hold_body(srv, 150000, *client(3))
    finish(big, big_rest)


def served(s, extra=""):
    s.sendall(f"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n{extra}\r\n".encode())
    return read_answer(s)[0]


def test_connections_per_address_are_capped(make_server):
    srv = make_server(env={"HTTP_MAX_CONNS_PER_ADDRESS": "3"})
    wait_for_server_sockets(srv.port, 0)  # the start-up probe's connection has ended
    kept = [connect(srv.port, source="127.0.0.3") for _ in range(3)]
    assert [served(k) for k in kept] == [403] * 3
    extra = connect(srv.port, source="127.0.0.3")
    try:
        extra.sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n\r\n")
    except OSError:
        pass
    assert until_closed(extra) == b""
    assert served(connect(srv.port, source="127.0.0.4")) == 403  # another address still connects
    kept.pop().close()
    deadline = time.monotonic() + 3
    while True:  # the freed place is the address's again
        try:
            if served(connect(srv.port, source="127.0.0.3")) == 403:
                break
        except (OSError, AssertionError):
            pass
        assert time.monotonic() < deadline, "no connection of the address was served after one closed"
        time.sleep(0.1)
    assert [served(k) for k in kept] == [403] * 2


def test_a_trusted_proxys_requests_are_counted_by_client(make_server):
    srv = make_server(env={"HTTP_MAX_CONNS_PER_ADDRESS": "2", "TRUSTED_PROXIES": "127.0.0.1"})
    # The proxy itself is not capped: each of its connections may carry another client.
    conns = [connect(srv.port) for _ in range(4)]
    assert [served(c) for c in conns] == [403] * 4
    # Two requests of 10.0.0.9 are being served (their bodies are awaited) ...
    for c in conns[:2]:
        c.sendall(head("POST", "/api/v1/places", 100, srv.token(),
                       "Expect: 100-continue\r\nX-Forwarded-For: 10.0.0.9\r\n"))
        assert c.recv(len(CONTINUE)) == CONTINUE
    # ... so a third is refused, and the proxy's connection goes on.
    conns[2].sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 10.0.0.9\r\n\r\n")
    status, headers, answer, _ = read_answer(conns[2])
    assert status == 503 and json.loads(answer) == {"error": "Service Unavailable"}
    assert int(headers["retry-after"]) > 0 and headers.get("connection") != "close"
    assert served(conns[2], "X-Forwarded-For: 10.0.0.8\r\n") == 403
    assert served(conns[3], "X-Forwarded-For: 10.0.0.8\r\n") == 403
    finish(conns[0], padded_place("proxied", 100))
    assert served(conns[2], "X-Forwarded-For: 10.0.0.9\r\n") == 403
    finish(conns[1], padded_place("proxied", 100))


def test_near_the_cap_the_longest_idle_kept_connection_makes_room(make_server):
    srv = make_server(env={"HTTP_MAX_CONNS": "5"})
    wait_for_server_sockets(srv.port, 0)  # the start-up probe's connection has ended
    kept = []
    # Kept alive after one answer each, the first longest: a connection counts as kept, and
    # idle since, before its client can read the whole answer, whichever server thread comes
    # back to it first; and a closed one is counted out before its client sees the close.
    for _ in range(4):
        k = connect(srv.port)
        assert served(k) == 403
        kept.append(k)
    for n in range(2):
        newcomer = connect(srv.port)
        assert served(newcomer) == 403
        assert until_closed(kept[n]) == b"", "the longest-idle connection was kept"
        kept.append(newcomer)
    for k in kept[2:]:  # the others were left alone
        assert served(k) == 403
        k.close()


def test_at_the_cap_a_kept_connection_gives_its_place_to_the_newcomer(make_server):
    srv = make_server(env={"HTTP_MAX_CONNS": "5"})
    wait_for_server_sockets(srv.port, 0)  # the start-up probe's connection has ended
    # Five connections at the cap, each in a request, none idle ...
    busy = []
    for _ in range(5):
        s = connect(srv.port)
        s.sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n")
        busy.append(s)
    # ... until the first has its answer and waits for another.
    busy[0].sendall(b"\r\n")
    assert read_answer(busy[0])[0] == 403
    # The newcomer (of another address: this one holds all its five) is served in its place: a
    # connection is not closed for one then turned away.
    newcomer = connect(srv.port, source="127.0.0.2")
    assert served(newcomer) == 403
    assert until_closed(busy[0]) == b""
    for b in busy[1:]:
        b.sendall(b"\r\n")
        assert read_answer(b)[0] == 403
        b.close()
