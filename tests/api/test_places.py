"""Place endpoints over HTTP against the real database."""
import threading
import time

import requests


def add(srv, title, parent=None):
    r = srv.post("/api/v1/places", json={"title": title, "parent_id": parent})
    assert r.status_code == 200, r.text
    return r.json()


def test_empty_database(srv):
    assert srv.get("/api/v1/places").json() == {"places": []}
    assert srv.get("/api/v1/places/tree").json() == {"places": None}
    assert srv.get("/api/v1/places/1/nested").json() == {"places": []}
    r = srv.get("/api/v1/places/1")
    assert r.status_code == 404 and r.text == "{}"


def test_add_read_and_the_answer_format(srv):
    p = add(srv, "Kitchen <&>")
    assert list(p) == ["id", "parent_id", "title", "created_at", "updated_at"]
    assert p["parent_id"] is None and p["title"] == "Kitchen <&>"
    assert p["created_at"] == p["updated_at"]
    assert len(p["created_at"]) == 19 and p["created_at"][10] == " "
    raw = srv.get(f"/api/v1/places/{p['id']}").text
    assert "\\u003c\\u0026\\u003e" in raw
    c = add(srv, "Cupboard", p["id"])
    assert c["parent_id"] == p["id"]
    # absent parent_id is a top-level place too
    r = srv.post("/api/v1/places", json={"title": "Attic"})
    assert r.json()["parent_id"] is None
    for path in (f"/api/v1/places/{c['id']}", f"/api/v1/places/+{c['id']}", f"/api/v1/places/00{c['id']}/"):
        assert srv.get(path).json() == c


def test_sorting_tree_and_nested(srv):
    b = add(srv, "b")
    B = add(srv, "B")
    a = add(srv, "a")
    shelf2 = add(srv, "shelf 2", a["id"])
    shelf1 = add(srv, "Shelf 1", a["id"])
    box = add(srv, "Box", shelf1["id"])
    assert [p["title"] for p in srv.get("/api/v1/places").json()["places"]] == \
        ["B", "Box", "Shelf 1", "a", "b", "shelf 2"]
    tree = srv.get("/api/v1/places/tree").json()["places"]
    assert [t["place"]["title"] for t in tree] == ["B", "a", "b"]
    assert tree[0]["nested"] is None
    a_node = tree[1]
    assert [t["place"]["title"] for t in a_node["nested"]] == ["Shelf 1", "shelf 2"]
    assert a_node["nested"][0]["nested"][0] == {"place": box, "nested": None}
    assert a_node["nested"][1]["nested"] is None
    nested = srv.get(f"/api/v1/places/{a['id']}/nested").json()["places"]
    assert [p["id"] for p in nested] == [shelf1["id"], shelf2["id"]]  # children only, sorted
    assert [t["place"]["id"] for t in tree] == [B["id"], a["id"], b["id"]]


def test_orphans_and_cycles_written_outside_are_left_out_of_the_tree(srv):
    top = add(srv, "Top")
    db = srv.db
    db.execute("ALTER TABLE place DROP CONSTRAINT IF EXISTS place_parent_id_fkey")
    db.execute("INSERT INTO place (title, parent_id) VALUES ('orphan', 999999)")
    selfp = db.scalar("INSERT INTO place (title) VALUES ('self') RETURNING id")
    db.execute("UPDATE place SET parent_id = %s WHERE id = %s", (selfp, selfp))
    x = db.scalar("INSERT INTO place (title) VALUES ('x') RETURNING id")
    y = db.scalar("INSERT INTO place (title, parent_id) VALUES ('y', %s) RETURNING id", (x,))
    db.execute("UPDATE place SET parent_id = %s WHERE id = %s", (y, x))
    tree = srv.get("/api/v1/places/tree").json()["places"]
    assert [t["place"] for t in tree] == [top]
    assert len(srv.get("/api/v1/places").json()["places"]) == 5


