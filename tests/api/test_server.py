"""The server spine over real HTTP: static files, CORS, the token guard, routing answers,
limits, and how start-up fails."""
import os
import re
import socket

import pytest
import requests

LOG_LINE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$", re.M)


def raw(port, data: bytes, read_timeout=10):
    """Sends raw bytes and returns everything the server answers before closing or pausing."""
    with socket.create_connection(("127.0.0.1", port), timeout=read_timeout) as s:
        s.sendall(data)
        chunks = []
        try:
            while True:
                b = s.recv(65536)
                if not b:
                    break
                chunks.append(b)
                if b"\r\n\r\n" in b"".join(chunks):
                    head, _, body = b"".join(chunks).partition(b"\r\n\r\n")
                    m = re.search(rb"content-length: *(\d+)", head, re.I)
                    if m and len(body) >= int(m.group(1)):
                        break
        except socket.timeout:
            pass
        return b"".join(chunks)


@pytest.fixture(scope="module")
def site(server):
    pub = server.public
    with open(os.path.join(pub, "hello.txt"), "w") as f:
        f.write("hello")
    with open(os.path.join(pub, "index.html"), "w") as f:
        f.write("<!doctype html><title>Nookery</title>")
    os.makedirs(os.path.join(pub, "empty-dir"), exist_ok=True)
    os.makedirs(os.path.join(pub, "sub"), exist_ok=True)
    with open(os.path.join(pub, "sub", "index.html"), "w") as f:
        f.write("sub index")
    with open(os.path.join(server.tree, "secret.txt"), "w") as f:
        f.write("outside")
    link = os.path.join(pub, "escape.txt")
    if not os.path.lexists(link):
        os.symlink(os.path.join(server.tree, "secret.txt"), link)
    return server


def test_static_files_are_served_without_cors_or_token(site):
    r = requests.get(site.url("/hello.txt"), headers={"Origin": "http://x.example"})
    assert r.status_code == 200 and r.text == "hello"
    assert "Access-Control-Allow-Origin" not in r.headers
    assert "Server" not in r.headers
    assert requests.get(site.url("/")).text.startswith("<!doctype html>")
    assert requests.get(site.url("/sub/")).text == "sub index"
    h = requests.head(site.url("/hello.txt"))
    assert h.status_code == 200 and h.content == b"" and h.headers["Content-Length"] == "5"


def test_missing_file_falls_through_to_not_found_with_cors_headers(site):
    r = requests.get(site.url("/missing.png"))
    assert r.status_code == 404
    assert r.json() == {"error": "Cannot GET /missing.png"}
    assert r.headers["Content-Type"] == "application/json"
    assert r.headers["Access-Control-Allow-Origin"] == "*"
    assert r.headers["Vary"] == "Origin"


def test_guard_accepts_a_valid_token_in_any_scheme_case(site):
    tok = site.token()
    for scheme in ("Bearer", "bearer", "BEARER"):
        r = requests.get(site.url("/api/v1/nothing/here"), headers={"Authorization": f"{scheme}  {tok} "})
        assert r.status_code == 404
        assert r.json() == {"error": "Cannot GET /api/v1/nothing/here"}


def test_methods_the_guard_skips_and_unknown_methods(site):
    r = requests.request("PATCH", site.url("/api/v1/nothing"))
    assert r.status_code == 404 and r.json() == {"error": "Cannot PATCH /api/v1/nothing"}
    data = raw(site.port, b"FOO / HTTP/1.1\r\nHost: x\r\n\r\n")
    assert data.startswith(b"HTTP/1.1 400") and data.endswith(b"Invalid http method")
    data = raw(site.port, b"get / HTTP/1.1\r\nHost: x\r\n\r\n")
    assert data.startswith(b"HTTP/1.1 400")


def test_method_not_allowed_lists_the_methods_that_match(site):
    for method in ("POST", "PUT", "DELETE", "PATCH"):
        r = requests.request(method, site.url("/metrics/"))
        assert r.status_code == 405, method
        assert r.headers["Allow"] == "GET, HEAD"
        assert r.json() == {"error": "Method Not Allowed"}


