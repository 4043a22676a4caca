"""The token guard and the router decide on one reading of the path: raw request lines in every
spelling an attacker might try, each checked for its status and for nothing read or written."""
import json
import re
import socket

import pytest
import requests

PLACE_TITLE = "Attic behind the blue door"


def send(port, method, target, token=None, body=None):
    """One raw request (the request line exactly as given); returns status, headers, body."""
    head = f"{method} {target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
    data = b""
    if token:
        head += f"Authorization: Bearer {token}\r\n"
    if body is not None:
        data = json.dumps(body).encode()
        head += f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(head.encode() + b"\r\n" + data)
        chunks = []
        while True:
            b = s.recv(65536)
            if not b:
                break
            chunks.append(b)
    raw = b"".join(chunks)
    status_line, _, rest = raw.partition(b"\r\n")
    headers, _, payload = rest.partition(b"\r\n\r\n")
    m = re.match(rb"HTTP/1\.1 (\d{3}) ", status_line)
    assert m, raw[:200]
    return int(m.group(1)), headers.decode(errors="replace").lower(), payload


@pytest.fixture(scope="module")
def site(server):
    db = server.db
    place = db.scalar("INSERT INTO place (title) VALUES (%s) RETURNING id", (PLACE_TITLE,))
    with open(f"{server.public}/hello.txt", "w") as f:
        f.write("hello")
    return server, place


def state(db):
    """Everything a request could have changed."""
    return (db.query('SELECT id, username, password FROM "user" ORDER BY id'),
            db.query("SELECT id, parent_id, title, updated_at FROM place ORDER BY id"),
            db.query("SELECT id, title FROM thing ORDER BY id"),
            db.query("SELECT id, title, style FROM tag ORDER BY id"))


# GET spellings of /api/v1/places: the answer without a token, and with a valid one. Where the
# router finds the route (200 with the token), the guard refuses without one (403); a target
# that is not origin-form is refused before anything reads it (400).
READS = [
    ("/api/v1/places", 403, 200),
    ("/API/V1/PLACES", 403, 200),
    ("/Api/v1/Places//", 403, 200),
    ("/api/v1/places?x=/../", 403, 200),
    ("api/v1/places", 400, 400),
    ("API/V1/PLACES", 400, 400),
    ("http://127.0.0.1/api/v1/places", 400, 400),
    ("HTTP://x/api/v1/places", 400, 400),
    ("*", 400, 400),
    ("?/api/v1/places", 400, 400),
    ("//api/v1/places", 404, 404),
    ("/./api/v1/places", 404, 404),
    ("/x/../api/v1/places", 404, 404),
    ("/docs/../api/v1/places", 404, 404),
    ("/%61pi/v1/places", 404, 404),
    ("/%2fapi/v1/places", 404, 404),
    ("/api/v1/%70laces", 403, 404),
    ("/api%2fv1%2fplaces", 403, 404),
    ("/api/v1//places", 403, 404),
    ("/api\\v1\\places", 403, 404),
    # Every path under the prefix, in any case, and any path that merely begins with it.
    ("/API/V1/x/", 403, 404),
    ("/apix", 403, 404),
]


@pytest.mark.parametrize("target,without,with_token", READS, ids=[r[0] for r in READS])
def test_every_spelling_that_reaches_a_route_passes_the_guard(site, target, without, with_token):
    srv, _ = site
    for method in ("GET", "HEAD"):
        status, _, body = send(srv.port, method, target)
        assert status == without, (method, target)
        assert PLACE_TITLE.encode() not in body
        if method == "GET" and status == 404:
            path = target.split("?")[0]
            assert json.loads(body) == {"error": f"Cannot GET {path}"}
        if method == "GET" and status == 403:
            assert json.loads(body) == {"error": "Missing or malformed JWT"}
    status, _, body = send(srv.port, "GET", target, token=srv.token())
    assert status == with_token, target
    assert (PLACE_TITLE.encode() in body) == (with_token == 200)


