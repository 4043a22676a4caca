"""32 clients at once adding, moving, retitling and deleting places and things, attaching tags,
setting reminders and uploading and deleting pictures. Races between them may refuse a request
(a row that another client just deleted), but afterwards nookery-admin check finds nothing: no
row without its file, no dangling reference, no thing without a place, no cycle of places.

NOOKERY_CONCURRENCY_SECONDS sets how long they run (15 s here; make test-soak runs a minute)."""
import collections
import io
import os
import random
import subprocess
import threading
import time

import requests
from PIL import Image

from conftest import BIN

ADMIN = os.environ.get("NOOKERY_ADMIN_BIN", os.path.join(os.path.dirname(BIN), "nookery-admin"))
SECONDS = float(os.environ.get("NOOKERY_CONCURRENCY_SECONDS", "15"))
CLIENTS = 32

# What a request may meet when another client got there first: a row gone between a handler's
# read and its write (foreign key 23503, or the no-row read of an update), the same attachment
# twice (23505), or two deletions waiting on each other (40P01).
RACES = ("SQLSTATE 23503", "SQLSTATE 23505", "SQLSTATE 40P01", "sql: no rows in result set")


def png(rnd):
    img = Image.frombytes("RGB", (24, 18), rnd.randbytes(24 * 18 * 3))
    buf = io.BytesIO()
    img.save(buf, "PNG")
    return buf.getvalue()


class Known:
    """Ids the clients have seen created and not yet seen deleted (a hint: they may be stale)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.ids = collections.defaultdict(set)

    def add(self, kind, i):
        with self.lock:
            self.ids[kind].add(i)

    def drop(self, kind, i):
        with self.lock:
            self.ids[kind].discard(i)

    def pick(self, rnd, kind):
        with self.lock:
            return rnd.choice(sorted(self.ids[kind])) if self.ids[kind] else None


def client(srv, n, deadline, known, outcomes, unexpected):
    rnd = random.Random(n)
    s = requests.Session()
    s.headers.update(srv.auth())
    url = srv.url

    def ops():
        place, thing, tag = known.pick(rnd, "place"), known.pick(rnd, "thing"), known.pick(rnd, "tag")
        parent = known.pick(rnd, "place") if rnd.random() < 0.8 else None
        yield "add place", 6, lambda: s.post(url("/api/v1/places"), json={"title": f"p{n}", "parent_id": parent})
        if place:
            yield "move place", 4, lambda: s.put(url(f"/api/v1/places/{place}"),
                                                 json={"title": f"moved by {n}", "parent_id": parent})
            yield "delete place", 2, lambda: s.delete(url(f"/api/v1/places/{place}"))
            yield "add thing", 6, lambda: s.post(url("/api/v1/things"),
                                                 json={"place_id": place, "title": f"t{n}", "description": "d"})
            yield "upload to place", 1, lambda: s.post(url("/api/v1/images"), data={"place_id": str(place)},
                                                       files=[("files", ("p.png", png(rnd), "image/png"))])
            yield "list things", 2, lambda: s.get(url(f"/api/v1/things/place/{place}"))
            yield "list pictures", 1, lambda: s.get(url(f"/api/v1/images/place/{place}"))
        if thing:
            if place:
                yield "move thing", 4, lambda: s.put(url(f"/api/v1/things/{thing}"),
                                                     json={"place_id": place, "title": f"retitled by {n}"})
            yield "delete thing", 2, lambda: s.delete(url(f"/api/v1/things/{thing}"))
            yield "upload to thing", 1, lambda: s.post(url("/api/v1/images"), data={"thing_id": str(thing)},
                                                       files=[("files", ("t.png", png(rnd), "image/png"))])
            yield "remind", 1, lambda: s.post(url("/api/v1/things/notifications"),
                                              json={"thing_id": thing, "notification_date": "2031-02-03T04:05:06Z"})
            if tag:
                yield "attach tag", 3, lambda: s.post(url(f"/api/v1/tags/{tag}/thing/{thing}"))
                yield "detach tag", 1, lambda: s.delete(url(f"/api/v1/tags/{tag}/thing/{thing}"))
        yield "add tag", 1, lambda: s.post(url("/api/v1/tags"), json={"title": f"tag {n}", "style": "s"})
        if tag:
            yield "delete tag", 1 if rnd.random() < 0.3 else 0, lambda: s.delete(url(f"/api/v1/tags/{tag}"))
        for kind in ("place", "thing"):
            pic = known.pick(rnd, f"{kind}_image")
            if pic:
                yield f"delete {kind} picture", 1, lambda k=kind, p=pic: s.delete(url(f"/api/v1/images/{k}/{p}"))
        yield "tree", 1, lambda: s.get(url("/api/v1/places/tree"))

    while time.monotonic() < deadline:
        choices = [op for op in ops() if op[1] > 0]
        name, _, send = rnd.choices(choices, weights=[w for _, w, _ in choices])[0]
        r = send()
        outcomes[(name, r.status_code)] += 1
        if r.status_code == 500 and not any(x in r.text for x in RACES) or r.status_code not in (200, 400, 404, 500):
            unexpected.append((name, r.status_code, r.text[:300]))
        if r.status_code != 200:
            continue
        body = r.json()
        if name == "add place":
            known.add("place", body["id"])
        elif name == "add thing":
            known.add("thing", body["id"])
        elif name == "add tag":
            known.add("tag", body["id"])
        elif name == "delete place":
            known.drop("place", int(r.url.rsplit("/", 1)[1]))
        elif name == "delete thing":
            known.drop("thing", int(r.url.rsplit("/", 1)[1]))
        elif name == "delete tag":
            known.drop("tag", int(r.url.rsplit("/", 1)[1]))
        elif name == "list pictures":
            for img in body["images"]:
                known.add("place_image" if img["place_id"] else "thing_image", img["id"])
        elif name.startswith("delete") and name.endswith("picture"):
            known.drop(name.split()[1] + "_image", int(r.url.rsplit("/", 1)[1]))


def count_tree(nodes):
    return sum(1 + count_tree(n["nested"] or []) for n in nodes or [])


def test_many_clients_leave_a_consistent_inventory(make_server):
    srv = make_server()
    known = Known()
    for i in range(4):
        room = srv.post("/api/v1/places", json={"title": f"room {i}"}).json()["id"]
        known.add("place", room)
        known.add("thing", srv.post("/api/v1/things", json={"place_id": room, "title": "seed"}).json()["id"])
    known.add("tag", srv.post("/api/v1/tags", json={"title": "seed", "style": "s"}).json()["id"])

    outcomes, unexpected = collections.Counter(), []
    deadline = time.monotonic() + SECONDS
    threads = [threading.Thread(target=client, args=(srv, n, deadline, known, outcomes, unexpected))
               for n in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    assert unexpected == []
    assert srv.proc.poll() is None
    for op in ("add place", "move place", "delete place", "add thing", "move thing", "delete thing",
               "attach tag", "upload to place", "upload to thing"):
        assert outcomes[(op, 200)] > 0, (op, sorted(outcomes.items()))

    check = subprocess.run([ADMIN, "-config", srv.env_path, "-files", os.path.join(srv.public, "files"), "check"],
                           capture_output=True, text=True, timeout=120)
    assert (check.returncode, check.stdout) == (0, ""), check.stdout + check.stderr
    # Every place hangs in the tree: no cycle and no lost parent cut any of them off.
    tree = srv.get("/api/v1/places/tree").json()["places"]
    assert count_tree(tree) == srv.db.scalar("SELECT count(*) FROM place")
    print(sorted(outcomes.items()))
