"""Thing endpoints over HTTP against the real database."""
import http.client
import json

import pytest

from conftest import place


def thing(srv, place_id, title, description=None):
    body = {"place_id": place_id, "title": title}
    if description is not None:
        body["description"] = description
    r = srv.post("/api/v1/things", json=body)
    assert r.status_code == 200, r.text
    return r.json()


def tag(srv, title, style="red"):
    r = srv.post("/api/v1/tags", json={"title": title, "style": style})
    assert r.status_code == 200, r.text
    return r.json()


def attach(srv, tag_id, thing_id):
    r = srv.post(f"/api/v1/tags/{tag_id}/thing/{thing_id}")
    assert r.status_code == 200, r.text


def set_times(srv, table, key, key_value, created=None, updated=None):
    if created:
        srv.db.execute(f"UPDATE {table} SET created_at = %s WHERE {key} = %s", (created, key_value))
    if updated:
        srv.db.execute(f"UPDATE {table} SET updated_at = %s WHERE {key} = %s", (updated, key_value))


def raw_get(srv, path):
    """GET with the path sent byte for byte (requests would re-quote escapes)."""
    conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=30)
    try:
        conn.request("GET", path, headers=srv.auth())
        r = conn.getresponse()
        return r.status, r.read().decode()
    finally:
        conn.close()


def test_read_add_and_the_answer_format(srv):
    room = place(srv, "Room")
    t = thing(srv, room, "Lamp <&>", "a desk lamp")
    assert list(t) == ["id", "place_id", "title", "description", "created_at", "updated_at"]
    assert t["place_id"] == room and t["title"] == "Lamp <&>" and t["description"] == "a desk lamp"
    assert t["created_at"] == t["updated_at"] and len(t["created_at"]) == 19 and t["created_at"][10] == " "
    assert srv.get(f"/api/v1/things/{t['id']}").json() == t
    assert "\\u003c\\u0026\\u003e" in srv.get(f"/api/v1/things/{t['id']}").text
    assert thing(srv, room, "No description")["description"] == ""
    assert srv.db.scalar("SELECT place_id FROM place_thing WHERE thing_id = %s", (t["id"],)) == room


def test_missing_and_unplaced_things_read_as_missing(srv):
    r = srv.get("/api/v1/things/424242")
    assert r.status_code == 404 and r.text == "{}"
    # A thing row without a placement, written outside the service.
    lone = srv.db.scalar("INSERT INTO thing (title, description) VALUES ('lone box', '') RETURNING id")
    r = srv.get(f"/api/v1/things/{lone}")
    assert r.status_code == 404 and r.text == "{}"
    assert srv.get("/api/v1/things/search/lone").json() == {"things": []}


def test_times_follow_the_client_zone(srv):
    t = thing(srv, place(srv, "Room"), "Clock")
    set_times(srv, "thing", "id", t["id"], "2024-01-15 10:00:00+00", "2024-07-15 10:00:00+00")
    got = srv.get(f"/api/v1/things/{t['id']}", headers={"Timezone": "Europe/Berlin"}).json()
    assert (got["created_at"], got["updated_at"]) == ("2024-01-15 11:00:00", "2024-07-15 12:00:00")
    assert srv.get(f"/api/v1/things/{t['id']}").json()["created_at"] == "2024-01-15 10:00:00"


@pytest.fixture(scope="module")
def searchable(server):
    srv = server
    room = place(srv, "Room")
    ids = {}
    for title, desc in [("Red box 1", ""), ("box12", ""), ("BOXES", "empty ones"), ("Boots", "old Shoebox inside"),
                        ("КОРОБКА с нитками", ""), ("Ёлка", ""), ("Игрушки", "на ёлку"),
                        ("Зеленая ель", ""), ("Отвёртка", "")]:
        ids[title] = thing(srv, room, title, desc)["id"]
    # Distinct update times, so the newest-first order is fixed.
    for n, title in enumerate(ids):
        set_times(srv, "thing", "id", ids[title], updated=f"2024-01-{n + 1:02d} 10:00:00+00")
    return ids