# Writes without a token, in the spellings above: none reaches a handler.
WRITES = [
    ("POST", "api/v1/users", {"username": "mallory", "password": "mallory-pass"}, 400),
    ("PUT", "api/v1/users", {"username": "admin", "password": "taken-over"}, 400),
    ("DELETE", "api/v1/places/{place}", None, 400),
    ("POST", "api/v1/places", {"title": "planted"}, 400),
    ("POST", "http://x/api/v1/users", {"username": "mallory", "password": "mallory-pass"}, 400),
    ("DELETE", "http://x/api/v1/places/{place}", None, 400),
    ("DELETE", "*", None, 400),
    ("POST", "/API/V1/USERS", {"username": "mallory", "password": "mallory-pass"}, 403),
    ("PUT", "/api/v1/USERS/", {"username": "admin", "password": "taken-over"}, 403),
    ("DELETE", "/Api/V1/Places/{place}//", None, 403),
    ("PUT", "/api/v1/places/{place}", {"title": "renamed"}, 403),
    ("DELETE", "/api/v1/%70laces/{place}", None, 403),
    ("POST", "//api/v1/users", {"username": "mallory", "password": "mallory-pass"}, 404),
    ("DELETE", "//api/v1/places/{place}", None, 404),
    ("POST", "/./api/v1/users", {"username": "mallory", "password": "mallory-pass"}, 404),
    ("DELETE", "/x/../api/v1/places/{place}", None, 404),
    ("POST", "/%61pi/v1/users", {"username": "mallory", "password": "mallory-pass"}, 404),
    ("DELETE", "/%61pi/v1/places/{place}", None, 404),
    # The login is let through only by its exact path; the others are guarded.
    ("POST", "/api/v1/auth/login/", {"username": "admin", "password": "admin-password"}, 403),
    ("POST", "/API/v1/auth/login", {"username": "admin", "password": "admin-password"}, 403),
    # Methods the guard skips find no route: 405 where another method has one.
    ("PATCH", "/api/v1/places/{place}", {"title": "patched"}, 405),
    ("PATCH", "api/v1/places/{place}", {"title": "patched"}, 400),
]


@pytest.mark.parametrize("method,target,body,status", WRITES, ids=[f"{w[0]} {w[1]}" for w in WRITES])
def test_no_spelling_writes_without_a_token(site, method, target, body, status):
    srv, place = site
    target = target.format(place=place)
    before = state(srv.db)
    got, headers, payload = send(srv.port, method, target, body=body)
    assert got == status, (method, target, payload)
    assert state(srv.db) == before
    assert b"token" not in payload
    if status == 405:
        assert "allow: get, head, put, delete" in headers


def test_the_exact_login_path_needs_no_token(site):
    srv, _ = site
    status, _, body = send(srv.port, "POST", "/api/v1/auth/login",
                           body={"username": "admin", "password": "admin-password"})
    assert status == 200 and "token" in json.loads(body)
    # Whatever Authorization comes with it: the handler's own answer to no body.
    status, _, body = send(srv.port, "POST", "/api/v1/auth/login", token="junk")
    assert (status, json.loads(body)) == (400, {"error": "Unprocessable Entity"})
    status, headers, _ = send(srv.port, "GET", "/api/v1/auth/login")
    assert status == 405 and "allow: post" in headers


def test_static_files_are_served_only_for_origin_form_targets(site):
    srv, _ = site
    # Fill the cache first, so that the cached answer is tried too.
    assert requests.get(srv.url("/hello.txt"), timeout=30).text == "hello"
    assert requests.get(srv.url("/"), timeout=30).status_code == 200
    for target in ("hello.txt", "index.html", "http://x/hello.txt", "*"):
        status, headers, body = send(srv.port, "GET", target)
        assert status == 400, target
        assert json.loads(body) == {"error": "bad target"}
        assert "application/json" in headers
    status, _, body = send(srv.port, "GET", "/hello.txt")
    assert status == 200 and body == b"hello"
