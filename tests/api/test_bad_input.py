"""The bad-input catalogue: hostile or broken requests of every kind, each answered with a clear
4xx (or the answer the service gives by design, such as 500 for a picture it cannot decode) and
none of them writing anything. Cases already covered elsewhere (the token failures and limits in
test_server.py, page and bomb uploads in test_images.py) are not repeated here."""
import base64
import ctypes
import gzip
import hashlib
import hmac
import io
import json
import os
import re
import socket
import struct
import time
import urllib.parse
import uuid
import zlib

import pytest
import requests
from PIL import Image

from conftest import SECRET, b64url, make_token

TABLES = ["place", "thing", "place_thing", "tag", "thing_tag", "place_image", "thing_image",
          "thing_notification", '"user"']


def state(srv):
    """Every row of every table and every file in the photograph directory."""
    rows = {t: srv.db.query(f"SELECT * FROM {t} ORDER BY 1") for t in TABLES}
    return rows, sorted(os.listdir(os.path.join(srv.public, "files")))


@pytest.fixture
def srv(server):
    """The module's server; the test fails if the request under test wrote anything."""
    before = state(server)
    yield server
    assert state(server) == before, "something was written"


def raw(port, data: bytes):
    """Sends raw bytes; returns what the server answers until it closes or goes quiet."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(data)
        out = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
                head, sep, body = out.partition(b"\r\n\r\n")
                m = re.search(rb"(?i)content-length: *(\d+)", head)
                if sep and m and len(body) >= int(m.group(1)):
                    break
        except socket.timeout:
            pass
        return out


def picture(fmt, size=(40, 30)):
    buf = io.BytesIO()
    Image.new("RGB", size, (10, 120, 200)).save(buf, fmt)
    return buf.getvalue()


# ---- compressed bodies ----

def brotli(data: bytes) -> bytes:
    lib = ctypes.CDLL("libbrotlienc.so.1")
    out = ctypes.create_string_buffer(len(data) + 1024)
    size = ctypes.c_size_t(len(out))
    assert lib.BrotliEncoderCompress(11, 22, 0, ctypes.c_size_t(len(data)), data, ctypes.byref(size), out) == 1
    return out.raw[:size.value]


def raw_deflate(data: bytes) -> bytes:
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


ENCODINGS = [("gzip", gzip.compress), ("deflate", zlib.compress), ("deflate", raw_deflate), ("br", brotli),
             ("brotli", brotli)]


@pytest.mark.parametrize("encoding,compress", ENCODINGS)
def test_compressed_bodies_are_read_decompressed(server, encoding, compress):
    body = b'{"title":"unpacked","parent_id":null}'
    r = server.post("/api/v1/places", data=compress(body),
                    headers={"Content-Type": "application/json", "Content-Encoding": encoding})
    assert r.status_code == 200, r.text
    assert server.db.scalar("SELECT title FROM place WHERE id = %s", (r.json()["id"],)) == "unpacked"


# 64 MiB of blanks inside a valid JSON body: a few kilobytes compressed.
BOMB = b'{"title":"' + b" " * (64 << 20) + b'"}'


@pytest.mark.parametrize("encoding,compress", ENCODINGS[:2] + ENCODINGS[3:4])
def test_a_compression_bomb_is_cut_off_at_the_body_limit(srv, encoding, compress):
    bomb = compress(BOMB)
    assert len(bomb) < 1 << 20
    r = srv.post("/api/v1/places", data=bomb, headers={"Content-Type": "application/json", "Content-Encoding": encoding})
    assert (r.status_code, r.json()) == (413, {"error": "Request Entity Too Large"})


def padded(size):
    """A valid place body of exactly `size` bytes: blanks after the JSON value."""
    body = b'{"title":"at the limit","parent_id":null}'
    return body + b" " * (size - len(body))


@pytest.mark.parametrize("encoding,compress", ENCODINGS[:2] + ENCODINGS[3:4])
def test_the_decompressed_limit_is_four_mebibytes(server, encoding, compress):
    headers = {"Content-Type": "application/json", "Content-Encoding": encoding}
    r = server.post("/api/v1/places", data=compress(padded(4 << 20)), headers=headers)
    assert (r.status_code, r.json()["title"]) == (200, "at the limit"), r.text
    r = server.post("/api/v1/places", data=compress(padded((4 << 20) + 1)), headers=headers)
    assert (r.status_code, r.json()) == (413, {"error": "Request Entity Too Large"})


def test_a_compressed_upload_bomb_writes_no_file(srv):
    pid = srv.db.scalar("SELECT id FROM place LIMIT 1") or 1
    body = (b'--b\r\nContent-Disposition: form-data; name="place_id"\r\n\r\n' + str(pid).encode() +
            b'\r\n--b\r\nContent-Disposition: form-data; name="files"; filename="a.png"\r\n\r\n' +
            b"\0" * (32 << 20) + b"\r\n--b--\r\n")
    r = srv.post("/api/v1/images", data=gzip.compress(body),
                 headers={"Content-Type": "multipart/form-data; boundary=b", "Content-Encoding": "gzip"})
    assert r.status_code == 413


@pytest.mark.parametrize("encoding,data,error", [
    ("gzip", b"this is not gzip", "gzip: "),
    ("gzip", gzip.compress(b'{"title":"x"}')[:-12], "unexpected EOF"),
    ("deflate", b"\xff\xff\xff\xff", "flate: "),
    ("br", b"\xff\xff\xff\xff not brotli", "brotli: "),
], ids=["not-gzip", "truncated-gzip", "not-deflate", "not-brotli"])
def test_broken_compressed_bodies(srv, encoding, data, error):
    r = srv.post("/api/v1/places", data=data, headers={"Content-Type": "application/json", "Content-Encoding": encoding})
    assert r.status_code == 400
    assert r.json()["error"].startswith(error), r.text


# ---- text that cannot be stored as sent: invalid UTF-8 and NUL, in every text field ----

@pytest.fixture(scope="module")
def rows(server):
    """Rows for the updates to name, made once before any snapshot."""
    place = server.post("/api/v1/places", json={"title": "Room"}).json()["id"]
    thing = server.post("/api/v1/things", json={"place_id": place, "title": "Lamp"}).json()["id"]
    other = server.post("/api/v1/things", json={"place_id": place, "title": "Chair"}).json()["id"]
    tag = server.post("/api/v1/tags", json={"title": "red", "style": "r"}).json()["id"]
    r = server.post("/api/v1/things/notifications", json={"thing_id": thing, "notification_date": "2030-01-01T00:00:00Z"})
    assert r.status_code == 200
    return {"place": place, "thing": thing, "other": other, "tag": tag}


# (method, path, the valid body as declared name -> (JSON key, value)); every text field of every body.
BODIES = [
    ("POST", "/api/v1/places", {"Title": ("title", "t")}),
    ("PUT", "/api/v1/places/{place}", {"Title": ("title", "t")}),
    ("POST", "/api/v1/things", {"PlaceID": ("place_id", "{place}"), "Title": ("title", "t"),
                                "Description": ("description", "d")}),
    ("PUT", "/api/v1/things/{thing}", {"PlaceID": ("place_id", "{place}"), "Title": ("title", "t"),
                                       "Description": ("description", "d")}),
    ("POST", "/api/v1/tags", {"Title": ("title", "t"), "Style": ("style", "s")}),
    ("PUT", "/api/v1/tags/{tag}", {"Title": ("title", "t"), "Style": ("style", "s")}),
    ("POST", "/api/v1/things/notifications", {"ThingID": ("thing_id", "{other}"),
                                              "NotificationDate": ("notification_date", "2030-01-01T00:00:00Z")}),
    ("PUT", "/api/v1/things/notifications/{thing}", {"NotificationDate": ("notification_date", "2030-01-01T00:00:00Z")}),
    ("POST", "/api/v1/users", {"Username": ("username", "someone"), "Password": ("password", "secret")}),
    ("PUT", "/api/v1/users", {"Username": ("username", "admin"), "Password": ("password", "admin-password")}),
    ("POST", "/api/v1/auth/login", {"Username": ("username", "admin"), "Password": ("password", "admin-password")}),
]
TEXT_FIELDS = [(m, p, f) for m, p, body in BODIES for f, (_, v) in body.items() if not v.startswith("{")]

# (name, how the bad text travels): raw bytes in each body format and escapes that decode to them.
BAD_TEXT = [
    ("json raw 0xff", "json", b"a\xffb"),
    ("json escaped NUL", "json", b"a\\u0000b"),
    ("json lone surrogate", "json", b"a\\ud800b"),
    ("form %FF", "form", b"a%FFb"),
    ("form %00", "form", b"a%00b"),
    ("form overlong slash", "form", b"a%C0%AFb"),
    ("form encoded surrogate", "form", b"a%ED%A0%80b"),
    ("multipart raw 0xfe", "multipart", b"a\xfe\xffb"),
    ("multipart raw NUL", "multipart", b"a\x00b"),
    ("xml raw 0xff", "xml", b"a\xffb"),
    ("xml &#0;", "xml", b"a&#0;b"),
    ("xml &#xD800;", "xml", b"a&#xD800;b"),
]


def body_with(fmt, fields, target, bad):
    """The request body in one format with the bad bytes in the target field (declared name)."""
    if fmt == "json":
        parts = []
        for name, (key, value) in fields.items():
            if name == target:
                parts.append(b'"' + key.encode() + b'":"' + bad + b'"')
            elif value.isdigit():
                parts.append(f'"{key}":{value}'.encode())
            else:
                parts.append(f'"{key}":"{value}"'.encode())
        return b"{" + b",".join(parts) + b"}", "application/json"
    if fmt == "form":
        return b"&".join(name.encode() + b"=" + (bad if name == target else value.encode())
                         for name, (_, value) in fields.items()), "application/x-www-form-urlencoded"
    if fmt == "multipart":
        out = b""
        for name, (_, value) in fields.items():
            out += (b'--B\r\nContent-Disposition: form-data; name="' + name.encode() + b'"\r\n\r\n' +
                    (bad if name == target else value.encode()) + b"\r\n")
        return out + b"--B--\r\n", "multipart/form-data; boundary=B"
    xml = b"".join(b"<" + name.encode() + b">" + (bad if name == target else value.encode()) + b"</" +
                   name.encode() + b">" for name, (_, value) in fields.items())
    return b"<r>" + xml + b"</r>", "application/xml"


@pytest.mark.parametrize("case,fmt,bad", BAD_TEXT, ids=[c for c, _, _ in BAD_TEXT])
@pytest.mark.parametrize("method,path,field", TEXT_FIELDS, ids=[f"{m} {p} {f}" for m, p, f in TEXT_FIELDS])
def test_text_that_cannot_be_kept_as_sent_is_refused(rows, srv, method, path, field, case, fmt, bad):
    fields = next(b for m, p, b in BODIES if (m, p) == (method, path))
    fields = {name: (key, value.format(**rows)) for name, (key, value) in fields.items()}
    data, ctype = body_with(fmt, fields, field, bad)
    r = srv.request(method, path.format(**rows), data=data, headers={"Content-Type": ctype})
    assert r.status_code == 400, r.text
    error = r.json()["error"]
    assert "invalid" in error or "NUL" in error, error


def test_the_same_bodies_with_good_text_are_accepted(rows, server):
    """The bodies above are refused for their one bad field, not for their form."""
    for fmt in ("json", "form", "multipart", "xml"):
        for method, path, fields in BODIES[:6]:
            fields = {name: (key, value.format(**rows)) for name, (key, value) in fields.items()}
            target = next(iter(n for n, (_, v) in fields.items() if not v.isdigit()))
            good = "ünïcödé ✓".encode()
            data, ctype = body_with(fmt, fields, target, urllib.parse.quote(good).encode() if fmt == "form" else good)
            r = server.request(method, path.format(**rows), data=data, headers={"Content-Type": ctype})
            assert r.status_code == 200, (fmt, method, path, r.text)
            key = fields[target][0]
            assert r.json()[key] == "ünïcödé ✓"


@pytest.mark.parametrize("segment", ["a%FFbc", "abc%00", "%C0%AFabc", "abc%ED%A0%80"])
def test_search_text_that_is_not_utf8_is_refused(srv, segment):
    r = srv.get("/api/v1/things/search/" + segment)
    assert (r.status_code, r.text) == (400, "{}")


# ---- forged tokens ----

def token(header, claims, secret=SECRET, signature=None):
    h = b64url(json.dumps(header, separators=(",", ":")).encode())
    c = b64url(json.dumps(claims, separators=(",", ":")).encode())
    if signature is None:
        signature = b64url(hmac.new(secret.encode(), f"{h}.{c}".encode(), hashlib.sha256).digest())
    return f"{h}.{c}.{signature}"


def resigned(tok, **claims):
    """The token with changed claims and its original signature."""
    h, c, s = tok.split(".")
    body = json.loads(base64.urlsafe_b64decode(c + "=" * (-len(c) % 4)))
    body.update(claims)
    return f"{h}.{b64url(json.dumps(body).encode())}.{s}"


EXP = int(time.time()) + 3600
GOOD = token({"alg": "HS256", "typ": "JWT"}, {"exp": EXP, "name": "admin"})
FORGED = [
    ("alg none", token({"alg": "none", "typ": "JWT"}, {"exp": EXP, "name": "admin"}, signature=""),
     "Unexpected jwt signing method=none"),
    ("alg None", token({"alg": "None"}, {"exp": EXP, "name": "admin"}, signature=""),
     "signing method (alg) is unavailable."),
    ("alg missing", token({"typ": "JWT"}, {"exp": EXP, "name": "admin"}), "signing method (alg) is unspecified."),
    ("alg RS256", token({"alg": "RS256"}, {"exp": EXP, "name": "admin"}), "Unexpected jwt signing method=RS256"),
    ("alg HS512", token({"alg": "HS512"}, {"exp": EXP, "name": "admin"}), "Unexpected jwt signing method=HS512"),
    ("alg twice, none last", "%s.%s." % (b64url(b'{"alg":"HS256","alg":"none"}'),
                                          b64url(json.dumps({"exp": EXP, "name": "admin"}).encode())),
     "Unexpected jwt signing method=none"),
    ("empty signature", GOOD.rsplit(".", 1)[0] + ".", "signature is invalid"),
    ("altered name", resigned(GOOD, name="root"), "signature is invalid"),
    ("altered expiry", resigned(token({"alg": "HS256"}, {"exp": int(time.time()) - 10, "name": "admin"}),
                                exp=EXP), "signature is invalid"),
    ("wrong key", token({"alg": "HS256"}, {"exp": EXP, "name": "admin"}, secret="guess"), "signature is invalid"),
    ("empty key", token({"alg": "HS256"}, {"exp": EXP, "name": "admin"}, secret=""), "signature is invalid"),
    ("signature of another token", GOOD.rsplit(".", 1)[0] + "." +
     token({"alg": "HS256"}, {"exp": EXP, "name": "other"}).rsplit(".", 1)[1], "signature is invalid"),
    ("key hint headers", token({"alg": "HS256", "kid": "../../etc/passwd", "jku": "http://127.0.0.1:1/k"},
                               {"exp": EXP, "name": "admin"}, secret="attacker"), "signature is invalid"),
    ("padded signature", GOOD + "=", "illegal base64 data at input byte 43"),
    ("expired", token({"alg": "HS256", "typ": "JWT"}, {"exp": int(time.time()) - 60, "name": "admin"}),
     "Token is expired"),
    ("expired, wrong key", token({"alg": "HS256"}, {"exp": int(time.time()) - 60, "name": "admin"}, secret="x"),
     "signature is invalid"),
    ("two segments", "a.b", "token contains an invalid number of segments"),
]
# The whole Authorization header: the forged tokens above, and headers that carry none.
REFUSED = [(case, "Bearer " + tok, error) for case, tok, error in FORGED] + [
    ("no header", None, "Missing or malformed JWT"),
    ("basic scheme", "Basic YWRtaW46YWRtaW4=", "Missing or malformed JWT"),
    ("bearer alone", "Bearer", "Missing or malformed JWT"),
    # The value must be longer than seven characters: seven are refused like six.
    ("seven characters", "Bearerx", "Missing or malformed JWT"),
]


@pytest.mark.parametrize("case,authorization,error", REFUSED, ids=[c for c, _, _ in REFUSED])
def test_forged_or_missing_tokens_are_refused_with_the_failure_text(srv, case, authorization, error):
    headers = {} if authorization is None else {"Authorization": authorization}
    for method, path, body in [("GET", "/api/v1/auth/check", None), ("GET", "/api/v1/places", None),
                               ("POST", "/api/v1/places", {"title": "x"}), ("DELETE", "/api/v1/places/1", None),
                               ("PUT", "/api/v1/users", {"username": "root", "password": "x"})]:
        r = requests.request(method, srv.url(path), json=body, headers=headers)
        assert (r.status_code, r.json()) == (403, {"error": error}), (method, path)
    h = requests.head(srv.url("/api/v1/places"), headers=headers)
    assert (h.status_code, h.content) == (403, b"")
    assert requests.get(srv.url("/api/v1/auth/check"), headers={"Authorization": "Bearer " + GOOD}).status_code == 200


# ---- static paths that try to leave the public directory ----

@pytest.fixture(scope="module")
def outside(server):
    """A secret beside the public directory, and links in it that point there."""
    secret_dir = os.path.join(server.tree, "private")
    os.makedirs(secret_dir, exist_ok=True)
    os.makedirs(os.path.join(server.public, "empty-dir"), exist_ok=True)
    with open(os.path.join(secret_dir, "secret.txt"), "w") as f:
        f.write("outside")
    with open(os.path.join(server.tree, "secret.txt"), "w") as f:
        f.write("outside")
    # A folder beside the public one whose name begins with the public folder's name.
    sibling = server.public.rstrip("/") + "-old"
    os.makedirs(sibling, exist_ok=True)
    with open(os.path.join(sibling, "secret.txt"), "w") as f:
        f.write("outside")
    for link, target in [("linkdir", secret_dir), ("files/link.txt", os.path.join(secret_dir, "secret.txt")),
                         ("old.txt", os.path.join(sibling, "secret.txt")), ("olddir", sibling)]:
        path = os.path.join(server.public, link)
        if not os.path.lexists(path):
            os.symlink(target, path)
    return server


TRAVERSALS = [
    "/missing.png",
    "/empty-dir",
    "/old.txt",                           # a link into a sibling folder named like the public one
    "/olddir/secret.txt",
    "/../secret.txt",
    "/%2e%2e/secret.txt",
    "/..%2fsecret.txt",
    "/..%5csecret.txt",
    "/sub/..%5c..%5csecret.txt",
    "/%252e%252e/secret.txt",             # encoded twice
    "/%2E%2E/secret.txt",
    "/.%2e/secret.txt",
    "/%2e./secret.txt",
    "/..\\secret.txt",
    "/sub\\..\\..\\secret.txt",
    "/%5c..%5csecret.txt",
    "/files/..%2f..%2fsecret.txt",
    "/files/%2e%2e/%2e%2e/secret.txt",
    "/./../secret.txt",
    "/files/../../secret.txt",
    "//../secret.txt",
    "/%c0%ae%c0%ae/secret.txt",           # overlong UTF-8 dots
    "/..%00/secret.txt",
    "/secret.txt%00.png",
    "/linkdir/secret.txt",                # a linked directory that lies outside
    "/files/link.txt",                    # a link among the photographs
    "/files/%2e%2e/%2e%2e/private/secret.txt",
]


@pytest.mark.parametrize("path", TRAVERSALS)
def test_static_paths_never_leave_the_public_directory(outside, srv, path):
    data = raw(srv.port, f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    assert b"outside" not in data
    head, _, body = data.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 404 "), data[:200]
    assert json.loads(body) == {"error": f"Cannot GET {path}"}


# ---- uploads named like pages or scripts ----

@pytest.mark.parametrize("name", ["x.htm", "x.HTML", "x.xhtml", "x.shtml", "x.svgz", "x.SVG", "x.png.html",
                                  "x.js", "x.php", "x.xml", "x.png.", ".htaccess"])
def test_pictures_under_page_or_script_names_are_not_stored(rows, srv, name):
    png = picture("PNG")
    r = srv.post("/api/v1/images", data={"place_id": str(rows["place"])}, files=[("files", (name, png))])
    assert (r.status_code, r.json()) == (500, {"error": "image: unsupported format"})


def test_a_file_name_with_a_path_only_lends_its_extension(rows, server):
    before = set(os.listdir(server.public))
    r = server.post("/api/v1/images", data={"place_id": str(rows["place"])},
                    files=[("files", ("../../../evil.png", picture("PNG")))])
    assert r.status_code == 200, r.text
    stored = [i["image"] for i in server.get(f"/api/v1/images/place/{rows['place']}").json()["images"]]
    assert len(stored) == 1 and re.fullmatch(r"/files/[0-9-]{19}_[A-Za-z0-9]{10}\.png", stored[0])
    assert set(os.listdir(server.public)) == before
    assert not os.path.exists(os.path.join(server.tree, "evil.png"))
    image = server.get(f"/api/v1/images/place/{rows['place']}").json()["images"][0]
    assert server.delete(f"/api/v1/images/place/{image['id']}").status_code == 200


# ---- SQL and HTML meta-characters: stored and returned as sent, escaped in JSON ----

META = [
    "'; DROP TABLE place; --",
    "\" OR \"1\"=\"1\" --",
    "Robert'); DELETE FROM \"user\"; --",
    "<script>alert('x')</script>",
    "</title><img src=x onerror=alert(1)>",
    "&amp; &lt; &#39; & &&",
    "%s %n {0} ${7*7} {{7*7}} $1 ?",
    "\\' \\\" \\\\ \\n \\x00",
    "line\nbreak\ttab\r",
]


def assert_escaped(r, text):
    """The answer holds the text only in JSON's escaped form: no raw markup characters."""
    for ch, esc in (("<", b"\\u003c"), (">", b"\\u003e"), ("&", b"\\u0026")):
        assert ch.encode() not in r.content
        if ch in text:
            assert esc in r.content