SEARCH_CASES = [
    # (path segment as sent, status, titles found newest first; None: the body is {})
    ("ab", 400, None),                                   # two characters
    ("%20ab%20%20", 400, None),                          # matches, but two after trimming
    ("+ab+", 400, None),                                 # '+' is a space: two after trimming
    ("%D0%BA%D0%BE", 400, None),                         # two Cyrillic letters, four bytes
    ("box+1", 200, ["Red box 1"]),                       # '+' is a space: "box 1"
    ("box%201", 200, ["Red box 1"]),
    ("+box+1+", 200, ["Red box 1"]),                     # trimmed before the search
    ("box", 200, ["Boots", "BOXES", "box12", "Red box 1"]),  # title or description, any case
    ("%42%4F%58%45", 200, ["BOXES"]),                    # escaped Latin letters
    ("%D0%BA%D0%BE%D1%80%D0%BE%D0%B1", 200, ["КОРОБКА с нитками"]),  # "короб": Cyrillic, any case
    ("%D0%9A%D0%9E%D0%A0", 200, ["КОРОБКА с нитками"]),  # "КОР"
    # е and ё are one letter, either way round, in titles and descriptions, in any case.
    ("%D0%81%D0%BB%D0%BA", 200, ["Игрушки", "Ёлка"]),   # "Ёлк"
    ("%D1%91%D0%BB%D0%BA", 200, ["Игрушки", "Ёлка"]),   # "ёлк"
    ("%D0%B5%D0%BB%D0%BA", 200, ["Игрушки", "Ёлка"]),   # "елк"
    ("%D0%95%D0%9B%D0%9A%D0%A3", 200, ["Игрушки"]),      # "ЕЛКУ": the description "на ёлку"
    ("%D0%B7%D0%B5%D0%BB%D1%91%D0%BD", 200, ["Зеленая ель"]),  # "зелён" finds "Зеленая"
    ("%D0%81%D0%9B%D0%AC", 200, ["Зеленая ель"]),        # "ЁЛЬ" finds "ель"
    ("%D0%BE%D1%82%D0%B2%D0%B5%D1%80%D1%82", 200, ["Отвёртка"]),  # "отверт"
    ("%D0%BE%D1%82%D0%B2%D1%91%D1%80%D1%82", 200, ["Отвёртка"]),  # "отвёрт"
    ("%D1%91%D1%91", 400, None),                         # "ёё": two letters
    ("box-1", 400, None),                                # hyphen
    ("box%2D1", 400, None),                              # escaped hyphen
    ("box%2", 400, None),                                # malformed escapes
    ("box%zz1", 400, None),
    ("%", 400, None),
    ("box%27s", 400, None),                              # quote characters
    ("%22box%22", 400, None),
    ("box%60", 400, None),
    ("%25%25%25", 400, None),                            # LIKE wildcards are refused,
    ("___", 400, None),                                  # never matching everything
    ("box%09", 400, None),                               # other white space
    ("box%0A1", 400, None),
    ("%C3%A9t%C3%A9", 400, None),                        # letters outside the two alphabets
    ("%FF%FEabc", 400, None),                            # not UTF-8
    ("nothing here", 200, []),
]


@pytest.mark.parametrize("segment,status,titles", SEARCH_CASES, ids=[c[0] for c in SEARCH_CASES])
def test_search_rules(server, searchable, segment, status, titles):
    srv = server
    path = "/api/v1/things/search/" + segment.replace(" ", "%20")
    code, body = raw_get(srv, path)
    assert code == status, body
    if titles is None:
        assert body == "{}"
        return
    things = json.loads(body)["things"]
    assert [t["title"] for t in things] == titles
    for t in things:
        assert t["id"] == searchable[t["title"]]


def test_search_answer_is_an_array_of_things(server, searchable):
    r = server.get("/api/v1/things/search/BOXES", headers={"Timezone": "Asia/Tokyo"})
    [found] = r.json()["things"]
    assert list(found) == ["id", "place_id", "title", "description", "created_at", "updated_at"]
    assert found["description"] == "empty ones" and found["updated_at"] == "2024-01-03 19:00:00"


