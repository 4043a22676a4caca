"""Photograph endpoints over HTTP: real picture files in and out, the real database and disk."""
import datetime
import io
import os
import random
import re
import threading
import zlib
import struct

import pytest
from PIL import Image, ImageChops, ImageStat

from conftest import place

NAME = re.compile(r"^/files/(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d)_([A-Za-z0-9]{10})(\.[A-Za-z]*)?$")


def emptied(server):
    """The server with empty tables and an empty files directory."""
    server.db.execute("TRUNCATE place_image, thing_image, place_thing, thing, place RESTART IDENTITY CASCADE")
    files = os.path.join(server.public, "files")
    for name in os.listdir(files):
        os.remove(os.path.join(files, name))
    return server


@pytest.fixture
def srv(server):
    """The module's server, emptied."""
    return emptied(server)


def gradient(w, h, mode="RGB"):
    """A smooth colour picture: red grows to the right, green downwards."""
    x = Image.linear_gradient("L").rotate(90).resize((w, h))
    y = Image.linear_gradient("L").resize((w, h))
    b = Image.new("L", (w, h), 90)
    img = Image.merge("RGB", (x, y, b))
    if mode == "RGBA":
        img.putalpha(y)
    elif mode != "RGB":
        img = img.convert(mode)
    return img


def encode(img, fmt, **kw):
    buf = io.BytesIO()
    img.save(buf, fmt, **kw)
    return buf.getvalue()


def noise(w, h, seed, mode):
    rnd = random.Random(seed)
    return Image.frombytes(mode, (w, h), rnd.randbytes(w * h * len(mode)))


def upload(srv, files, **fields):
    """files: list of (file name, bytes); fields: form values, a list for repeated values."""
    parts = []  # always multipart, also without any file
    for k, v in fields.items():
        for item in v if isinstance(v, list) else [v]:
            parts.append((k, (None, str(item))))
    parts += [("files", (name, content, "application/octet-stream")) for name, content in files]
    return srv.post("/api/v1/images", files=parts)


def stored(srv):
    return sorted(os.listdir(os.path.join(srv.public, "files")))


def thing(srv, title, place_id=None):
    tid = srv.db.scalar("INSERT INTO thing (title, description) VALUES (%s, '') RETURNING id", (title,))
    if place_id is not None:
        srv.db.execute("INSERT INTO place_thing (place_id, thing_id) VALUES (%s, %s)", (place_id, tid))
    return tid


def fetch(srv, path):
    r = srv.get(path, token=False)
    assert r.status_code == 200, (path, r.status_code)
    return r


# ---- conversion ----

CONVERSIONS = [
    # source format, size, client name, stored format, stored size
    ("JPEG", (4000, 3000), "photo.jpg", "JPEG", (1000, 750)),
    ("PNG", (3000, 4000), "tall.png", "PNG", (600, 800)),
    ("GIF", (500, 500), "small.gif", "GIF", (800, 800)),
    ("BMP", (5000, 2), "strip.bmp", "BMP", (1000, 1)),
    ("TIFF", (1200, 900), "scan.tiff", "TIFF", (1000, 750)),
    ("PNG", (640, 480), "renamed.JPG", "JPEG", (1000, 750)),
    ("JPEG", (300, 200), "x.TIF", "TIFF", (1000, 667)),
    ("TIFF", (200, 300), "x.gif", "GIF", (533, 800)),
    ("GIF", (200, 100), "x.bmp", "BMP", (1000, 500)),
    ("BMP", (100, 200), "dir/x.y.jpeg", "JPEG", (400, 800)),
]


@pytest.mark.parametrize("src_fmt,size,name,out_fmt,out_size", CONVERSIONS)
def test_pictures_are_decoded_by_content_resized_and_encoded_by_name(srv, src_fmt, size, name, out_fmt,
                                                                     out_size):
    pid = place(srv, "Room")
    r = upload(srv, [(name, encode(gradient(*size), src_fmt))], place_id=pid)
    assert r.status_code == 200 and r.text == "{}", r.text
    [item] = srv.get(f"/api/v1/images/place/{pid}").json()["images"]
    m = NAME.match(item["image"])
    assert m, item["image"]
    assert m.group(3) == os.path.splitext(name)[1]  # the client's extension, case kept
    created = datetime.datetime.strptime(item["created_at"], "%Y-%m-%d %H:%M:%S")
    named = datetime.datetime.strptime(m.group(1), "%Y-%m-%d-%H-%M-%S")
    assert abs((created - named).total_seconds()) <= 5  # both UTC
    assert stored(srv) == [item["image"][len("/files/"):]]
    got = Image.open(io.BytesIO(fetch(srv, item["image"]).content))
    assert got.format == out_fmt
    assert got.size == out_size
    # The picture itself survived: red grows from left to right.
    rgb = got.convert("RGB")
    y = rgb.height // 2
    assert rgb.getpixel((0, y))[0] < 40 and rgb.getpixel((rgb.width - 1, y))[0] > 215