def write_and_read(server, rows, kind, field, text):
    """Writes the text into one field through the API; returns (write answer, read answer, stored value)."""
    if kind == "place":
        w = server.post("/api/v1/places", json={"title": text})
        read = f"/api/v1/places/{w.json()['id']}"
        sql = "SELECT title FROM place WHERE id = %s"
    elif kind == "place update":
        w = server.put(f"/api/v1/places/{rows['place']}", json={"title": text})
        read, sql = f"/api/v1/places/{rows['place']}", "SELECT title FROM place WHERE id = %s"
    elif kind in ("thing", "thing update"):
        body = {"place_id": rows["place"], "title": "t", "description": "d", field: text}
        w = server.post("/api/v1/things", json=body) if kind == "thing" else \
            server.put(f"/api/v1/things/{rows['other']}", json=body)
        read = f"/api/v1/things/{w.json()['id']}"
        sql = f"SELECT {field} FROM thing WHERE id = %s"
    else:
        body = {"title": "t", "style": "s", field: text}
        w = server.post("/api/v1/tags", json=body) if kind == "tag" else \
            server.put(f"/api/v1/tags/{rows['tag']}", json=body)
        read, sql = f"/api/v1/tags/{w.json()['id']}", f"SELECT {field} FROM {kind.split()[0]} WHERE id = %s"
    assert w.status_code == 200, w.text
    r = server.get(read)
    return w, r, server.db.scalar(sql, (w.json()["id"],))