def test_preflight_is_answered_without_a_token(site):
    r = requests.options(site.url("/api/v1/places"), headers={
        "Origin": "http://a.example", "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "authorization,timezone"})
    assert r.status_code == 204 and r.content == b""
    assert r.headers["Access-Control-Allow-Origin"] == "*"
    assert r.headers["Access-Control-Allow-Methods"] == "GET,POST,HEAD,PUT,DELETE,PATCH"
    assert r.headers["Access-Control-Allow-Headers"] == "authorization,timezone"
    assert r.headers["Vary"] == "Origin, Access-Control-Request-Method, Access-Control-Request-Headers"
    assert "Access-Control-Allow-Credentials" not in r.headers
    assert "Access-Control-Max-Age" not in r.headers


@pytest.mark.parametrize("origin,allowed", [
    ("https://app.example.com", "https://app.example.com"),
    ("https://a.b.home.example", "https://a.b.home.example"),
    ("http://a.home.example", ""),          # other scheme
    ("https://home.example", ""),           # the bare domain is not a subdomain
    ("https://evilhome.example", ""),       # a suffix, not a label
    ("https://other.example", ""),
])
def test_configured_origins(make_server, origin, allowed):
    srv = make_server(env={"CORS_ALLOW_ORIGING": "https://app.example.com, https://*.home.example",
                           "CORS_ALLOW_METHODS": "GET, POST"})
    r = requests.options(srv.url("/api/v1/places"), headers={"Origin": origin})
    assert r.headers["Access-Control-Allow-Origin"] == allowed
    assert r.headers["Access-Control-Allow-Methods"] == "GET,POST"
    g = requests.get(srv.url("/api/v1/places"), headers={"Origin": origin})
    assert g.status_code == 403 and g.headers["Access-Control-Allow-Origin"] == allowed


def test_body_and_header_limits(site):
    big = b"x" * (4 * 1024 * 1024 + 1)
    r = requests.post(site.url("/api/v1/places"), data=big, headers={"Content-Type": "application/json"})
    assert r.status_code == 413 and r.json() == {"error": "Request Entity Too Large"}
    ok = requests.post(site.url("/api/v1/places"), data=big[:-1], headers=site.auth())
    # At the limit the body is read and reaches the handler, which cannot parse it.
    assert (ok.status_code, ok.json()) == (400, {"error": "Unprocessable Entity"})
    r = requests.get(site.url("/api/v1/places"), headers={"X-Long": "y" * 5000})
    assert r.status_code == 431 and r.json() == {"error": "Request Header Fields Too Large"}
    # a chunked body over the limit is refused too
    def chunks():
        for _ in range(5):
            yield b"z" * (1024 * 1024)
    r = requests.post(site.url("/api/v1/places"), data=chunks(), headers={"Content-Type": "application/json",
                                                                          **site.auth()})
    assert r.status_code == 413
    # Without a token the guard answers from the head, before any of the body is read.
    r = requests.post(site.url("/api/v1/places"), data=chunks(), headers={"Content-Type": "application/json"})
    assert r.status_code == 403 and r.json() == {"error": "Missing or malformed JWT"}


def test_keep_alive_serves_several_requests_on_one_connection(site):
    with requests.Session() as s:
        for _ in range(3):
            assert s.get(site.url("/hello.txt")).text == "hello"
            assert s.get(site.url("/api/v1/x")).status_code == 403


def test_metrics_guard(make_server):
    srv = make_server(env={"BASIC_AUTH_USER": "ops", "BASIC_AUTH_PASSWORD": "s3cret"})
    r = requests.get(srv.url("/metrics"))
    assert r.status_code == 401 and r.text == "Unauthorized"
    assert r.headers["WWW-Authenticate"] == "basic realm=Restricted"
    assert requests.get(srv.url("/metrics"), auth=("ops", "wrong")).status_code == 401
    m = requests.get(srv.url("/metrics"), auth=("ops", "s3cret"))
    assert (m.status_code, m.headers.get("Content-Type")) == (200, "text/html; charset=utf-8")
    off = make_server()
    for cred in (None, ("", ""), ("ops", "s3cret")):
        assert requests.get(off.url("/metrics"), auth=cred).status_code == 401


def assert_fatal(srv, pattern):
    code = srv.wait()
    err = srv.read_stderr()
    assert code == 1, err
    lines = LOG_LINE.findall(err)
    assert len(lines) == 1 and re.search(pattern, lines[0]), err


def test_start_up_failures(make_server, tmp_path):
    down = make_server(db=None, start=False, env={"DB_PORT": "1"})
    down.start(wait=False)
    assert_fatal(down, r"(?i)connect|refused")
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", down.port), timeout=1).close()

    nofile = make_server(start=False)
    os.remove(nofile.env_path)
    nofile.start(wait=False)
    assert_fatal(nofile, r"^open .*\.env: no such file or directory$")

    nosecret = make_server(start=False, env={"JWT_SECRET_KEY": ""})
    nosecret.start(wait=False)
    assert_fatal(nosecret, r"^JWT_SECRET_KEY must not be empty$")

    badint = make_server(start=False, env={"DB_MAX_OPEN_CONNS": "ten"})
    badint.start(wait=False)
    assert badint.wait() == 1
    assert "1 error(s) decoding:\n\n* cannot parse 'DB_MAX_OPEN_CONNS' as int" in badint.read_stderr()

    with socket.socket() as taken:
        taken.bind(("0.0.0.0", 0))
        taken.listen()
        port = taken.getsockname()[1]
        busy = make_server(start=False, env={"APP_PORT": str(port)})
        busy.start(wait=False)
        assert_fatal(busy, r"^failed to listen: .*address already in use$")


def test_flags(make_server):
    import subprocess
    from conftest import BIN
    h = subprocess.run([BIN, "-h"], capture_output=True, text=True)
    assert h.returncode == 0 and "Usage of" in h.stderr and "Path to .env config file" in h.stderr
    u = subprocess.run([BIN, "-nope"], capture_output=True, text=True)
    assert u.returncode == 2 and u.stderr.startswith("flag provided but not defined: -nope")


def test_orderly_stop_finishes_and_exits_zero(make_server):
    srv = make_server()
    s = socket.create_connection(("127.0.0.1", srv.port))  # an idle keep-alive connection
    assert requests.get(srv.url("/api/v1/x")).status_code == 403
    srv.proc.send_signal(15)
    assert srv.proc.wait(timeout=20) == 0
    s.close()
