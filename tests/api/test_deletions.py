"""Deleting a thing, or a place with everything lying in it: all rows in one transaction,
photograph files removed only after the commit."""
import io
import os

import pytest
from PIL import Image

from conftest import place
from locks import HeldLock, in_background, wait_until

TABLES_OF_A_THING = [("thing", "id"), ("place_thing", "thing_id"), ("thing_image", "thing_id"),
                     ("thing_tag", "thing_id"), ("thing_notification", "thing_id")]


def jpeg(color="red", size=(64, 48)):
    buf = io.BytesIO()
    Image.new("RGB", size, color).save(buf, "JPEG")
    return buf.getvalue()


def thing(srv, place_id, title):
    r = srv.post("/api/v1/things", json={"place_id": place_id, "title": title})
    assert r.status_code == 200, r.text
    return r.json()["id"]


def upload(srv, field, target, n=1):
    files = [("files", (f"p{i}.jpg", jpeg(), "image/jpeg")) for i in range(n)]
    r = srv.post("/api/v1/images", data={field: str(target)}, files=files)
    assert r.status_code == 200, r.text


def tag(srv, title):
    r = srv.post("/api/v1/tags", json={"title": title, "style": "#f00"})
    assert r.status_code == 200, r.text
    return r.json()["id"]


def full_thing(srv, place_id, title, tags):
    t = thing(srv, place_id, title)
    upload(srv, "thing_id", t, 2)
    for tg in tags:
        assert srv.post(f"/api/v1/tags/{tg}/thing/{t}").status_code == 200
    r = srv.post("/api/v1/things/notifications", json={"thing_id": t, "notification_date": "2030-01-01T10:00:00Z"})
    assert r.status_code == 200, r.text
    return t


def files_on_disk(srv):
    return sorted(os.listdir(os.path.join(srv.public, "files")))


def rows_of_thing(srv, t):
    return {table: srv.db.scalar(f"SELECT count(*) FROM {table} WHERE {col} = %s", (t,))
            for table, col in TABLES_OF_A_THING}


def test_delete_thing_with_everything_on_it(srv):
    p = place(srv, "Room")
    tags = [tag(srv, "red"), tag(srv, "blue")]
    t = full_thing(srv, p, "Lamp", tags)
    other = full_thing(srv, p, "Chair", tags)
    assert len(files_on_disk(srv)) == 4
    assert all(n > 0 for n in rows_of_thing(srv, t).values())
    r = srv.delete(f"/api/v1/things/{t}")
    assert r.status_code == 200 and r.text == "{}"
    assert set(rows_of_thing(srv, t).values()) == {0}
    assert srv.db.scalar("SELECT count(*) FROM tag") == 2
    assert len(files_on_disk(srv)) == 2
    assert all(n > 0 for n in rows_of_thing(srv, other).values())
    r = srv.delete(f"/api/v1/things/{t}")
    assert r.status_code == 400 and r.text == "{}"


def test_delete_bare_thing(srv):
    t = thing(srv, place(srv, "Room"), "Pebble")
    assert srv.delete(f"/api/v1/things/{t}").status_code == 200
    assert set(rows_of_thing(srv, t).values()) == {0}


def test_delete_place_with_things_photos_tags_and_reminders(srv):
    room = place(srv, "Room")
    box = place(srv, "Box", room)
    upload(srv, "place_id", box, 2)
    tg = tag(srv, "fragile")
    things = [full_thing(srv, box, "Cup", [tg]), full_thing(srv, box, "Plate", [tg])]
    elsewhere = full_thing(srv, room, "Table", [tg])
    assert len(files_on_disk(srv)) == 8

    r = srv.delete(f"/api/v1/places/{room}")
    assert r.status_code == 400 and r.text == "{}"   # it still holds a place
    assert len(files_on_disk(srv)) == 8

    r = srv.delete(f"/api/v1/places/{box}")
    assert r.status_code == 200 and r.text == "{}"
    for t in things:
        assert set(rows_of_thing(srv, t).values()) == {0}
    assert srv.db.scalar("SELECT count(*) FROM place_image") == 0
    assert srv.db.scalar("SELECT count(*) FROM place WHERE id = %s", (box,)) == 0
    assert srv.db.scalar("SELECT count(*) FROM tag") == 1
    assert len(files_on_disk(srv)) == 2  # the table's photos stay
    assert all(n > 0 for n in rows_of_thing(srv, elsewhere).values())

    assert srv.delete(f"/api/v1/places/{box}").status_code == 400
    empty = place(srv, "Empty")
    assert srv.delete(f"/api/v1/places/{empty}").status_code == 200