TEXT_TARGETS = [("place", "title"), ("place update", "title"), ("thing", "title"), ("thing", "description"),
                ("thing update", "title"), ("thing update", "description"), ("tag", "title"), ("tag", "style"),
                ("tag update", "title"), ("tag update", "style")]


@pytest.mark.parametrize("text", META, ids=range(len(META)))
@pytest.mark.parametrize("kind,field", TEXT_TARGETS, ids=[f"{k} {f}" for k, f in TEXT_TARGETS])
def test_meta_characters_are_kept_verbatim(rows, server, kind, field, text):
    w, r, stored = write_and_read(server, rows, kind, field, text)
    assert stored == text
    for answer in (w, r):
        assert answer.json()[field] == text
        assert_escaped(answer, text)


@pytest.mark.parametrize("text", META[:6], ids=range(6))
def test_meta_characters_in_account_names_and_passwords(server, text):
    name = f"{text} #{uuid.uuid4().hex[:6]}"
    r = server.post("/api/v1/users", json={"username": name, "password": text})
    assert r.status_code == 200, r.text
    assert server.db.scalar('SELECT count(*) FROM "user" WHERE username = %s', (name,)) == 1
    login = requests.post(server.url("/api/v1/auth/login"), json={"username": name, "password": text})
    assert login.status_code == 200, login.text
    check = requests.get(server.url("/api/v1/auth/check"), headers={"Authorization": "Bearer " + login.json()["token"]})
    assert check.json() == {"username": name}
    assert_escaped(check, name)
    assert server.db.scalar("SELECT count(*) FROM place") > 0  # nothing dropped or emptied


