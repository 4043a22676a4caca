"""Tag endpoints and the attachment of tags to things, over HTTP against the real database."""
import pytest


def tag(srv, title, style="red"):
    r = srv.post("/api/v1/tags", json={"title": title, "style": style})
    assert r.status_code == 200, r.text
    return r.json()


def thing(srv, title="Lamp"):
    if not srv.db.scalar("SELECT count(*) FROM place"):
        srv.post("/api/v1/places", json={"title": "Room"})
    room = srv.db.scalar("SELECT min(id) FROM place")
    r = srv.post("/api/v1/things", json={"place_id": room, "title": title})
    assert r.status_code == 200, r.text
    return r.json()["id"]


def attachments(srv, tag_id=None):
    if tag_id is None:
        return srv.db.scalar("SELECT count(*) FROM thing_tag")
    return srv.db.scalar("SELECT count(*) FROM thing_tag WHERE tag_id = %s", (tag_id,))


def thing_tag_titles(srv, thing_id):
    r = srv.get(f"/api/v1/tags/thing/{thing_id}")
    assert r.status_code == 200, r.text
    return [t["title"] for t in r.json()["tags"]]


def test_catalogue_read_add_and_sorting(srv):
    assert srv.get("/api/v1/tags").json() == {"tags": []}
    b = tag(srv, "b", "color: #fff; <b>")
    assert list(b) == ["id", "title", "style", "created_at", "updated_at"]
    assert b["style"] == "color: #fff; <b>" and b["created_at"] == b["updated_at"]
    tag(srv, "A")
    tag(srv, "a")
    tag(srv, "ab")
    tag(srv, "Ёж")
    tag(srv, "Ящик")
    # Byte order of UTF-8: upper case first, a prefix before its extensions, Cyrillic after Latin.
    assert [t["title"] for t in srv.get("/api/v1/tags").json()["tags"]] == ["A", "a", "ab", "b", "Ёж", "Ящик"]
    assert srv.get(f"/api/v1/tags/{b['id']}").json() == b
    r = srv.get("/api/v1/tags/987654")
    assert r.status_code == 404 and r.text == "{}"


@pytest.mark.parametrize("method,path,body,report", [
    ("POST", "/api/v1/tags", {"title": "x"}, [("AddTagRequest.Style", "required")]),
    ("POST", "/api/v1/tags", {"style": "", "title": ""},
     [("AddTagRequest.Title", "required"), ("AddTagRequest.Style", "required")]),
    ("PUT", "/api/v1/tags/1", {"style": "s"}, [("UpdateTagRequest.Title", "required")]),
])
def test_validation_reports(srv, method, path, body, report):
    r = srv.request(method, path, json=body)
    assert r.status_code == 400
    assert r.json() == [{"field": f, "tag": t, "value": ""} for f, t in report]
    assert srv.db.scalar("SELECT count(*) FROM tag") == 0


def test_update(srv):
    t = tag(srv, "old", "s1")
    srv.db.execute("UPDATE tag SET created_at = '2020-01-01 00:00:00+00', updated_at = '2020-01-01 00:00:00+00' "
                   "WHERE id = %s", (t["id"],))
    r = srv.put(f"/api/v1/tags/{t['id']}", json={"title": "new", "style": "s2"})
    got = r.json()
    assert (got["id"], got["title"], got["style"]) == (t["id"], "new", "s2")
    assert got["created_at"] == "2020-01-01 00:00:00" and got["updated_at"] > "2024"
    assert srv.get(f"/api/v1/tags/{t['id']}").json() == got
    r = srv.put("/api/v1/tags/987654", json={"title": "x", "style": "y"})
    assert r.status_code == 500 and r.json() == {"error": "sql: no rows in result set"}
    assert srv.db.scalar("SELECT count(*) FROM tag") == 1


def test_times_follow_the_client_zone(srv):
    t = tag(srv, "zoned")
    srv.db.execute("UPDATE tag SET created_at = '2024-01-15 10:00:00+00' WHERE id = %s", (t["id"],))
    th = thing(srv)
    srv.post(f"/api/v1/tags/{t['id']}/thing/{th}")
    berlin = {"Timezone": "Europe/Berlin"}
    assert srv.get(f"/api/v1/tags/{t['id']}", headers=berlin).json()["created_at"] == "2024-01-15 11:00:00"
    assert srv.get("/api/v1/tags", headers=berlin).json()["tags"][0]["created_at"] == "2024-01-15 11:00:00"
    assert srv.get(f"/api/v1/tags/thing/{th}", headers=berlin).json()["tags"][0]["created_at"] == \
        "2024-01-15 11:00:00"
    r = srv.post(f"/api/v1/tags/{t['id']}/thing/{th}", headers=berlin)
    assert r.json()["created_at"] == "2024-01-15 11:00:00"
    assert srv.get(f"/api/v1/tags/{t['id']}").json()["created_at"] == "2024-01-15 10:00:00"