def test_place_listing_covers_the_subtree_with_sorted_tags(srv):
    room = place(srv, "Room")
    shelf = place(srv, "Shelf", room)
    box = place(srv, "Box", shelf)
    other = place(srv, "Garage")
    lamp = thing(srv, room, "Lamp")
    book = thing(srv, shelf, "Book")
    pen = thing(srv, box, "Pen")
    hammer = thing(srv, other, "Hammer")
    for n, t in enumerate([lamp, book, pen, hammer]):
        set_times(srv, "thing", "id", t["id"], "2024-01-15 10:00:00+00", f"2024-01-{n + 10:02d} 10:00:00+00")
    tb, tA, ta, tz = tag(srv, "b"), tag(srv, "A"), tag(srv, "a"), tag(srv, "Z garage")
    for t in (tb, tA, ta):
        attach(srv, t["id"], pen["id"])
        set_times(srv, "tag", "id", t["id"], "2024-01-15 10:00:00+00", "2024-07-15 10:00:00+00")
    attach(srv, ta["id"], lamp["id"])  # one tag on two things of the subtree
    attach(srv, tz["id"], hammer["id"])

    def listing(place_id, zone=None):
        headers = {"Timezone": zone} if zone else {}
        r = srv.get(f"/api/v1/things/place/{place_id}", headers=headers)
        assert r.status_code == 200, r.text
        return r.json()["things"]

    things = listing(room)
    assert [(t["title"], t["place_id"]) for t in things] == [("Pen", box), ("Book", shelf), ("Lamp", room)]
    assert list(things[0]) == ["id", "place_id", "title", "description", "created_at", "updated_at", "tags"]
    assert [x["title"] for x in things[0]["tags"]] == ["A", "a", "b"]
    assert things[1]["tags"] is None
    assert [x["id"] for x in things[2]["tags"]] == [ta["id"]]
    assert list(things[0]["tags"][0]) == ["id", "title", "style", "created_at", "updated_at"]
    assert (things[0]["updated_at"], things[0]["tags"][0]["updated_at"]) == ("2024-01-12 10:00:00", "2024-07-15 10:00:00")

    # Thing times and tag times both move into the client's zone.
    berlin = listing(room, "Europe/Berlin")
    assert (berlin[0]["created_at"], berlin[0]["updated_at"]) == ("2024-01-15 11:00:00", "2024-01-12 11:00:00")
    assert {(x["created_at"], x["updated_at"]) for x in berlin[0]["tags"]} == \
        {("2024-01-15 11:00:00", "2024-07-15 12:00:00")}

    assert [t["title"] for t in listing(shelf)] == ["Pen", "Book"]
    leaf = listing(box)
    assert [t["title"] for t in leaf] == ["Pen"] and len(leaf[0]["tags"]) == 3
    assert [t["title"] for t in listing(other)] == ["Hammer"]
    assert srv.get("/api/v1/things/place/987654").json() == {"things": []}


def test_place_listing_ends_on_a_cycle_written_into_the_table(srv):
    x = srv.db.scalar("INSERT INTO place (title) VALUES ('x') RETURNING id")
    y = srv.db.scalar("INSERT INTO place (title, parent_id) VALUES ('y', %s) RETURNING id", (x,))
    srv.db.execute("UPDATE place SET parent_id = %s WHERE id = %s", (y, x))
    in_x = thing(srv, x, "in x")
    in_y = thing(srv, y, "in y")
    t = tag(srv, "looped")
    attach(srv, t["id"], in_y["id"])
    r = srv.get(f"/api/v1/things/place/{x}", timeout=30)
    assert r.status_code == 200
    things = r.json()["things"]
    assert sorted(t["id"] for t in things) == sorted([in_x["id"], in_y["id"]])
    assert [len(t["tags"] or []) for t in things if t["id"] == in_y["id"]] == [1]


def test_validation_report_order_and_nothing_stored(srv):
    for body in ({"place_id": 0, "title": ""}, {}, {"description": "only this"}):
        r = srv.post("/api/v1/things", json=body)
        assert r.status_code == 400
        assert r.json() == [{"field": "AddThingRequest.PlaceID", "tag": "required", "value": ""},
                            {"field": "AddThingRequest.Title", "tag": "required", "value": ""}]
    r = srv.put("/api/v1/things/1", json={"title": "x"})
    assert r.json() == [{"field": "UpdateThingRequest.PlaceID", "tag": "required", "value": ""}]
    r = srv.post("/api/v1/things", json={"place_id": "1", "title": "x"})
    assert r.status_code == 400 and "place_id" in r.json()["error"]
    assert srv.db.scalar("SELECT count(*) FROM thing") == 0


def test_failed_placement_stores_no_thing_and_releases_its_transaction(srv):
    # A negative place id passes validation; the database refuses it inside the transaction.
    for place_id in (-5, 987654):
        r = srv.post("/api/v1/things", json={"place_id": place_id, "title": "ghost"})
        assert r.status_code == 500 and "SQLSTATE 23503" in r.json()["error"]
    assert srv.db.scalar("SELECT count(*) FROM thing") == 0
    assert srv.db.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                         "AND state LIKE 'idle in transaction%%'") == 0
    assert thing(srv, place(srv, "Room"), "real")["title"] == "real"


