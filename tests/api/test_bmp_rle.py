"""Run-length bitmaps (RLE8, RLE4) uploaded over HTTP and stored pixel for pixel.

pictures/photo-rle8.bmp was written by ImageMagick 6.9:
  convert -size 1000x500 xc:white -fill '#c03020' -draw 'rectangle 100,50 600,300'
    -fill '#2050c0' -draw 'circle 700,250 850,400' -fill '#30a040' -draw 'polygon 50,450 400,380 300,490'
    -colors 200 -type Palette -compress RLE BMP3:photo-rle8.bmp
ImageMagick writes no RLE4, so that one is encoded below and checked against Pillow's reader first.
At 1000 pixels wide a landscape picture keeps its size: the stored pixels are the decoded ones."""
import io
import os
import struct

import pytest
from PIL import Image

from test_images import fetch, place, srv, upload  # noqa: F401 (srv is a fixture)

HERE = os.path.dirname(os.path.abspath(__file__))


def rle4_bmp(indices, width, height, palette):
    """A bottom-up 4-bit run-length bitmap: per row, runs of one index (at most 255), literals of
    three to eight differing indices, an end of line; then the end of the bitmap."""
    out = bytearray()
    for y in reversed(range(height)):
        row = indices[y * width:(y + 1) * width]
        x = 0
        while x < width:
            n = 1
            while x + n < width and n < 255 and row[x + n] == row[x]:
                n += 1
            if n >= 3 or width - x < 3:
                out += bytes([n, row[x] << 4 | row[x]])
                x += n
                continue
            n = min(8, width - x)  # literal: indices two to a byte, padded to whole 16-bit words
            lit = row[x:x + n] + [0] * (n % 2)
            data = bytes(lit[i] << 4 | lit[i + 1] for i in range(0, len(lit), 2))
            out += bytes([0, n]) + data + b"\0" * (len(data) % 2)
            x += n
        out += b"\0\0"
    out += b"\0\1"
    pal = b"".join(bytes([b, g, r, 0]) for r, g, b in palette)
    at = 14 + 40 + len(pal)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 2, len(out), 2835, 2835, len(palette), 0)
    return b"BM" + struct.pack("<IHHI", at + len(out), 0, 0, at) + info + pal + bytes(out)


def stripes(width, height):
    """Sixteen colours: wide bands with runs, and a noisy corner that needs literals."""
    palette = [(i * 16, 255 - i * 15, (i * 67) % 256) for i in range(16)]
    indices = []
    for y in range(height):
        for x in range(width):
            indices.append((x * 7 + y * 3) % 16 if x < 40 and y < 30 else (x // 90 + y // 60) % 16)
    return indices, palette


def rle4_fixture():
    width, height = 1000, 400
    indices, palette = stripes(width, height)
    data = rle4_bmp(indices, width, height, palette)
    img = Image.open(io.BytesIO(data))
    assert (img.size, img.info.get("compression")) == ((width, height), 2)  # Pillow reads it as RLE4
    want = Image.new("RGB", (width, height))
    want.putdata([palette[i] for i in indices])
    assert list(img.convert("RGB").getdata()) == list(want.getdata())
    return data


def rle8_fixture():
    with open(os.path.join(HERE, "pictures", "photo-rle8.bmp"), "rb") as f:
        data = f.read()
    assert Image.open(io.BytesIO(data)).info.get("compression") == 1
    return data


@pytest.mark.parametrize("fixture", [rle8_fixture, rle4_fixture], ids=["RLE8", "RLE4"])
@pytest.mark.parametrize("name", ["scan.bmp", "scan.png"])
def test_run_length_bitmaps_are_read(srv, fixture, name):
    data = fixture()
    want = Image.open(io.BytesIO(data)).convert("RGB")
    pid = place(srv, "Study")
    r = upload(srv, [(name, data)], place_id=pid)
    assert r.status_code == 200, r.text
    [item] = srv.get(f"/api/v1/images/place/{pid}").json()["images"]
    got = Image.open(io.BytesIO(fetch(srv, item["image"]).content))
    assert got.format == {"scan.bmp": "BMP", "scan.png": "PNG"}[name] and got.size == want.size
    assert got.convert("RGB").tobytes() == want.tobytes()


def test_a_run_past_its_row_is_refused(srv):
    data = bytearray(rle4_bmp([1] * 6, 3, 2, [(0, 0, 0), (255, 255, 255)]))
    first = data.index(b"\x03\x11")  # the first row's run of three
    data[first] = 4  # now one pixel longer than the row
    r = upload(srv, [("x.bmp", bytes(data))], place_id=place(srv, "Hall"))
    assert (r.status_code, r.json()) == (500, {"error": "bmp: invalid format"})