@pytest.mark.parametrize("table", ["thing", "thing_tag", "place"])
def test_a_failure_inside_the_transaction_leaves_every_row_and_file(srv, table):
    room = place(srv, "Room")
    upload(srv, "place_id", room, 1)
    t = full_thing(srv, room, "Vase", [tag(srv, "glass")])
    before_rows = rows_of_thing(srv, t)
    before_files = files_on_disk(srv)
    srv.db.execute("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                   "$$ BEGIN RAISE EXCEPTION 'refused by test'; END $$")
    srv.db.execute(f"CREATE TRIGGER refuse BEFORE DELETE ON {table} FOR EACH ROW EXECUTE FUNCTION refuse()")
    try:
        r = srv.delete(f"/api/v1/places/{room}")
        assert r.status_code == 500 and "refused by test" in r.json()["error"]
        if table != "place":
            r = srv.delete(f"/api/v1/things/{t}")
            assert r.status_code == 500 and "refused by test" in r.json()["error"]
        assert rows_of_thing(srv, t) == before_rows
        assert srv.db.scalar("SELECT count(*) FROM place_image") == 1
        assert files_on_disk(srv) == before_files
        # nothing is left holding locks: the rows can still be changed
        srv.db.execute("UPDATE thing SET title = 'Vase 2' WHERE id = %s", (t,))
    finally:
        srv.db.execute(f"DROP TRIGGER refuse ON {table}")
    assert srv.delete(f"/api/v1/places/{room}").status_code == 200
    assert files_on_disk(srv) == []


def test_thing_deletion_with_a_pool_of_one_connection(make_server):
    srv = make_server(env={"DB_MAX_OPEN_CONNS": "1"})
    t = thing(srv, place(srv, "Room"), "Lamp")
    upload(srv, "thing_id", t, 1)
    r = srv.delete(f"/api/v1/things/{t}", timeout=20)
    assert r.status_code == 200


# The deletion is held where it deletes the place's photograph rows, before it reaches the
# things, while one thing moves:
# out of the place (it must survive, with its photograph), or into it (the move waits for the
# deletion and then finds the place gone, as a move to a missing place does).
@pytest.mark.parametrize("direction", ["out", "in"])
def test_a_move_while_the_place_is_being_deleted(srv, direction):
    shelf, box = place(srv, "Shelf"), place(srv, "Box")
    upload(srv, "place_id", shelf, 1)
    doomed = [thing(srv, shelf, f"Cup {i}") for i in range(20)]
    for t in doomed[:2]:
        upload(srv, "thing_id", t, 1)
    mover = thing(srv, shelf if direction == "out" else box, "Lamp")
    upload(srv, "thing_id", mover, 1)
    mover_file = srv.db.scalar("SELECT image FROM thing_image WHERE thing_id = %s", (mover,))
    stay = thing(srv, box, "Chair")
    upload(srv, "thing_id", stay, 1)
    kept_files = sorted(srv.db.scalar("SELECT image FROM thing_image WHERE thing_id = %s", (t,))[len("/files/"):]
                        for t in (mover, stay))

    held = HeldLock(srv, "LOCK TABLE place_image IN EXCLUSIVE MODE")
    try:
        deletion = in_background(lambda: srv.delete(f"/api/v1/places/{shelf}", timeout=30))
        wait_until("the deletion waits for the test's lock", lambda: held.waiting() == 1)
        target = box if direction == "out" else shelf
        move = in_background(lambda: srv.put(f"/api/v1/things/{mover}", json={"place_id": target, "title": "Lamp"},
                                             timeout=30))
        # Moving out takes nothing the deletion holds; moving in waits for the place's row.
        wait_until("the move answers or waits", lambda: move.done() or held.waiting() == 2)
    finally:
        held.release()
    deleted, moved = deletion.result(), move.result()

    assert (deleted.status_code, deleted.text) == (200, "{}"), (deleted.text, moved.text)
    if direction == "out":
        assert moved.status_code == 200 and moved.json()["place_id"] == box
    else:
        assert moved.status_code == 500 and "SQLSTATE 23503" in moved.json()["error"]
    assert srv.db.scalar("SELECT count(*) FROM place WHERE id = %s", (shelf,)) == 0
    for t in doomed:
        assert set(rows_of_thing(srv, t).values()) == {0}, t
    # The mover lies in the box with all its rows; exactly the deleted rows' files are gone.
    assert srv.db.query("SELECT place_id FROM place_thing WHERE thing_id = %s", (mover,)) == [(box,)]
    assert srv.db.scalar("SELECT image FROM thing_image WHERE thing_id = %s", (mover,)) == mover_file
    assert srv.db.scalar("SELECT count(*) FROM place_image") == 0
    assert files_on_disk(srv) == kept_files