def test_validation_and_bad_bodies(srv):
    r = srv.post("/api/v1/places", json={"title": ""})
    assert r.status_code == 400
    assert r.json() == [{"field": "AddPlaceRequest.Title", "tag": "required", "value": ""}]
    r = srv.put("/api/v1/places/1", json={"parent_id": 3})
    assert r.json() == [{"field": "UpdatePlaceRequest.Title", "tag": "required", "value": ""}]
    r = srv.post("/api/v1/places", data="title=x")
    assert r.status_code == 400 and r.json() == {"error": "Unprocessable Entity"}
    r = srv.post("/api/v1/places", data="", headers={"Content-Type": "application/json"})
    assert r.status_code == 400 and r.json() == {"error": "unexpected end of JSON input"}
    r = srv.post("/api/v1/places", json={"title": "x", "parent_id": "1"})
    assert r.status_code == 400 and "parent_id" in r.json()["error"]
    r = srv.post("/api/v1/places", data="title=Form+place", headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert r.status_code == 200 and r.json()["title"] == "Form place"
    r = srv.post("/api/v1/places", data="<x><Title>Xml place</Title></x>", headers={"Content-Type": "text/xml"})
    assert r.status_code == 200 and r.json()["title"] == "Xml place"
    assert srv.db.scalar("SELECT count(*) FROM place") == 2


def test_update_moves_retitles_and_refuses_loops(srv):
    room = add(srv, "Room")
    shelf = add(srv, "Shelf", room["id"])
    box = add(srv, "Box", shelf["id"])
    time.sleep(1.1)
    r = srv.put(f"/api/v1/places/{box['id']}", json={"title": "Big box"})
    moved = r.json()
    assert moved["parent_id"] is None and moved["title"] == "Big box"
    assert moved["created_at"] == box["created_at"] and moved["updated_at"] > box["updated_at"]
    for target in (room["id"], shelf["id"]):
        r = srv.put(f"/api/v1/places/{room['id']}", json={"title": "Room", "parent_id": target})
        assert r.status_code == 400
        assert r.json() == {"error": "a place cannot be moved inside itself"}
    assert srv.db.scalar("SELECT parent_id FROM place WHERE id = %s", (room["id"],)) is None
    r = srv.put(f"/api/v1/places/{room['id']}", json={"title": "Room", "parent_id": box["id"]})
    assert r.status_code == 200 and r.json()["parent_id"] == box["id"]
    r = srv.put("/api/v1/places/987654", json={"title": "Nope"})
    assert r.status_code == 500 and r.json() == {"error": "sql: no rows in result set"}
    r = srv.put(f"/api/v1/places/{shelf['id']}", json={"title": "Shelf", "parent_id": 987654})
    assert r.status_code == 500 and "SQLSTATE 23503" in r.json()["error"]


def test_concurrent_opposite_moves_never_close_a_loop(srv):
    for _ in range(5):
        a = add(srv, "A")
        b = add(srv, "B")
        barrier = threading.Barrier(2)
        results = []

        def move(child, parent):
            barrier.wait()
            results.append(srv.put(f"/api/v1/places/{child}", json={"title": "t", "parent_id": parent}).status_code)

        ts = [threading.Thread(target=move, args=(a["id"], b["id"])),
              threading.Thread(target=move, args=(b["id"], a["id"]))]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        assert sorted(results) == [200, 400]


def test_times_follow_the_client_zone(srv):
    p = add(srv, "Zoned")
    srv.db.execute("UPDATE place SET created_at = '2024-01-15 10:00:00+00', updated_at = '2024-07-15 10:00:00+00' "
                   "WHERE id = %s", (p["id"],))
    def get(zone):
        h = {} if zone is None else {"Timezone": zone}
        return srv.get(f"/api/v1/places/{p['id']}", headers=h).json()
    assert get(None)["created_at"] == "2024-01-15 10:00:00"
    berlin = get("Europe/Berlin")
    assert (berlin["created_at"], berlin["updated_at"]) == ("2024-01-15 11:00:00", "2024-07-15 12:00:00")
    assert srv.get(f"/api/v1/places/{p['id']}", headers={"timezone": "Asia/Tokyo"}).json()["created_at"] == \
        "2024-01-15 19:00:00"
    for zone in ("", "UTC", "Local", "Mars/Olympus", "../etc/passwd", "europe/berlin"):
        assert get(zone)["created_at"] == "2024-01-15 10:00:00", zone
    listed = srv.get("/api/v1/places", headers={"Timezone": "Europe/Berlin"}).json()["places"]
    assert listed[0]["created_at"] == "2024-01-15 11:00:00"


def test_subtree_walk_on_a_cycle_ends(srv):
    # A cycle written straight into the table: the statement must still return.
    x = srv.db.scalar("INSERT INTO place (title) VALUES ('x') RETURNING id")
    y = srv.db.scalar("INSERT INTO place (title, parent_id) VALUES ('y', %s) RETURNING id", (x,))
    srv.db.execute("UPDATE place SET parent_id = %s WHERE id = %s", (y, x))
    r = srv.put(f"/api/v1/places/{x}", json={"title": "x", "parent_id": y}, timeout=30)
    assert r.status_code == 400


def test_method_not_allowed_on_places(srv):
    r = requests.request("PATCH", srv.url("/api/v1/places"))
    assert r.status_code == 405 and r.headers["Allow"] == "GET, HEAD, POST"
    r = srv.get("/api/v1/places/abc")
    assert r.status_code == 404 and r.json() == {"error": "Cannot GET /api/v1/places/abc"}
    h = srv.request("HEAD", "/api/v1/places")
    assert h.status_code == 200 and h.content == b"" and int(h.headers["Content-Length"]) > 0