@pytest.mark.parametrize("segment", ["%27%3B%20DROP%20TABLE%20thing%3B%20--", "abc%25", "abc_", "%3Cscript%3E",
                                     "abc%27%20OR%20%271%27%3D%271"])
def test_search_text_outside_letters_digits_and_blanks_is_refused(srv, segment):
    r = srv.get("/api/v1/things/search/" + segment)
    assert (r.status_code, r.text) == (400, "{}")


# ---- deeply nested bodies ----

@pytest.mark.parametrize("body", [
    b"[" * 100000 + b"]" * 100000,
    b'{"a":' * 100000 + b"1" + b"}" * 100000,
    b'{"title":' + b"[" * 65 + b"]" * 65 + b"}",
    b'{"title":"x","parent_id":' + b'{"a":' * 5000 + b"null" + b"}" * 5000 + b"}",
], ids=["arrays", "objects", "just too deep", "in a field"])
def test_deeply_nested_json_is_refused(srv, body):
    r = srv.post("/api/v1/places", data=body, headers={"Content-Type": "application/json"})
    assert (r.status_code, r.json()) == (400, {"error": "invalid JSON: too deep"})


def test_a_token_nested_as_deep_as_the_request_head_allows(srv):
    # The token reader follows nesting to ten thousand levels; the 4 KiB head keeps a real token to
    # about 1,350, which it reads and accepts.
    depth = 1350
    head = b64url(b'{"alg":"HS256","typ":"JWT","x":' + b"[" * depth + b"]" * depth + b"}")
    body = b64url(json.dumps({"exp": int(time.time()) + 60, "name": "admin"}).encode())
    sig = b64url(hmac.new(SECRET.encode(), f"{head}.{body}".encode(), hashlib.sha256).digest())
    token = f"{head}.{body}.{sig}"
    assert len(token) > 3600
    r = requests.get(srv.url("/api/v1/auth/check"), headers={"Authorization": "Bearer " + token}, timeout=60)
    assert (r.status_code, r.json()) == (200, {"username": "admin"})