def test_stored_formats_carry_the_required_encodings(srv):
    pid = place(srv, "Room")
    src = encode(gradient(600, 400), "PNG")
    for name in ("a.jpg", "a.tif", "a.gif"):
        assert upload(srv, [(name, src)], place_id=pid).status_code == 200
    images = {os.path.splitext(i["image"])[1]: i["image"] for i in
              srv.get(f"/api/v1/images/place/{pid}").json()["images"]}

    jpg = Image.open(io.BytesIO(fetch(srv, images[".jpg"]).content))
    base = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
            14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
            49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
    q95 = sorted(min(255, max(1, (v * 10 + 50) // 100)) for v in base)  # IJG scaling for quality 95
    assert sorted(jpg.quantization[0]) == q95

    tif = Image.open(io.BytesIO(fetch(srv, images[".tif"]).content))
    assert tif.tag_v2[259] in (8, 32946)  # Deflate
    assert tif.tag_v2[317] == 2  # horizontal predictor

    gif = Image.open(io.BytesIO(fetch(srv, images[".gif"]).content))
    assert gif.mode == "P"
    assert Image.open(io.BytesIO(src)).convert("RGB").getcolors(256) is None  # the source had more colours
    assert gif.convert("RGB").getcolors(256) is not None


def test_alpha_is_kept_in_png_and_laid_on_white_in_jpeg(srv):
    pid = place(srv, "Room")
    src = encode(gradient(200, 100, "RGBA"), "PNG")  # transparent at the top
    for name in ("a.png", "a.jpg"):
        assert upload(srv, [(name, src)], place_id=pid).status_code == 200
    images = {os.path.splitext(i["image"])[1]: i["image"] for i in
              srv.get(f"/api/v1/images/place/{pid}").json()["images"]}
    png = Image.open(io.BytesIO(fetch(srv, images[".png"]).content))
    assert png.mode == "RGBA"
    assert png.getpixel((500, 0))[3] < 10 and png.getpixel((500, 499))[3] > 245
    jpg = Image.open(io.BytesIO(fetch(srv, images[".jpg"]).content))
    assert jpg.mode == "RGB"
    assert min(jpg.getpixel((500, 0))) > 240


@pytest.mark.parametrize("size,mode", [((50, 40), "RGB"), ((1800, 1440), "L")])  # enlarged, reduced
def test_resampling_is_lanczos3(srv, size, mode):
    # Noise shows the kernel most: the result must match an independent Lanczos-3 resize
    # (Pillow's) closely and a bicubic one much less.
    pid = place(srv, "Room")
    src = noise(*size, seed=size[0], mode=mode)
    assert upload(srv, [("n.png", encode(src, "PNG"))], place_id=pid).status_code == 200
    [item] = srv.get(f"/api/v1/images/place/{pid}").json()["images"]
    got = Image.open(io.BytesIO(fetch(srv, item["image"]).content)).convert(mode)
    assert got.size == (1000, 800)
    inner = (20, 20, 980, 780)  # edges are treated differently by the two implementations
    lanczos = src.resize((1000, 800), Image.LANCZOS).crop(inner)
    bicubic = src.resize((1000, 800), Image.BICUBIC).crop(inner)
    got = got.crop(inner)
    to_lanczos = sum(ImageStat.Stat(ImageChops.difference(got, lanczos)).mean) / len(mode)
    to_bicubic = sum(ImageStat.Stat(ImageChops.difference(got, bicubic)).mean) / len(mode)
    assert to_lanczos < 1.0
    assert to_bicubic > 4 * to_lanczos


def test_metadata_and_trailing_bytes_are_not_carried_over(srv):
    pid = place(srv, "Room")
    payload = b"<script>alert(document.cookie)</script>"
    src = encode(gradient(300, 200), "PNG") + payload
    assert upload(srv, [("a.png", src)], place_id=pid).status_code == 200
    [item] = srv.get(f"/api/v1/images/place/{pid}").json()["images"]
    body = fetch(srv, item["image"]).content
    assert payload not in body
    assert body.startswith(b"\x89PNG")


# ---- upload rules ----

def test_three_pictures_of_a_thing_in_one_upload(srv):
    pid = place(srv, "Room")
    tid = thing(srv, "Lamp", pid)
    pic = encode(gradient(64, 48), "JPEG")
    r = upload(srv, [("a.jpg", pic), ("b.jpg", pic), ("c.jpg", pic)], thing_id=tid)
    assert r.status_code == 200 and r.text == "{}"
    rows = srv.db.query("SELECT thing_id, image, xmin::text FROM thing_image ORDER BY id")
    assert [r[0] for r in rows] == [tid] * 3
    assert len({r[2] for r in rows}) == 1  # one transaction
    names = [NAME.match(r[1]) for r in rows]
    assert len({m.group(1) for m in names}) == 1  # one upload time
    assert len({m.group(2) for m in names}) == 3
    assert stored(srv) == sorted(r[1][len("/files/"):] for r in rows)
    assert srv.db.scalar("SELECT count(*) FROM place_image") == 0


def counts(srv):
    return (srv.db.scalar("SELECT count(*) FROM place_image"), srv.db.scalar("SELECT count(*) FROM thing_image"),
            len(stored(srv)))


def test_the_target_of_an_upload(srv):
    pid = place(srv, "Room")
    tid = thing(srv, "Lamp", pid)
    pic = [("a.png", encode(gradient(20, 10), "PNG"))]

    r = upload(srv, pic, place_id=pid, thing_id=tid)  # both: the thing wins
    assert r.status_code == 200
    assert srv.db.query("SELECT thing_id FROM thing_image") == [(tid,)]
    assert counts(srv) == (0, 1, 1)

    r = upload(srv, pic, place_id=pid, thing_id=-1)  # a thing id below 1: the place
    assert r.status_code == 200
    assert srv.db.query("SELECT place_id FROM place_image") == [(pid,)]
    assert counts(srv) == (1, 1, 2)

    r = upload(srv, pic, place_id=[pid, "junk"])  # only the first value counts
    assert r.status_code == 200
    assert counts(srv) == (2, 1, 3)


BAD_UPLOADS = [
    # files, fields, status, body
    (True, {}, 400, {}),  # neither id
    (True, {"place_id": 0, "thing_id": 0}, 400, {}),
    (False, {"place_id": "PLACE"}, 400, {}),  # no files
    (True, {"place_id": "abc"}, 400, {"error": 'strconv.Atoi: parsing "abc": invalid syntax'}),
    (True, {"place_id": "PLACE", "thing_id": ""}, 400, {"error": 'strconv.Atoi: parsing "": invalid syntax'}),
    (True, {"thing_id": "1.5"}, 400, {"error": 'strconv.Atoi: parsing "1.5": invalid syntax'}),
    (True, {"thing_id": "99999999999999999999"}, 400,
     {"error": 'strconv.Atoi: parsing "99999999999999999999": value out of range'}),
    (True, {"place_id": 999999}, 500, None),  # no such place: the database refuses the row
]


@pytest.mark.parametrize("with_files,fields,status,body", BAD_UPLOADS)
def test_refused_uploads_leave_nothing_behind(srv, with_files, fields, status, body):
    pid = place(srv, "Room")
    fields = {k: (pid if v == "PLACE" else v) for k, v in fields.items()}
    files = [("a.png", encode(gradient(20, 10), "PNG")), ("b.png", encode(gradient(20, 10), "PNG"))]
    r = upload(srv, files if with_files else [], **fields)
    assert r.status_code == status, r.text
    if body is not None:
        assert r.json() == body
    else:
        assert "place_image" in r.json()["error"]
    assert counts(srv) == (0, 0, 0)


def test_files_under_another_field_name_are_not_pictures_of_the_upload(srv):
    pid = place(srv, "Room")
    r = srv.post("/api/v1/images", data={"place_id": str(pid)},
                 files=[("file", ("a.png", encode(gradient(20, 10), "PNG")))])
    assert r.status_code == 400 and r.text == "{}"
    assert counts(srv) == (0, 0, 0)


def test_an_upload_must_be_multipart(srv):
    r = srv.post("/api/v1/images", json={"place_id": 1})
    assert r.status_code == 400
    assert r.json() == {"error": "request has no multipart/form-data Content-Type"}


def test_one_bad_file_fails_the_whole_upload(srv):
    pid = place(srv, "Room")
    good = encode(gradient(40, 30), "JPEG")
    r = upload(srv, [("1.jpg", good), ("2.jpg", b"this is not a picture"), ("3.jpg", good)], place_id=pid)
    assert r.status_code == 500
    assert r.json() == {"error": "image: unknown format"}
    assert counts(srv) == (0, 0, 0)


def cut_jpeg():
    """A JPEG cut in half: its header reads, its pixels end early."""
    whole = encode(noise(300, 200, 7, "RGB"), "JPEG")
    return whole[:len(whole) // 2]


SAMPLES = {
    "good jpeg": lambda: encode(gradient(40, 30), "JPEG"),
    "cut jpeg": cut_jpeg,
    "png": lambda: encode(gradient(40, 30), "PNG"),
    "text": lambda: b"plain text, not a picture",
    "bomb": lambda: png_bomb(10001, 5000),
}

FIRST_FAILURE = [
    # the files in upload order (name, sample), and which one's own answer the upload gets
    ([("cut.jpg", "cut jpeg"), ("real.webp", "png")], 0),
    ([("cut.jpg", "cut jpeg"), ("notes.png", "text")], 0),
    ([("cut.jpg", "cut jpeg"), ("bomb.png", "bomb")], 0),
    ([("good.jpg", "good jpeg"), ("cut.jpg", "cut jpeg"), ("real.webp", "png")], 1),
    ([("real.webp", "png"), ("cut.jpg", "cut jpeg")], 0),
    ([("good.jpg", "good jpeg"), ("real.webp", "png"), ("cut.jpg", "cut jpeg")], 1),
]


@pytest.mark.parametrize("files,failing", FIRST_FAILURE)
def test_the_first_failing_file_in_upload_order_is_the_one_reported(srv, files, failing):
    pid = place(srv, "Room")
    files = [(name, SAMPLES[sample]()) for name, sample in files]
    r = upload(srv, files, place_id=pid)
    assert counts(srv) == (0, 0, 0)
    alone = [upload(srv, [f], place_id=pid) for f in files]
    assert alone[failing].status_code == 500
    assert (r.status_code, r.json()) == (500, alone[failing].json())
    # A later file fails in a way of its own, so the answer tells which one was reported.
    later = [a.json() for a in alone[failing + 1:] if a.status_code != 200]
    assert later and r.json() not in later


@pytest.mark.parametrize("name,content,error", [
    ("x.html", b"<html><script>alert(document.cookie)</script></html>", "image: unknown format"),
    ("x.svg", b'<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>',
     "image: unknown format"),
    ("x.html", None, "image: unsupported format"),  # a real picture under a page's name
    ("x.svg", None, "image: unsupported format"),
    ("x", None, "image: unsupported format"),
    ("x.png", b"%PDF-1.4\n1 0 obj\n", "image: unknown format"),
])
def test_nothing_servable_is_left_by_pages_or_scripts(srv, name, content, error):
    pid = place(srv, "Room")
    content = content if content is not None else encode(gradient(40, 30), "PNG")
    r = upload(srv, [(name, content)], place_id=pid)
    assert r.status_code == 500
    assert r.json() == {"error": error}
    assert counts(srv) == (0, 0, 0)


def png_bomb(width, height):
    """A real PNG of width x height 1-bit grey pixels, all zero: a few kilobytes of zlib data."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    row = b"\0" * (1 + (width + 7) // 8)
    comp = zlib.compressobj(9)
    idat = b"".join(comp.compress(row * 100) for _ in range(height // 100)) + comp.flush()
    ihdr = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def peak_memory_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


def test_a_decompression_bomb_is_refused_from_its_header(srv):
    pid = place(srv, "Room")
    bomb = png_bomb(20000, 20000)  # 400 million pixels, 1.6 GB as RGBA
    assert len(bomb) < 1 << 20
    upload(srv, [("warm.png", encode(gradient(800, 600), "PNG"))], place_id=pid)  # libvips loaded
    before = peak_memory_kb(srv.proc.pid)
    r = upload(srv, [("bomb.png", bomb)], place_id=pid)
    assert r.status_code == 500
    assert r.json() == {"error": "image: too large"}
    assert peak_memory_kb(srv.proc.pid) - before < 200 * 1024
    assert counts(srv) == (1, 0, 1)


def gif_header(screen, frame):
    """A GIF of a screen[0] x screen[1] logical screen with one frame of frame[0] x frame[1]
    pixels, and pixel data for one pixel only."""
    return (b"GIF89a" + struct.pack("<HHBBB", *screen, 0, 0, 0) + b"\x2c" + struct.pack("<HHHHB", 0, 0, *frame, 0x80)
            + b"\0\0\0\xff\xff\xff" + b"\x02\x02\x44\x01\x00" + b"\x3b")


def bmp_header(width, height):
    """A 24-bit BMP header claiming width x height, without its pixels."""
    return (b"BM" + struct.pack("<IIII", 54, 0, 54, 40) + struct.pack("<iiHH", width, height, 1, 24)
            + b"\0" * 24)


def tiff_header(width, height):
    """An 8-bit grey TIFF claiming width x height in one uncompressed strip that is not there."""
    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, 8), (277, 3, 1),
               (278, 4, height), (279, 4, 0xFFFFFFFF)]
    ifd = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", v, 0) if kind == 3 else struct.pack("<I", v))
        for tag, kind, v in entries) + struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", 16) + b"\0" * 8 + ifd


BOMBS = {
    "gif 10000x10000": lambda: encode(Image.new("P", (10000, 10000), 0), "GIF"),
    "gif frame 10000x10000 on a 1x1 screen": lambda: gif_header((1, 1), (10000, 10000)),
    "png 10001x5000": lambda: png_bomb(10001, 5000),
    "bmp header 100000x100000": lambda: bmp_header(100000, 100000),
    "bmp header 8000x8000 top-down": lambda: bmp_header(8000, -8000),
    "tiff header 100000x100000": lambda: tiff_header(100000, 100000),
    "jpeg 8000x8000": lambda: encode(Image.new("L", (8000, 8000), 128), "JPEG", quality=20),
}


def test_bombs_are_refused_from_their_header_and_leave_nothing(srv):
    """Each promises more than the 50 million pixels a picture may have, in a file of a few bytes
    to a few hundred kilobytes: refused before its pixels are decoded."""
    pid = place(srv, "Room")
    upload(srv, [("warm.png", encode(gradient(80, 60), "PNG"))], place_id=pid)  # libvips loaded
    srv.db.execute("TRUNCATE place_image")
    for name in stored(srv):
        os.remove(os.path.join(srv.public, "files", name))
    before = peak_memory_kb(srv.proc.pid)
    for name, make in BOMBS.items():
        bomb = make()
        assert len(bomb) < 1 << 20, name
        r = upload(srv, [("bomb.bmp", bomb)], place_id=pid)
        assert (r.status_code, r.json()) == (500, {"error": "image: too large"}), name
        assert counts(srv) == (0, 0, 0), name
    assert peak_memory_kb(srv.proc.pid) - before < 200 * 1024  # a single decode would take more


def test_twenty_files_are_stored_and_twenty_one_refused_before_any_work(srv):
    pid = place(srv, "Room")
    pic = ("a.png", encode(gradient(20, 10), "PNG"))
    r = upload(srv, [pic] * 21, place_id=pid)
    assert (r.status_code, r.json()) == (413, {"error": "upload: more than 20 files"})
    assert counts(srv) == (0, 0, 0)
    # Counted before anything is looked at: a picture that would fail does not change the answer.
    r = upload(srv, [pic] * 20 + [("bad.png", b"not a picture")], place_id=pid)
    assert r.status_code == 413
    assert counts(srv) == (0, 0, 0)
    # Parts without a file name are not files of the upload.
    r = upload(srv, [pic] * 20 + [("", b"")], place_id=pid)
    assert r.status_code == 200, r.text
    assert counts(srv) == (20, 0, 20)


REFUSED_BEFORE_CONVERTING = [
    # fields, status, what the answer says
    ({"place_id": 999999}, 500, "place_image"),  # the database's refusal of the row, as before
    ({"thing_id": 999999}, 500, "thing_image"),
    ({"place_id": -4}, 500, "place_image"),
    ({}, 400, None),  # neither id
]


@pytest.mark.parametrize("fields,status,says", REFUSED_BEFORE_CONVERTING)
def test_the_target_is_checked_before_any_picture_is_converted(srv, fields, status, says):
    # The pictures would fail to convert; the missing target is what the answer tells.
    r = upload(srv, [("a.png", b"not a picture"), ("b.png", png_bomb(20000, 20000))], **fields)
    assert r.status_code == status, r.text
    if says is None:
        assert r.text == "{}"
    else:
        assert says in r.json()["error"] and "image:" not in r.json()["error"]
    assert counts(srv) == (0, 0, 0)


ONE_PIXEL_AS_BMP = 54 + 800 * 800 * 3  # enlarged to 800 x 800, 24 bits a pixel
TIGHT_BYTES = 3 * ONE_PIXEL_AS_BMP


@pytest.fixture(scope="module")
def tight_server(tmp_path_factory):
    from conftest import ADMIN_PASSWORD, Database, Server
    db = Database()
    db.add_user("admin", ADMIN_PASSWORD)
    s = Server(str(tmp_path_factory.mktemp("tight")), db,
               env={"IMAGE_MAX_PIXELS": "10000", "UPLOAD_MAX_BYTES": str(TIGHT_BYTES), "IMAGE_WORKERS": "1"})
    s.start()
    yield s
    s.stop()
    db.drop()


@pytest.fixture
def tight(tight_server):
    return emptied(tight_server)


def test_a_configured_pixel_budget(tight):
    pid = place(tight, "Room")
    r = upload(tight, [("a.png", encode(gradient(101, 100), "PNG"))], place_id=pid)
    assert (r.status_code, r.json()) == (500, {"error": "image: too large"})
    assert counts(tight) == (0, 0, 0)
    for size in ((100, 100), (10000, 1), (1, 10000)):  # exactly at the budget
        r = upload(tight, [("a.png", encode(gradient(*size), "PNG"))], place_id=pid)
        assert r.status_code == 200, (size, r.text)
    assert counts(tight) == (3, 0, 3)


def test_bytes_known_from_the_headers_are_refused_before_anything_is_written(tight):
    pid = place(tight, "Room")
    dot = encode(Image.new("RGB", (1, 1), (200, 10, 10)), "GIF")
    r = upload(tight, [("a.bmp", dot)] * 4, place_id=pid)
    assert (r.status_code, r.json()) == (413, {
        "error": f"upload: the stored pictures would take more than {TIGHT_BYTES} bytes"})
    assert counts(tight) == (0, 0, 0)
    # Exactly at the budget.
    r = upload(tight, [("a.bmp", dot)] * 3, place_id=pid)
    assert r.status_code == 200, r.text
    assert counts(tight) == (3, 0, 3)
    assert [os.path.getsize(os.path.join(tight.public, "files", n)) for n in stored(tight)] == [ONE_PIXEL_AS_BMP] * 3


def test_bytes_known_once_encoded_are_refused_before_they_are_written(tight):
    pid = place(tight, "Room")
    pic = encode(noise(100, 100, 5, "RGB"), "PNG")  # stored as an 800 x 800 PNG of some size
    assert upload(tight, [("a.png", pic)], place_id=pid).status_code == 200
    [name] = stored(tight)
    size = os.path.getsize(os.path.join(tight.public, "files", name))
    fits = TIGHT_BYTES // size
    assert 2 <= fits < 20
    tight.db.execute("TRUNCATE place_image")
    os.remove(os.path.join(tight.public, "files", name))
    # A BMP first, known from its header; the pictures after it only once encoded.
    dot = ("a.bmp", encode(Image.new("RGB", (1, 1)), "PNG"))
    over = (TIGHT_BYTES - ONE_PIXEL_AS_BMP) // size + 1
    r = upload(tight, [dot] + [("a.png", pic)] * over, place_id=pid)
    assert r.status_code == 413, r.text
    assert r.json() == {"error": f"upload: the stored pictures would take more than {TIGHT_BYTES} bytes"}
    assert counts(tight) == (0, 0, 0)  # what was written before the refusal is gone again
    r = upload(tight, [dot] + [("a.png", pic)] * (over - 1), place_id=pid)
    assert r.status_code == 200, r.text
    assert counts(tight) == (over, 0, over)


def test_concurrent_uploads(srv):
    pid = place(srv, "Room")
    pics = [encode(gradient(300 + 10 * i, 200), fmt) for i, fmt in enumerate(["JPEG", "PNG", "GIF", "BMP",
                                                                              "TIFF", "JPEG"])]
    results = [None] * len(pics)

    def go(i):
        results[i] = upload(srv, [(f"p{i}.png", pics[i])], place_id=pid).status_code

    threads = [threading.Thread(target=go, args=(i,)) for i in range(len(pics))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [200] * len(pics)
    assert counts(srv) == (len(pics), 0, len(pics))
    for item in srv.get(f"/api/v1/images/place/{pid}").json()["images"]:
        assert Image.open(io.BytesIO(fetch(srv, item["image"]).content)).format == "PNG"


# ---- galleries ----

def test_the_place_gallery_covers_the_whole_subtree_newest_first(srv):
    room = place(srv, "Room")
    shelf = place(srv, "Shelf", room)
    box = place(srv, "Box", shelf)
    other = place(srv, "Other")
    lamp = thing(srv, "Lamp", room)
    cup = thing(srv, "Cup", box)
    loose = thing(srv, "Loose", other)
    pic = [("p.png", encode(gradient(20, 10), "PNG"))]
    order = []  # (kind, owner) in upload order, each with its own creation time below
    for kind, owner in [("place", room), ("place", shelf), ("place", box), ("thing", lamp), ("thing", cup),
                        ("place", other), ("thing", loose)]:
        assert upload(srv, pic, **{f"{kind}_id": owner}).status_code == 200
        order.append((kind, owner))
    # Distinct creation times, interleaving the two kinds: the room picture is the newest.
    times = {}
    for n, (kind, owner) in enumerate(order):
        t = datetime.datetime(2024, 1, 10, 10, 0, 0) - datetime.timedelta(hours=n)
        srv.db.execute(f"UPDATE {kind}_image SET created_at = %s WHERE {kind}_id = %s", (t.isoformat() + "Z", owner))
        times[(kind, owner)] = t

    def gallery(pid, headers=None):
        r = srv.get(f"/api/v1/images/place/{pid}", headers=headers)
        assert r.status_code == 200
        return r.json()["images"]

    def expect(*keys):
        return [(k, o, times[(k, o)].strftime("%Y-%m-%d %H:%M:%S")) for k, o in keys]

    def seen(items):
        return [("place", i["place_id"], i["created_at"]) if i["place_id"] is not None else
                ("thing", i["thing_id"], i["created_at"]) for i in items]

    items = gallery(room)
    assert seen(items) == expect(("place", room), ("place", shelf), ("place", box), ("thing", lamp),
                                 ("thing", cup))
    assert list(items[0]) == ["id", "image", "place_id", "thing_id", "created_at"]
    assert items[0]["thing_id"] is None and items[3]["place_id"] is None
    assert seen(gallery(shelf)) == expect(("place", shelf), ("place", box), ("thing", cup))
    assert seen(gallery(box)) == expect(("place", box), ("thing", cup))
    assert gallery(999999) == []
    # Times in the client's zone (winter: UTC+1).
    berlin = gallery(box, {"Timezone": "Europe/Berlin"})
    assert berlin[0]["created_at"] == (times[("place", box)] + datetime.timedelta(hours=1)).strftime(
        "%Y-%m-%d %H:%M:%S")

    # A loop in the parent links written outside the service still ends, each picture once.
    srv.db.execute("UPDATE place SET parent_id = %s WHERE id = %s", (box, room))
    assert sorted(seen(gallery(shelf))) == sorted(expect(("place", room), ("place", shelf), ("place", box),
                                                         ("thing", lamp), ("thing", cup)))


def test_the_thing_gallery(srv):
    pid = place(srv, "Room")
    lamp, cup = thing(srv, "Lamp", pid), thing(srv, "Cup")
    pic = encode(gradient(20, 10), "PNG")
    assert upload(srv, [("a.png", pic), ("b.png", pic)], thing_id=lamp).status_code == 200
    srv.db.execute("UPDATE thing_image SET created_at = now() - (id * interval '1 hour')")
    items = srv.get(f"/api/v1/images/thing/{lamp}").json()["images"]
    assert len(items) == 2 and [i["thing_id"] for i in items] == [lamp, lamp]
    assert items[0]["id"] < items[1]["id"]  # newest first: the later id was moved further back
    assert all(i["place_id"] is None for i in items)
    assert srv.get(f"/api/v1/images/thing/{cup}").json() == {"images": []}
    assert srv.get("/api/v1/images/thing/424242").json() == {"images": []}
    assert srv.get("/api/v1/images/thing/x").status_code == 404


# ---- deletion ----

def test_deleting_pictures(srv):
    pid = place(srv, "Room")
    tid = thing(srv, "Lamp", pid)
    pic = [("a.png", encode(gradient(20, 10), "PNG"))]
    upload(srv, pic, place_id=pid)
    upload(srv, pic, thing_id=tid)
    upload(srv, pic, place_id=pid)
    [(p1, path1), (p2, path2)] = srv.db.query("SELECT id, image FROM place_image ORDER BY id")
    [(t1, _)] = srv.db.query("SELECT id, image FROM thing_image")
    assert t1 == p1  # separate id sequences
    unused = max(p1, p2, t1) + 100

    r = srv.delete(f"/api/v1/images/place/{p1}")
    assert r.status_code == 200 and r.text == "{}"
    assert srv.db.scalar("SELECT count(*) FROM place_image WHERE id = %s", (p1,)) == 0
    assert path1[len("/files/"):] not in stored(srv)

    # A picture's id is only looked up among its own kind.
    assert t1 != p2  # (the place picture with the thing picture's id is gone now)
    r = srv.delete(f"/api/v1/images/place/{t1}")
    assert r.status_code == 400 and r.text == "{}"
    assert srv.db.scalar("SELECT count(*) FROM thing_image") == 1
    for kind in ("place", "thing"):
        r = srv.delete(f"/api/v1/images/{kind}/{unused}")
        assert r.status_code == 400 and r.text == "{}"

    # The file was already removed by hand: the row still goes.
    os.remove(os.path.join(srv.public, path2.lstrip("/")))
    r = srv.delete(f"/api/v1/images/place/{p2}")
    assert r.status_code == 200 and r.text == "{}"
    assert srv.db.scalar("SELECT count(*) FROM place_image") == 0

    r = srv.delete(f"/api/v1/images/thing/{t1}")
    assert r.status_code == 200 and r.text == "{}"
    assert counts(srv) == (0, 0, 0)

    r = srv.delete(f"/api/v1/images/thing/{t1}")  # again
    assert r.status_code == 400 and r.text == "{}"
    assert srv.delete("/api/v1/images/place/abc").status_code == 404


def test_pictures_are_served_without_a_token_and_the_api_needs_one(srv):
    pid = place(srv, "Room")
    upload(srv, [("a.jpg", encode(gradient(20, 10), "PNG"))], place_id=pid)
    [item] = srv.get(f"/api/v1/images/place/{pid}").json()["images"]
    r = fetch(srv, item["image"])
    assert r.headers["Content-Type"] == "image/jpeg"
    assert srv.get(f"/api/v1/images/place/{pid}", token=False).status_code == 403
    r = srv.post("/api/v1/images", token=False, data={"place_id": str(pid)},
                 files=[("files", ("a.png", encode(gradient(20, 10), "PNG")))])
    assert r.status_code == 403
    assert counts(srv) == (1, 0, 1)


@pytest.mark.parametrize("mode,fmt", [("L", "JPEG"), ("CMYK", "JPEG"), ("P", "PNG"), ("LA", "PNG"), ("I", "PNG"),
                                      ("1", "BMP"), ("L", "BMP"), ("P", "BMP"), ("RGBA", "TIFF"), ("CMYK", "TIFF"),
                                      ("1", "TIFF"), ("P", "GIF")])
def test_colour_modes_come_out_as_rgb(srv, mode, fmt):
    pid = place(srv, "Room")
    src = gradient(120, 90, "RGBA" if mode in ("RGBA", "LA") else "RGB")
    if mode == "I":  # 16-bit grey
        src = src.convert("L").convert("I").point(lambda v: v * 257)
    elif mode != "RGBA":
        src = src.convert(mode)
    assert upload(srv, [("m.png", encode(src, fmt))], place_id=pid).status_code == 200
    [item] = srv.get(f"/api/v1/images/place/{pid}").json()["images"]
    got = Image.open(io.BytesIO(fetch(srv, item["image"]).content))
    assert got.size == (1000, 750)
    assert got.mode == ("RGBA" if "A" in mode else "RGB")
    # The middle of the picture keeps its colour (grey stays grey, colour stays colour);
    # averaged over a patch, as palette and bilevel sources are dithered.
    want = ImageStat.Stat((src.point(lambda v: v / 257, "L") if mode == "I" else src).convert("RGB")
                          .crop((40, 30, 80, 60))).mean
    have = ImageStat.Stat(got.convert("RGB").crop((333, 250, 667, 500))).mean
    tolerance = 40 if mode == "CMYK" else 8  # CMYK goes through a colour profile, Pillow converts naively
    assert max(abs(a - b) for a, b in zip(want, have)) <= tolerance, (want, have)
