"""A place tree as deep as it is long: 100,000 levels, written straight into the table (through the
API it would take minutes). Every place endpoint answers it and the service lives on."""
import json

import pytest

DEPTH = 100_000


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def seed_chain(db, depth, first_id=1):
    """Places first_id .. first_id+depth-1, each inside the one before; returns their ids."""
    db.execute(
        "INSERT INTO place (id, parent_id, title) "
        "SELECT g, CASE WHEN g = %s THEN NULL ELSE g - 1 END, 'level ' || (g - %s + 1) "
        "FROM generate_series(%s, %s) g",
        (first_id, first_id, first_id, first_id + depth - 1))
    db.execute("SELECT setval(pg_get_serial_sequence('place', 'id'), (SELECT max(id) FROM place))")
    # Autovacuum would gather the statistics within a minute of such a load; without them the
    # planner joins each level of a subtree walk against the whole table.
    db.execute("ANALYZE place")
    return list(range(first_id, first_id + depth))


def chain_tree_text(places):
    """The tree answer for a chain, built without recursion: Python's own JSON reader would give up
    after a thousand levels, so the answer is compared as text."""
    head = "".join('{"place":' + compact(p) + ',"nested":[' for p in places[:-1])
    return '{"places":[' + head + '{"place":' + compact(places[-1]) + ',"nested":null}' + "]}" * (
        len(places) - 1) + "]}"


@pytest.fixture(scope="module")
def deep(tmp_path_factory):
    from conftest import ADMIN_PASSWORD, Database, Server
    database = Database()
    database.add_user("admin", ADMIN_PASSWORD)
    ids = seed_chain(database, DEPTH)
    bottom = ids[-1]
    thing = database.scalar("INSERT INTO thing (title) VALUES ('deep lamp') RETURNING id")
    database.execute("INSERT INTO place_thing (place_id, thing_id) VALUES (%s, %s)", (bottom, thing))
    tag = database.scalar("INSERT INTO tag (title, style) VALUES ('deep', 'red') RETURNING id")
    database.execute("INSERT INTO thing_tag (thing_id, tag_id) VALUES (%s, %s)", (thing, tag))
    image = database.scalar(
        "INSERT INTO place_image (place_id, image) VALUES (%s, '/files/deep.jpg') RETURNING id", (ids[-2],))
    srv = Server(str(tmp_path_factory.mktemp("srv")), database)
    srv.start()
    yield srv, ids, thing, image
    srv.stop()
    database.drop()


def test_the_flat_list_and_single_places(deep):
    srv, ids, _, _ = deep
    listed = srv.get("/api/v1/places", timeout=120).json()["places"]
    assert len(listed) == DEPTH
    by_id = {p["id"]: p for p in listed}
    assert by_id[ids[0]]["parent_id"] is None and by_id[ids[-1]]["parent_id"] == ids[-2]
    assert srv.get(f"/api/v1/places/{ids[-1]}").json() == by_id[ids[-1]]
    assert srv.get(f"/api/v1/places/{ids[0]}/nested").json() == {"places": [by_id[ids[1]]]}
    assert srv.get(f"/api/v1/places/{ids[-1]}/nested").json() == {"places": []}


def test_the_tree_is_served_to_full_depth_and_again(deep):
    srv, ids, _, _ = deep
    by_id = {p["id"]: p for p in srv.get("/api/v1/places", timeout=120).json()["places"]}
    want = chain_tree_text([by_id[i] for i in ids])
    for _ in range(2):  # the first answer must not have hurt the process
        r = srv.get("/api/v1/places/tree", timeout=120)
        assert r.status_code == 200
        assert r.text == want
    assert srv.proc.poll() is None


def test_subtree_reads_walk_all_levels(deep):
    srv, ids, thing, image = deep
    things = srv.get(f"/api/v1/things/place/{ids[0]}", timeout=120)
    assert things.status_code == 200, things.text
    assert [t["id"] for t in things.json()["things"]] == [thing]
    assert [t["title"] for t in things.json()["things"][0]["tags"]] == ["deep"]
    images = srv.get(f"/api/v1/images/place/{ids[0]}", timeout=120)
    assert images.status_code == 200, images.text
    assert [i["id"] for i in images.json()["images"]] == [image]


def test_moving_the_top_inside_its_own_bottom_is_refused(deep):
    srv, ids, _, _ = deep
    r = srv.put(f"/api/v1/places/{ids[0]}", json={"title": "level 1", "parent_id": ids[-1]}, timeout=120)
    assert r.status_code == 400 and r.json() == {"error": "a place cannot be moved inside itself"}
    assert srv.db.scalar("SELECT parent_id FROM place WHERE id = %s", (ids[0],)) is None


def test_deleting_the_top_is_refused_and_the_bottom_goes(deep):
    srv, ids, thing, _ = deep
    r = srv.delete(f"/api/v1/places/{ids[0]}", timeout=120)
    assert (r.status_code, r.text) == (400, "{}")
    r = srv.delete(f"/api/v1/places/{ids[-1]}", timeout=120)
    assert (r.status_code, r.text) == (200, "{}")
    assert srv.db.scalar("SELECT count(*) FROM thing WHERE id = %s", (thing,)) == 0
    assert srv.db.scalar("SELECT count(*) FROM place") == DEPTH - 1
    # Put back for whichever test runs next.
    srv.db.execute("INSERT INTO place (id, parent_id, title) VALUES (%s, %s, 'level %s')",
                   (ids[-1], ids[-2], DEPTH))
    assert srv.get("/api/v1/places/tree", timeout=120).status_code == 200
    assert srv.proc.poll() is None