def test_deeply_nested_xml_fills_no_field(srv):
    body = b"<r>" + b"<Title>" * 50000 + b"x" + b"</Title>" * 50000 + b"</r>"
    r = srv.post("/api/v1/places", data=body, headers={"Content-Type": "application/xml"})
    assert r.status_code == 400
    assert r.json() == [{"field": "AddPlaceRequest.Title", "tag": "required", "value": ""}]


@pytest.mark.parametrize("body", [
    b'<!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]><r><Title>&x;</Title></r>',
    b'<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;'
    b'&b;&b;&b;&b;&b;">]><r><Title>&c;</Title></r>',
], ids=["external entity", "entity expansion"])
def test_xml_entities_are_never_expanded(server, body):
    r = server.post("/api/v1/places", data=body, headers={"Content-Type": "application/xml"})
    assert r.status_code == 200, r.text
    title = server.db.scalar("SELECT title FROM place WHERE id = %s", (r.json()["id"],))
    assert title in ("&x;", "&c;")  # the reference as written: no file read, nothing multiplied


# ---- pictures that claim a huge size ----

def gif_bomb():
    screen = struct.pack("<HHBBB", 65535, 65535, 0, 0, 0)
    image = b"," + struct.pack("<HHHHB", 0, 0, 65535, 65535, 0) + b"\x02\x02\x44\x01\x00"
    return b"GIF89a" + screen + image + b";"


