"""Connections over raw sockets against the real server with short limits: the head, body,
idle and write time-outs, the connection cap, the shared body budget, request framing, and
the headers every answer carries."""
import json
import select
import signal
import socket
import time

import pytest
import requests

from conftest import ADMIN_PASSWORD, Database, Server

# Short limits, so that every wait below ends in a second or two.
LIMITS = {
    "HTTP_HEADER_TIMEOUT": "1",
    "HTTP_IDLE_TIMEOUT": "1",
    "HTTP_BODY_RATE_WINDOW": "1",
    "HTTP_BODY_MIN_RATE": "1024",
    "HTTP_WRITE_TIMEOUT": "1",
}
# Long enough for any answer here, short enough to catch a connection that is never closed.
HANG = 8


@pytest.fixture(scope="module")
def limited(tmp_path_factory):
    database = Database()
    database.add_user("admin", ADMIN_PASSWORD)
    srv = Server(str(tmp_path_factory.mktemp("srv")), database, env=LIMITS)
    with open(f"{srv.public}/hello.txt", "w") as f:
        f.write("hello")
    srv.start()
    yield srv
    srv.stop()
    database.drop()


def connect(port, rcvbuf=None, source="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(HANG)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def until_closed(s):
    """Everything the server sends until it closes; fails when it keeps the connection open."""
    data = b""
    while True:
        try:
            b = s.recv(65536)
        except ConnectionResetError:
            return data
        except socket.timeout:
            pytest.fail(f"the connection was kept open; received {data[:200]!r}")
        if not b:
            return data
        data += b


def read_answer(s, data=b""):
    """One answer: (status, lower-cased headers, body, bytes read beyond it)."""
    while b"\r\n\r\n" not in data:
        b = s.recv(65536)
        assert b, f"closed before an answer: {data!r}"
        data += b
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers[k.strip().lower()] = v.strip()
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        b = s.recv(65536)
        assert b, "closed inside the body"
        rest += b
    return status, headers, rest[:length], rest[length:]


def answered(s, wait):
    return bool(select.select([s], [], [], wait)[0])


def padded_place(title, size):
    """A JSON body of exactly size bytes that adds the place `title`."""
    start = json.dumps({"title": title})[:-1]
    return (start + " " * (size - len(start) - 1) + "}").encode()


def post_head(srv, length, extra=""):
    return (f"POST /api/v1/places HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {srv.token()}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {length}\r\n{extra}\r\n").encode()


def chunked_head(srv, extra=""):
    return (f"POST /api/v1/places HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {srv.token()}\r\n"
            f"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n{extra}\r\n").encode()


def chunk(data):
    return f"{len(data):x}\r\n".encode() + data + b"\r\n"


def read_continue(s):
    data = b""
    while b"\r\n\r\n" not in data:
        b = s.recv(4096)
        assert b, f"closed before the 100 Continue: {data!r}"
        data += b
    assert data == b"HTTP/1.1 100 Continue\r\n\r\n"


def place_count(srv, title):
    return srv.db.scalar("SELECT count(*) FROM place WHERE title = %s", (title,))


def test_a_head_sent_slowly_is_answered_408_and_closed(limited):
    s = connect(limited.port)
    start = time.monotonic()
    head = b"GET /api/v1/places HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 60 + b"\r\n\r\n"
    for i in range(len(head)):  # a byte every 0.2 s: the whole head would take 16 s
        try:
            s.sendall(head[i:i + 1])
        except OSError:
            break
        if answered(s, 0.2):
            break
    data = until_closed(s)
    status, headers, body, _ = read_answer(s, data)
    assert status == 408 and json.loads(body) == {"error": "Request Timeout"}
    assert headers["connection"] == "close"
    assert headers["x-content-type-options"] == "nosniff"
    assert time.monotonic() - start < 4


def test_a_silent_connection_is_closed_without_an_answer(limited):
    s = connect(limited.port)
    start = time.monotonic()
    assert until_closed(s) == b""
    assert time.monotonic() - start < 4


def test_an_idle_keep_alive_connection_is_closed_and_a_busy_one_kept(limited):
    s = connect(limited.port)
    # Requests closer together than the idle limit keep the connection, for longer than it.
    for _ in range(5):
        s.sendall(b"GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n")
        status, headers, body, _ = read_answer(s)
        assert status == 200 and body == b"hello" and headers.get("connection") != "close"
        time.sleep(0.5)
    start = time.monotonic()
    assert until_closed(s) == b""
    assert time.monotonic() - start < 4


def test_a_new_request_on_a_kept_connection_has_the_header_time_out_from_its_first_byte(make_server):
    srv = make_server(env={"HTTP_HEADER_TIMEOUT": "2", "HTTP_IDLE_TIMEOUT": "2"})
    s = connect(srv.port)
    s.sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_answer(s)[0] == 403
    time.sleep(1.2)  # idle, within the idle time-out
    s.sendall(b"GET /api/v1/x HTTP/1.1\r\n")
    time.sleep(1.2)  # 2.4 s after the answer, 1.2 s after the head began
    s.sendall(b"Host: x\r\n\r\n")
    assert read_answer(s)[0] == 403


def test_a_body_slower_than_the_minimum_rate_is_answered_408(limited):
    s = connect(limited.port)
    s.sendall(post_head(limited, 5000))
    start = time.monotonic()
    body = padded_place("too slow", 5000)
    for i in range(0, len(body), 100):  # 400 bytes per second, the minimum is 1024
        try:
            s.sendall(body[i:i + 100])
        except OSError:
            break
        if answered(s, 0.25):
            break
    status, headers, answer, _ = read_answer(s, until_closed(s))
    assert status == 408 and json.loads(answer) == {"error": "Request Timeout"}
    assert time.monotonic() - start < 4
    assert place_count(limited, "too slow") == 0


def test_a_body_at_the_minimum_rate_may_take_several_windows(limited):
    s = connect(limited.port)
    body = padded_place("steady", 12000)
    s.sendall(post_head(limited, len(body)))
    for i in range(0, len(body), 1000):  # 4,000 bytes per second for 3 s
        s.sendall(body[i:i + 1000])
        time.sleep(0.25)
    status, _, answer, _ = read_answer(s)
    assert status == 200, answer
    assert place_count(limited, "steady") == 1


def test_a_body_that_comes_fast_and_then_stalls_is_answered_408(limited):
    # Every window needs its own bytes: what came early does not pay for the silence after it.
    s = connect(limited.port)
    body = padded_place("fast then stalled", 10000)
    s.sendall(post_head(limited, len(body)) + body[:5000])
    status, _, answer, _ = read_answer(s, until_closed(s))
    assert status == 408 and json.loads(answer) == {"error": "Request Timeout"}
    assert place_count(limited, "fast then stalled") == 0


def test_an_answer_the_client_does_not_read_is_dropped(limited):
    size = 32 * 1024 * 1024
    with open(f"{limited.public}/big.bin", "wb") as f:
        f.write(b"\x01" * size)
    s = connect(limited.port, rcvbuf=4096)
    s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    time.sleep(3)  # the write time-out is 1 s
    got = len(until_closed(s))
    assert 0 < got < size


def test_an_answer_read_steadily_may_take_longer_than_the_write_time_out(limited):
    size = 16 * 1024 * 1024
    with open(f"{limited.public}/steady.bin", "wb") as f:
        f.write(b"\x02" * size)
    s = connect(limited.port, rcvbuf=65536)
    s.sendall(b"GET /steady.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    start = time.monotonic()
    data = b""
    while len(data) < size + 100:
        time.sleep(0.01)  # about 4 MB/s: some 4 s in all
        b = s.recv(32768)
        if not b:
            break
        data += b
        if b"\r\n\r\n" in data[:400] and len(data) - data.index(b"\r\n\r\n") - 4 >= size:
            break
    assert len(data) - data.index(b"\r\n\r\n") - 4 == size
    assert time.monotonic() - start > 1.5


def server_sockets(port):
    """The connections the server holds on its port (its side: open, or closed by the client only)."""
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return sum(1 for r in rows if int(r[1].split(":")[1], 16) == port and r[3] in ("01", "08"))


def wait_for_server_sockets(port, n, bound=5):
    deadline = time.monotonic() + bound
    while server_sockets(port) != n:
        assert time.monotonic() < deadline, f"the server holds {server_sockets(port)} connections, not {n}"
        time.sleep(0.02)


def test_connections_beyond_the_cap_are_closed_at_once_when_none_is_idle(make_server):
    srv = make_server(env={"HTTP_MAX_CONNS": "5"})
    wait_for_server_sockets(srv.port, 0)  # the start-up probe's connection has ended
    # Each has begun a request: none is a kept connection that could make room.
    busy = []
    for _ in range(5):
        s = connect(srv.port)
        s.sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n")
        busy.append(s)
    extra = connect(srv.port)
    try:
        extra.sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n\r\n")
    except OSError:
        pass
    assert until_closed(extra) == b""
    busy.pop().close()
    deadline = time.monotonic() + 3
    while True:  # the freed place is taken by the next connection
        s = connect(srv.port)
        try:
            s.sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n\r\n")
            if read_answer(s)[0] == 403:
                break
        except (OSError, AssertionError):
            pass
        assert time.monotonic() < deadline, "no connection was served after one closed"
        time.sleep(0.1)
    for b in busy:
        b.sendall(b"\r\n")
        assert read_answer(b)[0] == 403  # the begun requests were kept waiting, not dropped
        b.close()


def test_bodies_wait_for_the_budget_while_bodyless_requests_are_served(make_server):
    # The first body needs only 100 bytes a second to keep its share; the second waits longer
    # than a rate window without being timed out.
    srv = make_server(env={**LIMITS, "HTTP_HEADER_TIMEOUT": "5", "HTTP_BODY_MIN_RATE": "100",
                           "HTTP_BODY_MEMORY": "100000"})
    first, second = padded_place("first", 60000), padded_place("second", 60000)
    a = connect(srv.port)
    a.sendall(post_head(srv, len(first)) + first[:2000])
    time.sleep(0.3)
    b = connect(srv.port, source="127.0.0.2")  # one address may hold a quarter of the budget
    b.sendall(post_head(srv, len(second)) + second)  # the whole body, but no room for it yet

    # While a holds the budget for 2.5 s (at 8,000 bytes per second), b is not read, and not
    # timed out either, and requests without a body are answered.
    sent = 2000
    t0 = time.monotonic()
    while time.monotonic() - t0 < 2.5:
        a.sendall(first[sent:sent + 2000])
        sent += 2000
        r = requests.get(srv.url("/api/v1/places"), headers=srv.auth(), timeout=2)
        assert r.status_code == 200
        time.sleep(0.25)
    assert not answered(b, 0), "the second body was read while the budget was spent"
    a.sendall(first[sent:])
    assert read_answer(a)[0] == 200
    b.settimeout(5)
    status, _, answer, _ = read_answer(b)
    assert status == 200, answer
    assert place_count(srv, "first") == 1 and place_count(srv, "second") == 1

    # A body larger than the whole budget waits until nothing else is held, and is served.
    whole = padded_place("whole", 150000)
    r = requests.post(srv.url("/api/v1/places"), data=whole, timeout=10,
                      headers={**srv.auth(), "Content-Type": "application/json"})
    assert r.status_code == 200 and place_count(srv, "whole") == 1


def test_a_chunked_body_takes_the_share_of_the_largest_body(make_server):
    # A chunked body may grow to the largest body (4 MiB): while one is read, a second waits for
    # the 200,000-byte budget, though the two together bring 22,000 bytes.
    srv = make_server(env={**LIMITS, "HTTP_BODY_MEMORY": "200000"})
    first, second = padded_place("first chunked", 20000), padded_place("second chunked", 2000)
    a = connect(srv.port, source="127.0.0.2")
    a.sendall(chunked_head(srv, "Expect: 100-continue\r\n"))
    read_continue(a)  # a holds its share
    a.sendall(chunk(first[:2000]))
    b = connect(srv.port, source="127.0.0.3")
    b.sendall(chunked_head(srv) + chunk(second) + b"0\r\n\r\n")
    for sent in range(2000, 12000, 2000):  # a keeps well above the minimum rate
        assert not answered(b, 0.2), "the second chunked body was read beside the first"
        a.sendall(chunk(first[sent:sent + 2000]))
    a.sendall(chunk(first[12000:]) + b"0\r\n\r\n")
    assert read_answer(a)[0] == 200
    status, _, answer, _ = read_answer(b)
    assert status == 200, answer
    assert place_count(srv, "first chunked") == 1 and place_count(srv, "second chunked") == 1


@pytest.mark.parametrize("framing,body", [
    ("Transfer-Encoding: chunked, gzip\r\n", b""),
    ("Transfer-Encoding: identity\r\n", b""),
    ("Transfer-Encoding: gzip\r\n", b""),
    ("Transfer-Encoding: xchunked\r\n", b""),
    ("Transfer-Encoding: gzip, chunked\r\n", b"2\r\n{}\r\n0\r\n\r\n"),
    ("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", b"2\r\n{}\r\n0\r\n\r\n"),
    ("Transfer-Encoding: gzip\r\nContent-Length: 2\r\n", b"{}"),
    ("Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", b"{}"),
    ("Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", b"{}"),
    ("Transfer-Encoding: chunked\r\n", b"2\n{}\n0\n\n"),               # bare LF ends the chunk line
    ("Transfer-Encoding: chunked\r\n", b"2;" + b"a" * 5000),           # a chunk line that never ends
    ("Transfer-Encoding: chunked\r\n", b"zz\r\n{}\r\n0\r\n\r\n"),      # not a size
], ids=["chunked-gzip", "identity", "gzip", "xchunked", "gzip-chunked", "chunked-twice", "gzip-and-length",
        "length-then-chunked", "chunked-then-length", "bare-lf", "endless-chunk-line", "bad-size"])
def test_ambiguous_framing_is_refused_and_nothing_behind_it_runs(limited, framing, body):
    victim = limited.post("/api/v1/places", json={"title": "victim"}).json()["id"]
    smuggled = (f"DELETE /api/v1/places/{victim} HTTP/1.1\r\nHost: x\r\n"
                f"Authorization: Bearer {limited.token()}\r\n\r\n").encode()
    s = connect(limited.port)
    s.sendall((f"POST /api/v1/places HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {limited.token()}\r\n"
               f"Content-Type: application/json\r\n{framing}\r\n").encode() + body + smuggled)
    data = until_closed(s)
    status, headers, answer, rest = read_answer(s, data)
    assert status == 400 and "error" in json.loads(answer)
    assert headers["connection"] == "close" and headers["x-content-type-options"] == "nosniff"
    assert rest == b"", "a second answer followed"
    assert limited.db.scalar("SELECT count(*) FROM place WHERE id = %s", (victim,)) == 1


def test_every_answer_says_nosniff(limited):
    cases = [
        (b"GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n", 200),
        (b"GET /api/v1/places HTTP/1.1\r\nHost: x\r\n\r\n", 403),
        (b"GET /missing.png HTTP/1.1\r\nHost: x\r\n\r\n", 404),
        (b"PUT /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 405),
        (b"OPTIONS /api/v1/places HTTP/1.1\r\nHost: x\r\nOrigin: http://a.example\r\n\r\n", 204),
        (b"FOO / HTTP/1.1\r\nHost: x\r\n\r\n", 400),
        (b"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + b"y" * 5000 + b"\r\n\r\n", 431),
        (b"POST /api/v1/places HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\n", 413),
    ]
    for request, expected in cases:
        s = connect(limited.port)
        s.sendall(request)
        status, headers, _, _ = read_answer(s)
        assert status == expected, request[:40]
        assert headers.get("x-content-type-options") == "nosniff", request[:40]
        s.close()
    # The interim 100 Continue carries nothing; the final answer does.
    s = connect(limited.port)
    body = padded_place("continued", 100)
    s.sendall(post_head(limited, len(body), "Expect: 100-continue\r\n"))
    interim = s.recv(4096)
    assert interim == b"HTTP/1.1 100 Continue\r\n\r\n"
    s.sendall(body)
    status, headers, _, _ = read_answer(s)
    assert status == 200 and headers["x-content-type-options"] == "nosniff"


def test_a_stop_lets_a_request_that_has_begun_finish(make_server):
    srv = make_server()
    idle = connect(srv.port)
    s = connect(srv.port)
    body = padded_place("finished during the stop", 4000)
    s.sendall(post_head(srv, len(body)) + body[:2000])
    time.sleep(0.3)
    srv.proc.send_signal(signal.SIGTERM)
    time.sleep(0.3)
    s.sendall(body[2000:])
    status, headers, _, _ = read_answer(s)
    assert status == 200 and headers["connection"] == "close"
    assert until_closed(idle) == b""
    assert srv.proc.wait(timeout=20) == 0
    assert place_count(srv, "finished during the stop") == 1


@pytest.fixture(scope="module")
def many_places(tmp_path_factory):
    """A server whose place list is some megabytes of JSON: more than a socket takes at once."""
    database = Database()
    database.add_user("admin", ADMIN_PASSWORD)
    database.execute("INSERT INTO place (title) SELECT 'place ' || lpad(i::text, 6, '0') || ' ' || repeat('x', 100) "
                     "FROM generate_series(1, 30000) AS i")
    # Time for the client to read an answer before it sends the next request on the connection.
    srv = Server(str(tmp_path_factory.mktemp("srv")), database, env={**LIMITS, "HTTP_IDLE_TIMEOUT": "30"})
    srv.start()
    yield srv
    srv.stop()
    database.drop()


def read_in_pieces(s, pause):
    """One answer read in small pieces after a pause; returns (head, body)."""
    time.sleep(pause)
    data = b""
    while b"\r\n\r\n" not in data:
        b = s.recv(4096)
        assert b, f"closed before the head came: {data[:200]!r}"
        data += b
    head, body = data.split(b"\r\n\r\n", 1)
    length = int(next(l.split(b":")[1] for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")))
    while len(body) < length:
        b = s.recv(32768)
        assert b, "closed before the whole answer came"
        body += b
    assert len(body) == length
    return head, body


def test_a_large_api_answer_arrives_whole_on_a_kept_connection(many_places):
    """The answer outgrows what the socket takes at once: the rest follows as the client reads."""
    srv = many_places
    s = connect(srv.port, rcvbuf=4096)
    get = f"GET /api/v1/places HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {srv.token()}\r\n\r\n".encode()
    for pause in (0.3, 0):
        s.sendall(get)
        head, body = read_in_pieces(s, pause)
        assert head.startswith(b"HTTP/1.1 200 OK\r\n"), head
        places = json.loads(body)["places"]
        assert len(places) == 30000
        assert [p["title"][:12] for p in places[:2]] == ["place 000001", "place 000002"]
        assert places[-1]["title"].startswith("place 030000 x")
    # The connection is still in order for a small answer.
    s.sendall(b"GET /api/v1/places/1 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + srv.token().encode() + b"\r\n\r\n")
    head, body = read_in_pieces(s, 0)
    assert json.loads(body)["id"] == 1
    s.close()


def test_a_large_api_answer_the_client_does_not_read_is_dropped(many_places):
    srv = many_places
    s = connect(srv.port, rcvbuf=4096)
    s.sendall(f"GET /api/v1/places HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {srv.token()}\r\n\r\n".encode())
    time.sleep(3)  # the write time-out is 1 s
    got = len(until_closed(s))
    assert 0 < got < 30000 * 150
