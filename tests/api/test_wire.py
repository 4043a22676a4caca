"""What goes over the wire: compressed answers for the clients that ask, validators and lifetimes
for static files, answers without Accept-Encoding as they always were, and API paths that never
look at the public directory."""
import gzip
import json
import os
import re
import socket
import subprocess
import time

import pytest

from conftest import CLIENT_POLICY, ROOT

ASSET = "assets/app-AbCdEf12.js"  # a name the build gives: hashed
SCRIPT = ("export function shelf(n) { return 'amber lantern on the shelf number ' + n; }\n" * 400)
THINGS = 200


def read_response(sock, buf, head_only=False):
    """One response from a kept-alive connection: (status, headers as a list of (name, value)
    in lower case names, body), framed by Content-Length."""
    while b"\r\n\r\n" not in buf[0]:
        chunk = sock.recv(65536)
        assert chunk, buf[0][:200]
        buf[0] += chunk
    head, _, rest = buf[0].partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    m = re.match(r"HTTP/1\.1 (\d{3}) ", lines[0])
    assert m, lines[0]
    status = int(m.group(1))
    headers = [(k.strip().lower(), v.strip()) for k, _, v in (line.partition(":") for line in lines[1:])]
    length = 0 if head_only or status in (204, 304) else int(dict(headers).get("content-length", "0"))
    while len(rest) < length:
        chunk = sock.recv(65536)
        assert chunk
        rest += chunk
    buf[0] = rest[length:]
    return status, headers, rest[:length]


def exchange(port, *reqs):
    """Sends each (method, target, headers) on one connection in turn; returns the responses."""
    out = []
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        buf = [b""]
        for method, target, headers in reqs:
            head = f"{method} {target} HTTP/1.1\r\nHost: x\r\n"
            head += "".join(f"{k}: {v}\r\n" for k, v in headers.items())
            s.sendall(head.encode() + b"\r\n")
            out.append(read_response(s, buf, head_only=method == "HEAD"))
    return out


def one(port, target, method="GET", **headers):
    return exchange(port, (method, target, {k.replace("_", "-"): v for k, v in headers.items()}))[0]


def unbrotli(data):
    """Brotli decoded by Node's zlib (Python has no decoder here)."""
    code = "process.stdout.write(require('zlib').brotliDecompressSync(require('fs').readFileSync(0)))"
    return subprocess.run(["node", "-e", code], input=data, capture_output=True, check=True, timeout=60).stdout


def decode(encoding, body):
    return {"": lambda b: b, "gzip": gzip.decompress, "br": unbrotli}[encoding](body)


