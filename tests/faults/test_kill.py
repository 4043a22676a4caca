"""The service killed with SIGKILL in the middle of uploads and deletions: no row is left whose file
is missing. Files without rows may be left (written before their rows, removed after theirs);
check -fix removes them."""
import io
import random
import signal
import threading
import time

import requests
from PIL import Image

from faultlib import check, figure, files

ROUNDS = 6
WORKERS = 12


def jpeg(rnd):
    w, h = rnd.randrange(600, 1600), rnd.randrange(400, 1200)
    img = Image.frombytes("RGB", (w // 8, h // 8), rnd.randbytes((w // 8) * (h // 8) * 3)).resize((w, h))
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=90)
    return buf.getvalue()


def ids(srv, sql):
    return [r[0] for r in srv.db.query(sql)]


def work(srv, n, stop, outcomes, pictures):
    """Uploads and deletions of every kind, until the server is gone."""
    rnd = random.Random(n)
    s = requests.Session()
    s.headers.update(srv.auth())
    while not stop.is_set():
        op = rnd.choice(["upload", "upload", "upload", "picture", "thing", "place", "add"])
        try:
            if op == "upload":
                things = ids(srv, "SELECT id FROM thing")
                places = ids(srv, "SELECT id FROM place")
                field = {"thing_id": rnd.choice(things)} if things and rnd.random() < 0.6 else \
                    {"place_id": rnd.choice(places)} if places else {}
                parts = [("files", (f"p{i}.jpg", rnd.choice(pictures), "image/jpeg"))
                         for i in range(rnd.randrange(1, 4))]
                r = s.post(srv.url("/api/v1/images"), data={k: str(v) for k, v in field.items()}, files=parts)
            elif op == "picture":
                kind = rnd.choice(["place", "thing"])
                pics = ids(srv, f"SELECT id FROM {kind}_image")
                if not pics:
                    continue
                r = s.delete(srv.url(f"/api/v1/images/{kind}/{rnd.choice(pics)}"))
            elif op == "thing":
                things = ids(srv, "SELECT id FROM thing")
                if not things:
                    continue
                r = s.delete(srv.url(f"/api/v1/things/{rnd.choice(things)}"))
            elif op == "place":
                leaves = ids(srv, "SELECT id FROM place p WHERE NOT EXISTS (SELECT 1 FROM place c WHERE c.parent_id = p.id)"
                                  " AND p.parent_id IS NOT NULL")
                if not leaves:
                    continue
                r = s.delete(srv.url(f"/api/v1/places/{rnd.choice(leaves)}"))
            else:
                rooms = ids(srv, "SELECT id FROM place WHERE parent_id IS NULL")
                r = s.post(srv.url("/api/v1/places"), json={"title": "box", "parent_id": rnd.choice(rooms)})
                if r.status_code == 200:
                    s.post(srv.url("/api/v1/things"), json={"title": "thing", "place_id": r.json()["id"]})
            outcomes.append((op, r.status_code))
        except requests.RequestException:
            outcomes.append((op, "cut off"))
            return


def seed(srv):
    s = requests.Session()
    s.headers.update(srv.auth())
    for room in range(3):
        rid = s.post(srv.url("/api/v1/places"), json={"title": f"room {room}"}).json()["id"]
        for box in range(4):
            bid = s.post(srv.url("/api/v1/places"), json={"title": "box", "parent_id": rid}).json()["id"]
            for _ in range(3):
                assert s.post(srv.url("/api/v1/things"), json={"title": "thing", "place_id": bid}).status_code == 200


def test_sigkill_during_uploads_and_deletions_leaves_no_row_without_its_file(make_server):
    srv = make_server()
    seed(srv)
    rnd = random.Random(11)
    pictures = [jpeg(rnd) for _ in range(6)]
    per_round = []
    for round_ in range(ROUNDS):
        stop = threading.Event()
        outcomes = []
        threads = [threading.Thread(target=work, args=(srv, round_ * 100 + i, stop, outcomes, pictures))
                   for i in range(WORKERS)]
        for t in threads:
            t.start()
        time.sleep(rnd.uniform(1.5, 4))
        srv.proc.send_signal(signal.SIGKILL)
        srv.proc.wait()
        stop.set()
        for t in threads:
            t.join()
        srv.stderr.close()

        status, lines = check(srv)
        assert all(line.startswith("orphan file /files/") for line in lines), lines
        answered = sum(1 for _, st in outcomes if st != "cut off")
        per_round.append((answered, sum(1 for _, st in outcomes if st == "cut off"), len(lines),
                          sum(".upload-" in line for line in lines)))
        srv.start()
        if round_ % 2 == 1:  # orphans of several kills pile up in between
            status, lines = check(srv, "-fix", "-min-age", "0")
            assert all(line.endswith("(removed)") for line in lines), lines
            assert check(srv) == (0, [])

    assert srv.db.scalar("SELECT count(*) FROM place_image") + srv.db.scalar("SELECT count(*) FROM thing_image") > 0
    assert sum(r[1] for r in per_round) > 0  # requests were in flight at the kills
    for i, (answered, cut, orphans, temps) in enumerate(per_round):
        figure(f"SIGKILL round {i + 1}",
               f"{answered} answers, {cut} requests cut off, {orphans} orphan files ({temps} half-written)")
    remaining = files(srv)
    figure("SIGKILL: pictures on disk at the end, all with rows", str(len(remaining)))
