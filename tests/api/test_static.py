"""The public web directory as the world sees it: hidden names are never served, HTML pages carry
their security headers, and an upload is private until it is complete."""
import ctypes
import hashlib
import base64
import io
import os
import re
import stat
import struct

import pytest
import requests
from PIL import Image

from conftest import CLIENT_POLICY
from test_guard import send



@pytest.fixture(scope="module")
def site(server):
    pub = server.public

    def put(rel, text):
        path = os.path.join(pub, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    put("index.html", "<!doctype html><title>Nookery</title>")
    put("about.htm", "<!doctype html><title>About</title>")
    put("sub/index.html", "<!doctype html><title>Sub</title>")
    put("hello.txt", "hello")
    put(".env", "JWT_SECRET_KEY=not-for-the-world")
    put(".git/config", "[core] not-for-the-world")
    put(".hidden/index.html", "not-for-the-world")
    put("sub/.secret.txt", "not-for-the-world")
    put("files/.upload-abc123", "not-for-the-world")
    link = os.path.join(pub, "shown.txt")
    if not os.path.lexists(link):
        os.symlink(".env", link)  # a visible name for a hidden file
    return server


@pytest.mark.parametrize("path", [
    "/.env",
    "/.git/config",
    "/.git/",
    "/.hidden/",
    "/.hidden/index.html",
    "/sub/.secret.txt",
    "/files/.upload-abc123",
    "/%2eenv",
    "/%2Egit/config",
    "/x/../.env",
    "/sub/%2e%2e/.env",
    "/%5c.env",
    "/shown.txt",
])
def test_hidden_names_are_not_served_and_fall_to_not_found(site, path):
    for attempt in range(2):  # the second could come from the cache
        status, headers, body = send(site.port, "GET", path)
        assert status == 404, (path, attempt)
        assert b"not-for-the-world" not in body
        assert body.decode() == '{"error":"Cannot GET %s"}' % path
        assert "access-control-allow-origin: *" in headers  # it went on down the chain


def test_visible_names_beside_them_are_served(site):
    assert requests.get(site.url("/hello.txt"), timeout=30).text == "hello"
    assert requests.get(site.url("/sub/"), timeout=30).text == "<!doctype html><title>Sub</title>"
    assert requests.get(site.url("/sub/./../hello.txt"), timeout=30).text == "hello"


@pytest.mark.parametrize("path", ["/", "/index.html", "/about.htm", "/sub/", "/sub/index.html"])
def test_the_clients_html_carries_its_policy(site, path):
    for attempt in range(2):  # the second comes from the cache
        r = requests.get(site.url(path), timeout=30)
        assert r.status_code == 200 and r.headers["Content-Type"] == "text/html; charset=utf-8", attempt
        assert r.headers["Content-Security-Policy"] == CLIENT_POLICY
        assert r.headers["Referrer-Policy"] == "same-origin"
    h = requests.head(site.url(path), timeout=30)
    assert h.headers["Content-Security-Policy"] == CLIENT_POLICY


@pytest.mark.parametrize("path,token", [("/hello.txt", False), ("/api/v1/places", True), ("/missing", False)])
def test_other_answers_carry_no_page_policy(site, path, token):
    r = site.get(path, token=token)
    assert "Content-Security-Policy" not in r.headers
    assert "Referrer-Policy" not in r.headers


def hash_source(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


def test_the_api_viewer_page_allows_only_its_own_inline_script(site):
    for prefix in (None, "/nook"):
        headers = {"X-Forwarded-Prefix": prefix} if prefix else {}
        r = requests.get(site.url("/docs/index.html"), headers=headers, timeout=30)
        scripts = re.findall(r"<script>(.*?)</script>", r.text, re.S)
        assert len(scripts) == 1 and "SwaggerUIBundle(" in scripts[0]
        assert r.headers["Content-Security-Policy"] == (
            f"default-src 'self'; script-src 'self' {hash_source(scripts[0])}; style-src 'self'; "
            "img-src 'self' blob: data:; object-src 'none'; base-uri 'self'; form-action 'self'; "
            "frame-ancestors 'self'")
        assert r.headers["Referrer-Policy"] == "same-origin"
    r = requests.get(site.url("/docs/oauth2-redirect.html"), timeout=30)
    assert r.headers["Content-Security-Policy"].startswith("default-src 'self'; script-src 'self'; style-src 'self';")
    assert "Content-Security-Policy" not in requests.get(site.url("/docs/doc.json"), timeout=30).headers


PICTURE_POLICY = "default-src 'none'; sandbox"
PLANTED = "<script>fetch('/x?' + localStorage.getItem('token'))</script>"


@pytest.fixture(scope="module")
def photographs(site):
    """What could land in the photograph folder besides photographs, and two photographs."""
    files = os.path.join(site.public, "files")

    def put(rel, data):
        path = os.path.join(files, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    for rel in ("evil.svg", "index.html", "x.js", "sub/page.html", "notes.txt", "page.htm", "x.webp",
                "sub/2024-05-01-10-00-00_abcdefghij.png"):
        put(rel, PLANTED.encode())
    buf = io.BytesIO()
    Image.new("RGB", (40, 30), (10, 120, 200)).save(buf, "PNG")
    put("2024-05-01-10-00-00_abcdefghij.png", buf.getvalue())
    buf = io.BytesIO()
    Image.new("RGB", (40, 30), (10, 120, 200)).save(buf, "JPEG")
    put("2024-05-01-10-00-00_KLMNOPQRST.JPG", buf.getvalue())
    # Links in and out of the folder: what is served is judged by where a name leads.
    for link, target in (("files/2024-05-01-10-00-00_linkedpage.png", "../hello.txt"),
                         ("planted.html", "files/index.html")):
        path = os.path.join(site.public, link)
        if not os.path.lexists(path):
            os.symlink(target, path)
    return site


@pytest.mark.parametrize("path", ["/files/evil.svg", "/files/index.html", "/files/", "/files", "/files/x.js",
                                  "/files/sub/page.html", "/files/notes.txt", "/files/page.htm", "/files/x.webp",
                                  "/files/sub/2024-05-01-10-00-00_abcdefghij.png",
                                  "/files/2024-05-01-10-00-00_linkedpage.png", "/planted.html"])
def test_only_pictures_are_served_from_the_photograph_folder(photographs, path):
    for method in ("GET", "HEAD", "GET"):  # the last could come from the cache
        status, headers, body = send(photographs.port, method, path)
        assert status == 404, (path, method)
        assert b"localStorage" not in body and b"hello" not in body
        if method == "GET":
            assert body.decode() == '{"error":"Cannot %s %s"}' % (method, path)
        assert "access-control-allow-origin: *" in headers  # it went on down the chain


@pytest.mark.parametrize("name,content_type", [("2024-05-01-10-00-00_abcdefghij.png", "image/png"),
                                               ("2024-05-01-10-00-00_KLMNOPQRST.JPG", "image/jpeg")])
def test_photographs_are_served_sandboxed_and_never_sniffed(photographs, name, content_type):
    with open(os.path.join(photographs.public, "files", name), "rb") as f:
        content = f.read()
    for attempt in range(2):  # the second comes from the cache
        r = requests.get(photographs.url("/files/" + name), timeout=30)
        assert (r.status_code, r.content) == (200, content), attempt
        assert r.headers["Content-Type"] == content_type
        assert r.headers["Content-Security-Policy"] == PICTURE_POLICY
        assert r.headers["X-Content-Type-Options"] == "nosniff"
        assert "Referrer-Policy" not in r.headers
    r = requests.get(photographs.url("/files/" + name), headers={"If-None-Match": r.headers["ETag"]}, timeout=30)
    assert r.status_code == 304 and r.headers["Content-Security-Policy"] == PICTURE_POLICY


# inotify(7), through libc: the order of what happens to the files of the upload directory.
IN_MODIFY, IN_ATTRIB, IN_CREATE, IN_MOVED_FROM = 0x2, 0x4, 0x100, 0x40


def watch(directory):
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    assert fd >= 0, os.strerror(ctypes.get_errno())
    wd = libc.inotify_add_watch(fd, directory.encode(), IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_MOVED_FROM)
    assert wd >= 0, os.strerror(ctypes.get_errno())
    return fd


def events(fd):
    out = []
    while True:
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            return out
        i = 0
        while i < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, i)
            name = data[i + 16:i + 16 + length].rstrip(b"\0").decode()
            out.append((name, mask))
            i += 16 + length


def test_an_upload_is_written_private_and_opened_up_only_when_complete(site):
    place = site.post("/api/v1/places", json={"title": "Shelf"}).json()["id"]
    files = os.path.join(site.public, "files")
    buf = io.BytesIO()
    Image.new("RGB", (1200, 900), (10, 120, 200)).save(buf, "PNG")
    fd = watch(files)
    try:
        r = site.post("/api/v1/images", files=[("place_id", (None, str(place))),
                                               ("files", ("shelf.png", buf.getvalue(), "image/png"))])
        assert r.status_code == 200, r.text
        seen = events(fd)
    finally:
        os.close(fd)
    temp = [name for name, mask in seen if mask & IN_CREATE and name.startswith(".")]
    assert len(temp) == 1, seen
    steps = [mask for name, mask in seen if name == temp[0]]
    assert steps[0] & IN_CREATE
    writes = [i for i, m in enumerate(steps) if m & IN_MODIFY]
    opened = [i for i, m in enumerate(steps) if m & IN_ATTRIB]
    # mkostemp creates it 0600; the mode changes once, after the last write.
    assert writes and opened == [max(writes) + 1], steps
    assert steps[-1] & IN_MOVED_FROM
    stored = site.db.scalar("SELECT image FROM place_image WHERE place_id = %s", (place,))
    assert stat.S_IMODE(os.stat(site.public + stored).st_mode) == 0o644
    assert requests.get(site.url(stored), timeout=30).status_code == 200


def lasting_cache(headers):
    """Whether the answer may be reused without asking the service again."""
    cc = headers.get("Cache-Control", "").lower()
    if "no-cache" in cc or "no-store" in cc:
        return False
    m = re.search(r"max-age=(\d+)", cc)
    return "immutable" in cc or (m is not None and int(m.group(1)) > 0) or "Expires" in headers


def test_the_installable_client_serves_its_manifest_icons_and_worker(site):
    """The built client's manifest (its addresses relative, for a proxy's path prefix), its icons,
    and a service worker that is never reused from an HTTP cache without asking."""
    r = requests.get(site.url("/manifest.webmanifest"), timeout=30)
    assert r.status_code == 200 and r.headers["Content-Type"] == "application/manifest+json"
    manifest = r.json()
    assert manifest["start_url"] == "./" and manifest["scope"] == "./" and manifest["display"] == "standalone"
    sizes = set()
    for icon in manifest["icons"]:
        assert not icon["src"].startswith(("/", "http")), icon
        png = requests.get(site.url("/" + icon["src"]), timeout=30)
        assert png.status_code == 200 and png.headers["Content-Type"] == "image/png"
        w, h = struct.unpack(">II", png.content[16:24])
        assert png.content[:8] == b"\x89PNG\r\n\x1a\n" and icon["sizes"] == f"{w}x{h}"
        sizes.add((w, icon["purpose"]))
    assert {(192, "any"), (512, "any"), (512, "maskable")} <= sizes
    for attempt in range(2):  # the second could come from the service's own cache
        w = requests.get(site.url("/sw.js"), timeout=30)
        assert w.status_code == 200 and w.headers["Content-Type"] == "text/javascript; charset=utf-8", attempt
        assert not lasting_cache(w.headers), w.headers
        assert "Content-Security-Policy" not in w.headers