@pytest.fixture(scope="module")
def site(server):
    pub = server.public
    os.makedirs(os.path.join(pub, "assets"), exist_ok=True)
    files = {
        ASSET: SCRIPT,
        "hello.txt": "hello",
        "sw.js": SCRIPT,
        "big.html": "<!doctype html><title>Big</title>" + "<p>shelf</p>" * 500,
        "files/2024-05-01-10-00-00_abcdefghij.png": "not really a picture",
        # Where the API answers: a file here must never be served in its place.
        "api/v1/auth/check": "a file in the way",
        "apiary.txt": "a file in the way",
    }
    for rel, text in files.items():
        path = os.path.join(pub, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    subprocess.run(["node", os.path.join(ROOT, "scripts", "precompress.mjs"), pub], check=True, timeout=120)
    db = server.db
    place = db.scalar("INSERT INTO place (title) VALUES ('Garage') RETURNING id")
    for i in range(THINGS):
        thing = db.scalar("INSERT INTO thing (title, description) VALUES (%s, 'on the shelf') RETURNING id",
                          (f"amber lantern {i}",))
        db.execute("INSERT INTO place_thing (place_id, thing_id) VALUES (%s, %s)", (place, thing))
    return server, place


def names(headers):
    return sorted(k for k, _ in headers)


JSON = {"content-type": "application/json", "vary": "Origin", "access-control-allow-origin": "*",
        "x-content-type-options": "nosniff"}
# Content-Length, ETag and Last-Modified vary with the answer: checked on their own.
VALIDATORS = {"etag": None, "last-modified": None}


def file_headers(content_type, cache="no-cache", **more):
    return {"content-type": content_type, "cache-control": cache, "x-content-type-options": "nosniff",
            **VALIDATORS, **more}


def test_without_accept_encoding_every_answer_keeps_its_body_and_headers(site):
    """Every header of each answer when the client asks for no coding: the API's answers as they
    always were (a large one also says that it depends on Accept-Encoding), static files with
    their validators and lifetime added."""
    srv, place = site
    auth = "Bearer " + srv.token()
    script = "text/javascript; charset=utf-8"
    cases = [
        # target, request headers, status, every header but Content-Length (None: any value)
        ("/api/v1/places", {"Authorization": auth}, 200, JSON),
        (f"/api/v1/things/place/{place}", {"Authorization": auth}, 200, {**JSON, "vary": "Origin, Accept-Encoding"}),
        ("/api/v1/places", {}, 403, JSON),
        ("/missing.png", {}, 404, JSON),
        ("/hello.txt", {}, 200, file_headers("text/plain; charset=utf-8")),
        ("/sw.js", {}, 200, file_headers(script, vary="Accept-Encoding")),
        ("/big.html", {}, 200, file_headers("text/html; charset=utf-8", vary="Accept-Encoding",
                                            **{"content-security-policy": CLIENT_POLICY,
                                               "referrer-policy": "same-origin"})),
        ("/files/2024-05-01-10-00-00_abcdefghij.png", {}, 200,
         file_headers("image/png", "public, max-age=31536000, immutable",
                      **{"content-security-policy": "default-src 'none'; sandbox"})),
        ("/" + ASSET, {}, 200, file_headers(script, "public, max-age=31536000, immutable", vary="Accept-Encoding")),
    ]
    for target, headers, status, want in cases:
        got_status, got, body = exchange(srv.port, ("GET", target, headers))[0]
        assert got_status == status, target
        assert len(got) == len(dict(got)), target  # no header twice
        values = dict(got)
        assert int(values.pop("content-length")) == len(body), target
        assert sorted(values) == sorted(want), target
        for k, v in want.items():
            if v is not None:
                assert values[k] == v, (target, k)
        if "etag" in want:
            assert re.fullmatch(r'"[0-9a-f]+-[0-9a-f]+\.[0-9a-f]+-[0-9a-f]+\.[0-9a-f]+"', values["etag"]), target
            assert re.fullmatch(r"\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT", values["last-modified"]), target
    # The bodies are the files and the records themselves.
    assert one(srv.port, "/" + ASSET)[2] == SCRIPT.encode()
    things = json.loads(one(srv.port, f"/api/v1/things/place/{place}", Authorization=auth)[2])
    assert len(things["things"]) == THINGS


def test_compressed_answers_decode_to_the_plain_ones(site):
    srv, place = site
    auth = "Bearer " + srv.token()
    big = f"/api/v1/things/place/{place}"
    cases = [
        # target, Accept-Encoding, the coding expected
        (big, "gzip, deflate, br", "br"),
        (big, "gzip", "gzip"),
        (big, "br;q=0, gzip;q=0.5", "gzip"),
        (big, "GZIP;Q=0.4, *;q=0.5", "br"),
        (big, "*;q=0", ""),
        (big, "deflate", ""),
        ("/api/v1/places", "br, gzip", ""),  # too small to gain
        ("/" + ASSET, "br", "br"),
        ("/" + ASSET, "gzip", "gzip"),
        ("/" + ASSET, "br;q=0, gzip;q=0", ""),
        ("/sw.js", "br", "br"),
        ("/big.html", "gzip", "gzip"),
        ("/hello.txt", "br, gzip", ""),  # no variant: sent as it is
    ]
    plain = {t: one(srv.port, t, Authorization=auth)[2] for t in {c[0] for c in cases}}
    for target, accept, coding in cases:
        status, headers, body = one(srv.port, target, Authorization=auth, Accept_Encoding=accept)
        values = dict(headers)
        assert status == 200, (target, accept)
        assert values.get("content-encoding", "") == coding, (target, accept)
        assert int(values["content-length"]) == len(body)
        assert decode(coding, body) == plain[target], (target, accept)
        if coding:
            assert len(body) < len(plain[target]) / 3, (target, accept)
            assert "Accept-Encoding" in values["vary"]


def test_head_and_range_on_compressed_answers(site):
    srv, place = site
    auth = "Bearer " + srv.token()
    for target in (f"/api/v1/things/place/{place}", "/" + ASSET):
        hdrs = {"Authorization": auth, "Accept-Encoding": "br"}
        get, head, ranged, after = exchange(srv.port, ("GET", target, hdrs), ("HEAD", target, hdrs),
                                            ("GET", target, {**hdrs, "Range": "bytes=0-9"}), ("GET", target, hdrs))
        assert head[0] == 200 and head[2] == b""
        assert dict(head[1]) == dict(get[1]), target  # the length is that of the compressed body
        assert int(dict(head[1])["content-length"]) == len(get[2])
        # No ranges are served: the whole answer, in the coding asked for.
        assert ranged[0] == 200 and ranged[2] == get[2]
        assert after[2] == get[2]  # the connection still frames every answer right


def test_conditional_requests_give_not_modified_per_coding(site):
    srv, _ = site
    target = "/" + ASSET
    _, plain_headers, _ = one(srv.port, target)
    _, br_headers, _ = one(srv.port, target, Accept_Encoding="br")
    plain_tag, br_tag = dict(plain_headers)["etag"], dict(br_headers)["etag"]
    modified = dict(plain_headers)["last-modified"]
    assert plain_tag != br_tag
    cases = [
        ({"If-None-Match": plain_tag}, 304),
        ({"If-None-Match": br_tag, "Accept-Encoding": "br"}, 304),
        ({"If-None-Match": plain_tag, "Accept-Encoding": "br"}, 200),  # another copy
        ({"If-None-Match": '"other", W/' + br_tag, "Accept-Encoding": "br"}, 304),
        ({"If-Modified-Since": modified}, 304),
        ({"If-Modified-Since": "Thu, 01 Jan 1970 00:00:00 GMT"}, 200),
        ({"If-None-Match": '"other"', "If-Modified-Since": modified}, 200),
    ]
    for headers, status in cases:
        # Each behind and before another request on the same connection: a 304 carries no body
        # and no length, and the next answer is still read right.
        first, answer, last = exchange(srv.port, ("GET", "/hello.txt", {}), ("GET", target, headers),
                                       ("GET", "/hello.txt", {}))
        assert answer[0] == status, headers
        assert first[2] == last[2] == b"hello"
        values = dict(answer[1])
        if status == 304:
            assert answer[2] == b""
            assert "content-length" not in values and "content-type" not in values
            assert values["etag"] in (plain_tag, br_tag)
            assert values["cache-control"] == "public, max-age=31536000, immutable"
            assert values["vary"] == "Accept-Encoding"
        else:
            assert len(answer[2]) == int(values["content-length"]) > 0
    page = one(srv.port, "/big.html")
    assert one(srv.port, "/big.html", If_None_Match=dict(page[1])["etag"])[0] == 304


def test_a_file_rewritten_at_the_same_size_and_time_gets_another_etag(site):
    """Rewritten in place at the same size, its modification time the same to the nanosecond (a
    copy that keeps times, or two writes within one tick of the file system's clock)."""
    srv, _ = site
    # Larger than the files kept in memory, so each request reads it anew.
    path, size = f"{srv.public}/rewritten.bin", 2 * 1024 * 1024
    with open(path, "wb") as f:
        f.write(b"a" * size)
    first = os.stat(path)
    status, headers, body = one(srv.port, "/rewritten.bin")
    assert status == 200 and body == b"a" * size
    tag = dict(headers)["etag"]
    # The change time is the kernel's own and moves in ticks: write until it has moved on.
    deadline = time.monotonic() + 10
    while os.stat(path).st_ctime_ns == first.st_ctime_ns and time.monotonic() < deadline:
        with open(path, "r+b") as f:
            f.write(b"b" * size)
        os.utime(path, ns=(first.st_atime_ns, first.st_mtime_ns))
    now = os.stat(path)
    assert (now.st_size, now.st_mtime_ns) == (first.st_size, first.st_mtime_ns) and now.st_ctime_ns != first.st_ctime_ns
    status, headers, body = one(srv.port, "/rewritten.bin")
    assert status == 200 and body == b"b" * size
    assert dict(headers)["etag"] != tag
    assert one(srv.port, "/rewritten.bin", If_None_Match=tag)[0] == 200


def test_api_paths_are_never_looked_up_as_files(site):
    """A file where an API path points is not served in the API's place: the static layer does
    not look under the prefix at all."""
    srv, _ = site
    for target in ("/api/v1/auth/check", "/API/v1/auth/check", "/%61pi/v1/auth/check", "/apiary.txt"):
        status, headers, body = one(srv.port, target)
        assert b"a file in the way" not in body, target
        assert status in (403, 404), target
    status, _, body = one(srv.port, "/api/v1/auth/check")
    assert (status, json.loads(body)) == (403, {"error": "Missing or malformed JWT"})
    assert one(srv.port, "/hello.txt")[2] == b"hello"


def test_the_build_writes_compressed_copies_only_where_they_pay(tmp_path):
    pub = tmp_path
    (pub / "assets").mkdir()
    (pub / "files").mkdir()
    (pub / "assets" / "app-AbCdEf12.js").write_text(SCRIPT)
    (pub / "assets" / "app-AbCdEf12.css").write_text("body{color:red}" * 200)
    (pub / "index.html").write_text("<!doctype html><title>Small</title>")
    (pub / "logo.png").write_bytes(os.urandom(4000))
    (pub / "files" / "notes.txt").write_text("an upload " * 500)
    stale = pub / "index.html.gz"
    stale.write_bytes(gzip.compress(b"an old page " * 200))
    script = os.path.join(ROOT, "scripts", "precompress.mjs")
    subprocess.run(["node", script, str(pub)], check=True, timeout=120)
    for name in ("assets/app-AbCdEf12.js", "assets/app-AbCdEf12.css"):
        original = (pub / name).read_bytes()
        assert gzip.decompress((pub / (name + ".gz")).read_bytes()) == original
        assert unbrotli((pub / (name + ".br")).read_bytes()) == original
    # Too small to gain, not text, or an upload: no copies, and a stale one is gone.
    made = sorted(str(p.relative_to(pub)) for p in pub.rglob("*") if p.suffix in (".br", ".gz"))
    assert made == ["assets/app-AbCdEf12.css.br", "assets/app-AbCdEf12.css.gz",
                    "assets/app-AbCdEf12.js.br", "assets/app-AbCdEf12.js.gz"]
    # A second run keeps the copies that are newer than their files.
    before = {p: (pub / p).stat().st_mtime_ns for p in made}
    time.sleep(0.05)
    subprocess.run(["node", script, str(pub)], check=True, timeout=120)
    assert {p: (pub / p).stat().st_mtime_ns for p in made} == before
