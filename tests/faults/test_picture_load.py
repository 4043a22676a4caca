"""Picture bombs and heavy uploads against the service: 16 clients at once uploading a 10,000 x 10,000
GIF (refused from its header), 16 at once uploading large pictures that are allowed (worked on in
the bounded picture pool), and one request of 300 one-pixel GIFs that would each be stored as an
enlarged BMP of 1.9 MB. Prints the server's peak resident memory and the slowest plain request during each attack; run
it with NOOKERY_BIN=build/bin/nookery for the release figures (the sanitized build has its own
memory overhead)."""
import io
import os
import struct
import threading
import time
import zlib

import pytest
import requests
from PIL import Image

from faultlib import figure, files, stats

CLIENTS = 16


def encode(img, fmt, **kw):
    buf = io.BytesIO()
    img.save(buf, fmt, **kw)
    return buf.getvalue()


def smooth(w, h):
    """A picture that compresses well but is not uniform: gradients in two directions."""
    x = Image.linear_gradient("L").rotate(90).resize((w, h))
    y = Image.linear_gradient("L").resize((w, h))
    return Image.merge("RGB", (x, y, Image.new("L", (w, h), 90)))


def interlaced_png(w, h):
    """A real Adam7-interlaced 8-bit grey PNG, all zero: its decoder needs the whole picture."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    comp = zlib.compressobj(9)
    idat = []
    for sx, sy, dx, dy in [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                           (0, 1, 1, 2)]:
        pw, ph = (w - sx + dx - 1) // dx, (h - sy + dy - 1) // dy
        if pw > 0 and ph > 0:
            idat += [comp.compress(b"\0" * (1 + pw) * min(256, ph - y)) for y in range(0, ph, 256)]
    idat.append(comp.flush())
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 1)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", b"".join(idat)) + chunk(b"IEND", b"")


@pytest.fixture(scope="module")
def pictures():
    big = smooth(7000, 7000)  # 49 million pixels: under the default budget of 50 million
    return {
        "gif 10000x10000": encode(Image.new("P", (10000, 10000), 0), "GIF"),
        "jpeg 7000x7000": encode(big, "JPEG", quality=75),
        "progressive jpeg 7000x7000": encode(big, "JPEG", quality=75, progressive=True),
        "gif 7000x7000": encode(Image.new("P", (7000, 7000), 0), "GIF"),
        "interlaced png 7000x7000": interlaced_png(7000, 7000),
    }


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def place(srv):
    r = srv.post("/api/v1/places", json={"title": "Room"})
    assert r.status_code == 200, r.text
    return r.json()["id"]


def attack(srv, name, content, filename, clients=CLIENTS):
    """clients uploads at once of one picture, while one client asks for the tags in a loop.
    Returns the statuses and bodies of the uploads."""
    pid = place(srv)
    warm = encode(smooth(400, 300), "JPEG")
    assert srv.post("/api/v1/images", data={"place_id": str(pid)},
                    files=[("files", ("warm.jpg", warm))]).status_code == 200  # libvips started
    time.sleep(0.5)
    reset_peak(srv.proc.pid)
    results = [None] * clients
    plain = []
    done = threading.Event()
    start = threading.Barrier(clients + 1)

    def upload(i):
        start.wait()
        try:
            r = requests.post(srv.url("/api/v1/images"), headers=srv.auth(), data={"place_id": str(pid)},
                              files=[("files", (filename, content))], timeout=300)
            results[i] = (r.status_code, r.text)
        except requests.RequestException as e:
            results[i] = ("failed", str(e))

    def probe():
        s = requests.Session()
        s.headers.update(srv.auth())
        while not done.is_set():
            t = time.monotonic()
            try:
                ok = s.get(srv.url("/api/v1/tags"), timeout=120).status_code == 200
            except requests.RequestException:
                ok = False
            plain.append(time.monotonic() - t if ok else 120.0)
            time.sleep(0.05)

    threads = [threading.Thread(target=upload, args=(i,)) for i in range(clients)]
    prober = threading.Thread(target=probe)
    for t in threads:
        t.start()
    prober.start()
    began = time.monotonic()
    start.wait()
    for t in threads:
        t.join()
    took = time.monotonic() - began
    done.set()
    prober.join()
    alive = srv.proc.poll() is None
    peak = peak_kb(srv.proc.pid) // 1024 if alive else None
    statuses = sorted({str(s) for s, _ in results})
    figure(f"{clients} x {name} ({len(content) // 1024} KB)",
           f"peak RSS {peak} MB, statuses {statuses}, {took:.1f} s, GET /api/v1/tags {stats(plain)}")
    assert alive, "the server died"
    return results


def test_sixteen_gif_bombs_at_once_are_refused_from_their_header(make_server, pictures):
    srv = make_server()
    results = attack(srv, "gif 10000x10000", pictures["gif 10000x10000"], "bomb.gif")
    assert all(r == (500, '{"error":"image: too large"}') for r in results), results
    assert files(srv) != [] and len(files(srv)) == 1  # only the warm-up picture


@pytest.mark.parametrize("name", ["jpeg 7000x7000", "progressive jpeg 7000x7000", "gif 7000x7000",
                                  "interlaced png 7000x7000"])
def test_sixteen_large_allowed_pictures_at_once(make_server, pictures, name):
    srv = make_server()
    results = attack(srv, name, pictures[name], "big.jpg")
    assert all(r == (200, "{}") for r in results), results
    assert len(files(srv)) == CLIENTS + 1


def test_three_hundred_one_pixel_gifs_stored_as_bmp(make_server):
    srv = make_server()
    pid = place(srv)
    dot = encode(Image.new("P", (1, 1), 0), "GIF")
    parts = [("files", ("a.bmp", dot)) for _ in range(300)]
    body = sum(len(dot) for _ in parts)
    began = time.monotonic()
    r = srv.post("/api/v1/images", data={"place_id": str(pid)}, files=parts, timeout=300)
    took = time.monotonic() - began
    written = sum(os.path.getsize(os.path.join(srv.public, "files", n)) for n in files(srv))
    figure("one request of 300 one-pixel GIFs named a.bmp",
           f"status {r.status_code} {r.text[:60]}, {took:.2f} s, {written / 1e6:.1f} MB left on disk "
           f"(pictures {body} bytes)")
    assert r.status_code == 413
    assert files(srv) == []
    assert srv.db.scalar("SELECT count(*) FROM place_image") == 0
    # The most files an upload may have, each stored as an enlarged BMP: what one request can write.
    r = srv.post("/api/v1/images", data={"place_id": str(pid)}, files=parts[:20], timeout=300)
    written = sum(os.path.getsize(os.path.join(srv.public, "files", n)) for n in files(srv))
    figure("one request of 20 one-pixel GIFs named a.bmp", f"status {r.status_code}, {written / 1e6:.1f} MB written")
    assert r.status_code == 200 and written == 20 * (54 + 800 * 800 * 3)