def test_attach_and_detach(srv):
    lamp, book = thing(srv, "Lamp"), thing(srv, "Book")
    red, blue = tag(srv, "red"), tag(srv, "Blue")
    r = srv.post(f"/api/v1/tags/{red['id']}/thing/{lamp}")
    assert r.status_code == 200 and r.json() == red  # the tag, not the thing
    srv.post(f"/api/v1/tags/{blue['id']}/thing/{lamp}")
    assert thing_tag_titles(srv, lamp) == ["Blue", "red"]
    assert thing_tag_titles(srv, book) == []
    assert thing_tag_titles(srv, 987654) == []

    # A second attachment of the same pair changes nothing.
    r = srv.post(f"/api/v1/tags/{red['id']}/thing/{lamp}")
    assert r.status_code == 200 and r.json() == red
    assert attachments(srv) == 2 and thing_tag_titles(srv, lamp) == ["Blue", "red"]

    r = srv.delete(f"/api/v1/tags/{red['id']}/thing/{lamp}")
    assert r.status_code == 200 and r.text == "{}"
    assert thing_tag_titles(srv, lamp) == ["Blue"]
    # Taking off a tag that was never attached succeeds.
    r = srv.delete(f"/api/v1/tags/{red['id']}/thing/{book}")
    assert r.status_code == 200 and r.text == "{}"
    assert attachments(srv) == 1


def test_attach_and_detach_of_missing_tags_and_things(srv):
    lamp = thing(srv)
    red = tag(srv, "red")
    srv.post(f"/api/v1/tags/{red['id']}/thing/{lamp}")
    unplaced = srv.db.scalar("INSERT INTO thing (title) VALUES ('unplaced') RETURNING id")
    for method in ("POST", "DELETE"):
        for tag_id, thing_id in ((red["id"], 987654), (987654, lamp), (987654, 987654), (red["id"], unplaced)):
            r = srv.request(method, f"/api/v1/tags/{tag_id}/thing/{thing_id}")
            assert (r.status_code, r.text) == (400, "{}"), (method, tag_id, thing_id)
    assert srv.db.query("SELECT thing_id, tag_id FROM thing_tag") == [(lamp, red["id"])]


def test_delete_tag_removes_every_attachment(srv):
    things = [thing(srv, f"t{i}") for i in range(3)]
    doomed, kept = tag(srv, "doomed"), tag(srv, "kept")
    for th in things:
        srv.post(f"/api/v1/tags/{doomed['id']}/thing/{th}")
    srv.post(f"/api/v1/tags/{kept['id']}/thing/{things[0]}")
    assert attachments(srv, doomed["id"]) == 3

    r = srv.delete(f"/api/v1/tags/{doomed['id']}")
    assert r.status_code == 200 and r.text == "{}"
    assert srv.get(f"/api/v1/tags/{doomed['id']}").status_code == 404
    assert attachments(srv, doomed["id"]) == 0
    assert [thing_tag_titles(srv, th) for th in things] == [["kept"], [], []]
    room = srv.db.scalar("SELECT min(id) FROM place")
    listed = srv.get(f"/api/v1/things/place/{room}").json()["things"]
    assert sorted([t["tags"] and [x["title"] for x in t["tags"]] for t in listed], key=str) == \
        sorted([["kept"], None, None], key=str)

    r = srv.delete(f"/api/v1/tags/{doomed['id']}")
    assert (r.status_code, r.text) == (400, "{}")


def test_failed_tag_deletion_keeps_its_attachments(srv):
    th = thing(srv)
    t = tag(srv, "stuck")
    srv.post(f"/api/v1/tags/{t['id']}/thing/{th}")
    # Make the second statement of the transaction fail, after the attachments were deleted.
    srv.db.execute("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                   "$$ BEGIN RAISE EXCEPTION 'tag deletion refused'; END $$")
    srv.db.execute("CREATE TRIGGER refuse BEFORE DELETE ON tag FOR EACH ROW EXECUTE FUNCTION refuse()")
    r = srv.delete(f"/api/v1/tags/{t['id']}")
    assert r.status_code == 500 and "tag deletion refused" in r.json()["error"]
    assert attachments(srv, t["id"]) == 1 and thing_tag_titles(srv, th) == ["stuck"]
    assert srv.db.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                         "AND state LIKE 'idle in transaction%%'") == 0
    srv.db.execute("DROP TRIGGER refuse ON tag")
    assert srv.delete(f"/api/v1/tags/{t['id']}").status_code == 200
    assert attachments(srv) == 0


def test_attaching_a_tag_while_it_is_deleted(srv):
    """The deletion is held at one of its attachments while the tag is attached to another thing:
    the attachment waits for the deletion and is then answered as for a missing tag."""
    from locks import HeldLock, in_background, wait_until

    lamp, book = thing(srv, "Lamp"), thing(srv, "Book")
    doomed = tag(srv, "doomed")
    srv.post(f"/api/v1/tags/{doomed['id']}/thing/{lamp}")
    held = HeldLock(srv, "SELECT 1 FROM thing_tag WHERE thing_id = %s FOR UPDATE", (lamp,))
    try:
        deletion = in_background(lambda: srv.delete(f"/api/v1/tags/{doomed['id']}", timeout=30))
        wait_until("the deletion waits for the test's lock", lambda: held.waiting() == 1)
        attach = in_background(lambda: srv.post(f"/api/v1/tags/{doomed['id']}/thing/{book}", timeout=30))
        wait_until("the attachment answers or waits", lambda: attach.done() or held.waiting() == 2)
    finally:
        held.release()
    deleted, attached = deletion.result(), attach.result()
    assert (deleted.status_code, deleted.text) == (200, "{}")
    assert (attached.status_code, attached.text) == (400, "{}")
    assert srv.db.scalar("SELECT count(*) FROM tag") == 0 and attachments(srv) == 0
