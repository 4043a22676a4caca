"""The photograph directory on a full file system (a small tmpfs mounted over it): uploads answer
500, write no rows and leave no partial files; once there is room again they work, unrestarted."""
import io
import os
import subprocess

import pytest
from PIL import Image

from faultlib import check, figure, files


def flat(w, h):
    """One colour: a few kilobytes stored."""
    return Image.new("RGB", (w, h), (200, 120, 40))


def noise(w, h):
    """Noise does not compress: stored at 1000 x 750 it takes more than 2 MB."""
    return Image.frombytes("RGB", (w, h), os.urandom(w * h * 3))


def encode(img, fmt):
    buf = io.BytesIO()
    img.save(buf, fmt)
    return buf.getvalue()


pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="mounting a tmpfs needs root")


@pytest.fixture
def srv(make_server):
    s = make_server()
    yield s
    subprocess.run(["umount", os.path.join(s.public, "files")], stderr=subprocess.DEVNULL)


def mount(srv, options):
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "nookery-full", os.path.join(srv.public, "files")],
                   check=True)


def fill(srv):
    """Takes every free block of the file system."""
    path = os.path.join(srv.public, "files", "filler")
    with open(path, "wb") as f:
        try:
            while True:
                f.write(b"\0" * 65536)
                f.flush()
        except OSError:
            pass
    return path


def upload(srv, place_id, *pictures):
    return srv.post("/api/v1/images", data={"place_id": str(place_id)},
                    files=[("files", (f"p{i}.png", content, "image/png")) for i, content in enumerate(pictures)])


def rows(srv):
    return srv.db.scalar("SELECT count(*) FROM place_image") + srv.db.scalar("SELECT count(*) FROM thing_image")


def test_uploads_to_a_full_file_system_fail_whole_and_leave_nothing(srv):
    mount(srv, "size=2m")
    pid = srv.post("/api/v1/places", json={"title": "Room"}).json()["id"]
    small = encode(flat(64, 48), "PNG")
    big = encode(noise(1000, 750), "PNG")

    # The first picture fits, the second does not: the whole upload fails and takes the first back.
    r = upload(srv, pid, small, big)
    assert r.status_code == 500
    assert "No space left on device" in r.json()["error"]
    assert rows(srv) == 0 and files(srv) == []

    filler = fill(srv)
    r = upload(srv, pid, small)
    assert r.status_code == 500 and "No space left on device" in r.json()["error"]
    assert rows(srv) == 0 and files(srv) == ["filler"]
    figure("full file system: upload answer", r.json()["error"])

    os.remove(filler)
    r = upload(srv, pid, small)
    assert r.status_code == 200, r.text
    assert rows(srv) == 1 and len(files(srv)) == 1
    assert check(srv) == (0, [])


def test_no_inodes_left(srv):
    mount(srv, "size=8m,nr_inodes=4")  # the mount point takes one
    pid = srv.post("/api/v1/places", json={"title": "Room"}).json()["id"]
    small = encode(flat(64, 48), "PNG")
    for _ in range(3):
        assert upload(srv, pid, small).status_code == 200
    r = upload(srv, pid, small)
    assert r.status_code == 500 and "No space left on device" in r.json()["error"]
    assert rows(srv) == 3 and len(files(srv)) == 3
    assert check(srv) == (0, [])