def jpeg_bomb():
    data = bytearray(picture("JPEG", (16, 16)))
    sof = data.find(b"\xff\xc0")
    data[sof + 5:sof + 9] = struct.pack(">HH", 65000, 65000)
    return bytes(data)


def tiff_bomb():
    data = bytearray(picture("TIFF", (16, 16)))
    ifd = struct.unpack("<I", data[4:8])[0]
    for i in range(struct.unpack("<H", data[ifd:ifd + 2])[0]):
        entry = ifd + 2 + 12 * i
        tag, kind = struct.unpack("<HH", data[entry:entry + 4])
        if tag in (256, 257):  # width, length
            data[entry + 8:entry + 12] = struct.pack("<HH", 65000, 0) if kind == 3 else struct.pack("<I", 100000)
    return bytes(data)


def bmp_bomb():
    header = struct.pack("<IiiHHIIiiII", 40, 60000, 60000, 1, 24, 0, 12, 0, 0, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + 12, 0, 0, 54) + header + b"\0" * 12


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))


@pytest.mark.parametrize("name,make,error", [
    ("b.gif", gif_bomb, "image: too large"),
    ("b.jpg", jpeg_bomb, "image: too large"),
    ("b.tif", tiff_bomb, "image: too large"),
    ("b.bmp", bmp_bomb, "image: too large"),  # refused from its dimensions, before its missing pixels
])
def test_pictures_claiming_a_huge_size_are_refused_before_decoding(rows, srv, name, make, error):
    before = peak_kb(srv.proc.pid)
    r = srv.post("/api/v1/images", data={"place_id": str(rows["place"])}, files=[("files", (name, make()))])
    assert (r.status_code, r.json()) == (500, {"error": error})
    assert peak_kb(srv.proc.pid) - before < 200 * 1024


