"""The bad-input catalogue: hostile or broken requests of every kind, each answered with a clear
4xx (or the answer the service gives by design, such as 500 for a picture it cannot decode) and
none of them writing anything. Cases already covered elsewhere (the token failures and limits in
test_server.py, page and bomb uploads in test_images.py) are not repeated here."""
import ctypes
import gzip
import os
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
