"""The picture codec module: libvips and its libraries enter the process only with the first
picture, from the module beside the executable; a missing or broken module fails uploads, never
the start."""
import io
import os
import shutil
import stat

import pytest
from PIL import Image

import conftest
from test_images import place, upload

CODEC = "nookery-pictures.so"


def png(size=(64, 48)):
    buf = io.BytesIO()
    Image.new("RGB", size, (200, 30, 90)).save(buf, "PNG")
    return buf.getvalue()


def mapped(srv):
    """The file names of every shared object mapped into the server."""
    with open(f"/proc/{srv.proc.pid}/maps") as f:
        return {os.path.basename(line.split()[-1]) for line in f if "/" in line}


def vips_mapped(names):
    return sorted(n for n in names if n.startswith("libvips") or n == CODEC)


def test_libvips_is_loaded_at_the_first_picture_not_at_start(make_server):
    srv = make_server()
    assert srv.get("/api/v1/places").status_code == 200
    assert vips_mapped(mapped(srv)) == []
    pid = place(srv, "Attic")
    # What is no picture at all is refused without the codec.
    r = upload(srv, [("notes.png", b"plain text, not a picture")], place_id=pid)
    assert (r.status_code, r.json()) == (500, {"error": "image: unknown format"})
    assert vips_mapped(mapped(srv)) == []
    r = upload(srv, [("red.png", png())], place_id=pid)
    assert r.status_code == 200, r.text
    names = mapped(srv)
    assert CODEC in names and any(n.startswith("libvips.so") for n in names), sorted(names)


def broken_module(path):
    with open(path, "wb") as f:
        f.write(b"\x7fELF, cut short")


def other_library(path):
    # A real shared object, but not the codec: it has no entry point.
    shutil.copy(os.path.realpath("/lib/x86_64-linux-gnu/libz.so.1"), path)


def writable_by_anyone(path):
    shutil.copy(os.path.join(os.path.dirname(conftest.BIN), CODEC), path)
    os.chmod(path, 0o757 | stat.S_IWOTH)


def another_group():
    """A group other than this process's own that it may give a file to (any, as root)."""
    if os.geteuid() == 0:
        return next(g for g in (65534, 1, 2) if g != os.getegid())
    groups = [g for g in os.getgroups() if g != os.getegid()]
    if not groups:
        pytest.skip("this account is in no group but its own")
    return groups[0]


def writable_by_another_group(path):
    shutil.copy(os.path.join(os.path.dirname(conftest.BIN), CODEC), path)
    os.chown(path, -1, another_group())
    os.chmod(path, 0o775)


@pytest.mark.parametrize("make_module,logged", [
    (None, "No such file or directory"),
    (broken_module, "file too short"),
    (other_library, "no nk_codec_entry"),
    (writable_by_anyone, "writable by anyone"),
    (writable_by_another_group, "writable by another group"),
])
def test_a_missing_or_broken_codec_fails_the_upload_not_the_service(make_server, tmp_path, monkeypatch,
                                                                    make_module, logged):
    real_codec = os.path.join(os.path.dirname(conftest.BIN), CODEC)
    bindir = tmp_path / "bin"
    bindir.mkdir()
    binary = bindir / "nookery"
    shutil.copy(conftest.BIN, binary)
    if make_module is not None:
        make_module(str(bindir / CODEC))
    monkeypatch.setattr(conftest, "BIN", str(binary))
    srv = make_server(start=False)
    # A working module in the working directory is never taken instead.
    shutil.copy(real_codec, os.path.join(srv.bindir, CODEC))
    srv.start()
    pid = place(srv, "Cellar")
    for _ in range(2):  # and again: a failed load is tried anew, the process stays up
        r = upload(srv, [("red.png", png())], place_id=pid)
        assert (r.status_code, r.json()) == (500, {"error": "image: the picture codec is not available"})
    assert srv.get("/api/v1/places").status_code == 200
    log = srv.read_stderr()
    lines = [line for line in log.splitlines() if "images: the picture codec did not load: " in line]
    assert len(lines) == 2 and all(logged in line and str(bindir / CODEC) in line for line in lines), log


def test_a_codec_writable_by_the_services_own_group_is_loaded(make_server, tmp_path, monkeypatch):
    bindir = tmp_path / "bin"
    bindir.mkdir()
    binary = bindir / "nookery"
    shutil.copy(conftest.BIN, binary)
    module = bindir / CODEC
    shutil.copy(os.path.join(os.path.dirname(conftest.BIN), CODEC), module)
    os.chown(module, -1, os.getegid())
    os.chmod(module, 0o775)
    monkeypatch.setattr(conftest, "BIN", str(binary))
    srv = make_server()
    r = upload(srv, [("red.png", png())], place_id=place(srv, "Cellar"))
    assert r.status_code == 200, r.text
    assert CODEC in mapped(srv)