# ---- oversized and contradictory requests ----

def head(status_line):
    return status_line.split(b"\r\n", 1)[0]


@pytest.mark.parametrize("request_bytes,status,error", [
    (b"GET /api/v1/places HTTP/1.1\r\nHost: x\r\n" + b"".join(b"X-H%d: %s\r\n" % (i, b"v" * 40) for i in range(100)) +
     b"\r\n", b"431", b"Request Header Fields Too Large"),
    (b"GET /api/v1/things/search/" + b"a" * 5000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", b"431",
     b"Request Header Fields Too Large"),
    (b"POST /api/v1/places HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 1000000000\r\n\r\n",
     b"413", b"Request Entity Too Large"),  # refused from the header, the body never sent
    (b"POST /api/v1/places HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
     b"Authorization: Bearer " + make_token({"exp": 4102444800, "name": "admin"}).encode() + b"\r\n\r\n"
     b"FFFFFFFFFF\r\n", b"413", b"Request Entity Too Large"),
    (b"POST /api/v1/places HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n{\"a\":1",
     b"400", b"multiple Content-Length"),
    (b"POST /api/v1/places HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     b"400", b"bad Transfer-Encoding"),
    (b"POST /api/v1/places HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", b"400", b"bad Content-Length"),
    (b"GET / HTTP/1.1\r\nHost: x\r\nX-Bad: a\x00b\r\n\r\n", b"400", b"bad value"),
    (b"GET / HTTP/1.1\r\nHost: x\r\nBad Name: v\r\n\r\n", b"400", b"bad field"),
    (b"GET / HTTP/9.9\r\nHost: x\r\n\r\n", b"400", b"bad version"),
], ids=["many headers", "long target", "huge length", "huge chunk", "two lengths", "length and chunks",
        "negative length", "NUL in a header", "blank in a name", "unknown version"])
def test_oversized_and_contradictory_requests(srv, request_bytes, status, error):
    data = raw(srv.port, request_bytes)
    assert head(data).startswith(b"HTTP/1.1 " + status), data[:300]
    assert b'{"error":"' + error in data, data[:300]


def test_an_upload_over_the_body_limit_stores_nothing(rows, srv):
    big = os.urandom(4 * 1024 * 1024)
    r = srv.post("/api/v1/images", data={"place_id": str(rows["place"])}, files=[("files", ("big.png", big))])
    assert (r.status_code, r.json()) == (413, {"error": "Request Entity Too Large"})


# ---- malformed multipart ----

PART = b'Content-Disposition: form-data; name="Title"\r\n\r\nabc\r\n'
MULTIPART = [
    ("no boundary", "multipart/form-data", b"--b\r\n" + PART + b"--b--\r\n", "multipart: boundary not found"),
    ("empty boundary", 'multipart/form-data; boundary=""', b"--\r\n" + PART + b"----\r\n", "multipart: invalid boundary"),
    ("boundary of 71", "multipart/form-data; boundary=" + "b" * 71, b"x", "multipart: invalid boundary"),
    ("other boundary", "multipart/form-data; boundary=zz", b"--b\r\n" + PART + b"--b--\r\n",
     "multipart: NextPart: EOF"),
    ("empty body", "multipart/form-data; boundary=b", b"", "multipart: NextPart: EOF"),
    ("no closing line", "multipart/form-data; boundary=b", b"--b\r\n" + PART, "multipart: NextPart: EOF"),
    ("cut in a part", "multipart/form-data; boundary=b", b'--b\r\nContent-Disposition: form-data; name="Title"\r\n\r\nab',
     "multipart: NextPart: EOF"),
    ("header without colon", "multipart/form-data; boundary=b",
     b"--b\r\nContent-Disposition form-data\r\n\r\nabc\r\n--b--\r\n", "multipart: malformed part header"),
    ("no blank line", "multipart/form-data; boundary=b",
     b'--b\r\nContent-Disposition: form-data; name="Title"\r\nabc\r\n--b--\r\n', "multipart: malformed part header"),
    ("delimiter without line end", "multipart/form-data; boundary=b", b"--b", "multipart: NextPart: EOF"),
]


@pytest.mark.parametrize("case,ctype,body,error", MULTIPART, ids=[m[0] for m in MULTIPART])
@pytest.mark.parametrize("path", ["/api/v1/places", "/api/v1/images"])
def test_malformed_multipart_bodies(srv, path, case, ctype, body, error):
    r = srv.post(path, data=body, headers={"Content-Type": ctype})
    assert (r.status_code, r.json()) == (400, {"error": error})


def test_a_multipart_body_with_only_its_closing_line(rows, srv):
    for path, answer in [("/api/v1/places", [{"field": "AddPlaceRequest.Title", "tag": "required", "value": ""}]),
                         ("/api/v1/images", {})]:
        r = srv.post(path, data=b"--b--\r\n", headers={"Content-Type": "multipart/form-data; boundary=b"})
        assert (r.status_code, r.json()) == (400, answer)


# ---- methods ----

@pytest.mark.parametrize("method", ["PROPFIND", "MKCOL", "BREW", "GETS", "post", "Delete", "M" * 200, "GET\x7f"])
def test_unknown_methods(srv, method):
    data = raw(srv.port, method.encode() + b" /api/v1/places HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}")
    assert head(data) == b"HTTP/1.1 400 Bad Request", data[:200]


@pytest.mark.parametrize("method", ["PATCH", "TRACE", "CONNECT"])
def test_methods_no_route_answers(srv, method):
    r = requests.request(method, srv.url("/api/v1/places"), json={"title": "x"})
    assert (r.status_code, r.json()) == (405, {"error": "Method Not Allowed"})
    assert r.headers["Allow"] == "GET, HEAD, POST"