def test_update_writes_only_what_changed(srv):
    room, attic = place(srv, "Room"), place(srv, "Attic")
    t = thing(srv, room, "Lamp", "desk")
    old = "2020-01-01 00:00:00+00"
    set_times(srv, "thing", "id", t["id"], old, old)
    set_times(srv, "place_thing", "thing_id", t["id"], updated=old)
    before = srv.get(f"/api/v1/things/{t['id']}").json()
    assert before["updated_at"] == "2020-01-01 00:00:00"

    def placement_updated():
        return srv.db.scalar("SELECT updated_at = %s::timestamptz FROM place_thing WHERE thing_id = %s", (old, t["id"]))

    # Nothing changed: the same answer, no row written.
    r = srv.put(f"/api/v1/things/{t['id']}", json={"place_id": room, "title": "Lamp", "description": "desk"})
    assert r.status_code == 200 and r.json() == before and placement_updated()

    # A move alone: the placement changes, the thing's updated_at stays.
    r = srv.put(f"/api/v1/things/{t['id']}", json={"place_id": attic, "title": "Lamp", "description": "desk"})
    moved = r.json()
    assert moved == {**before, "place_id": attic}
    assert not placement_updated()
    assert [x["id"] for x in srv.get(f"/api/v1/things/place/{attic}").json()["things"]] == [t["id"]]

    # A new title (or description) writes the thing row.
    r = srv.put(f"/api/v1/things/{t['id']}", json={"place_id": attic, "title": "Big lamp", "description": "desk"})
    retitled = r.json()
    assert retitled["title"] == "Big lamp" and retitled["created_at"] == "2020-01-01 00:00:00"
    assert retitled["updated_at"] > "2024"
    set_times(srv, "thing", "id", t["id"], updated=old)
    r = srv.put(f"/api/v1/things/{t['id']}", json={"place_id": attic, "title": "Big lamp"})  # description now empty
    assert r.json()["description"] == "" and r.json()["updated_at"] > "2024"


def test_update_failures(srv):
    room = place(srv, "Room")
    r = srv.put("/api/v1/things/987654", json={"place_id": room, "title": "x"})
    assert r.status_code == 400 and r.json() == {"error": "sql: no rows in result set"}
    lone = srv.db.scalar("INSERT INTO thing (title) VALUES ('lone') RETURNING id")
    r = srv.put(f"/api/v1/things/{lone}", json={"place_id": room, "title": "x"})
    assert r.status_code == 400 and r.json() == {"error": "sql: no rows in result set"}

    # Retitle and move to a missing place in one request: neither persists.
    t = thing(srv, room, "Lamp")
    r = srv.put(f"/api/v1/things/{t['id']}", json={"place_id": 987654, "title": "Renamed"})
    assert r.status_code == 500 and "SQLSTATE 23503" in r.json()["error"]
    assert srv.get(f"/api/v1/things/{t['id']}").json() == t
    assert srv.db.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                         "AND state LIKE 'idle in transaction%%'") == 0


# A listing reads its tag rows on a second connection while it reads the things; with the pool
# at its open limit that read waits its turn instead of holding one connection while it waits for
# another, so many listings at once neither stall nor come back without their tags.
@pytest.mark.parametrize("limit", ["1", "2", "3"])
def test_many_listings_at_once_at_a_small_open_limit(make_server, limit):
    import concurrent.futures

    srv = make_server(env={"DB_MAX_OPEN_CONNS": limit, "DB_MAX_IDLE_CONNS": limit})
    room = place(srv, "Room")
    box = place(srv, "Box", room)
    red, blue = tag(srv, "red"), tag(srv, "blue")
    for n in range(6):
        t = thing(srv, box if n % 2 else room, f"Thing {n}")
        attach(srv, red["id"], t["id"])
        if n % 3 == 0:
            attach(srv, blue["id"], t["id"])
    want = srv.get(f"/api/v1/things/place/{room}").json()
    assert sorted(len(t["tags"]) for t in want["things"]) == [1, 1, 1, 1, 2, 2]

    def listing(_):
        r = srv.get(f"/api/v1/things/place/{room}", timeout=20)
        return r.status_code, r.json()

    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        got = list(pool.map(listing, range(160)))
    assert [s for s, _ in got] == [200] * 160
    assert all(body == want for _, body in got)
