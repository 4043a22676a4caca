"""The bad-input catalogue: hostile or broken requests of every kind, each answered with a clear
4xx (or the answer the service gives by design, such as 500 for a picture it cannot decode) and
none of them writing anything. Cases already covered elsewhere (the token failures and limits in
test_server.py, page and bomb uploads in test_images.py) are not repeated here."""
import ctypes
import gzip
import os
import urllib.parse
import zlib

import pytest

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
