"""The stock of a thing: a count with up to three decimals, a unit and a threshold, kept beside
the thing record; steps in one statement, the latest changes, the running-low list."""
import concurrent.futures
import json

import pytest

from conftest import place
from locks import HeldLock, wait_until


def thing(srv, place_id, title):
    r = srv.post("/api/v1/things", json={"place_id": place_id, "title": title})
    assert r.status_code == 200, r.text
    return r.json()["id"]


def set_stock(srv, t, count, unit=None, low_at=None, who="admin"):
    return srv.put(f"/api/v1/stock/things/{t}", json={"count": count, "unit": unit, "low_at": low_at},
                   headers=srv.auth(who))


def adjust(srv, t, by, who="admin"):
    return srv.post(f"/api/v1/stock/things/{t}/adjust", json={"by": by}, headers=srv.auth(who))


@pytest.fixture(scope="module")
def room(server):
    return place(server, "Pantry")


@pytest.mark.parametrize("body, status, shown", [
    ('{"count": 0}', 200, '"count":0,'),
    ('{"count": 0.001}', 200, '"count":0.001,'),
    ('{"count": 1.5, "unit": "kg"}', 200, '"count":1.5,"unit":"kg",'),
    ('{"count": 1000000000, "unit": "pcs"}', 200, '"count":1000000000,"unit":"pcs",'),
    ('{"count": 2.50, "low_at": 2.5}', 200, '"count":2.5,"unit":null,"low_at":2.5,"low":true,'),
    ('{"count": 3, "unit": "  упаковка  ", "low_at": 1}', 200, '"count":3,"unit":"упаковка","low_at":1,"low":false,'),
    ('{"count": 1, "unit": "' + "ж" * 20 + '"}', 200, '"unit":"' + "ж" * 20 + '"'),
    ('{"count": -1}', 400, '{"error":"count cannot be below 0"}'),
    ('{"count": 1.2345}', 400, '{"error":"count must have at most 3 decimal places"}'),
    ('{"count": 0.0001}', 400, '{"error":"count must have at most 3 decimal places"}'),
    ('{"count": 1e12}', 400, '{"error":"count must be below 1000000000000"}'),
    ('{"count": "5"}', 400, '{"error":"count must be a number"}'),
    ('{"count": "many"}', 400, '{"error":"count must be a number"}'),
    ('{"unit": "kg"}', 400, '{"error":"count is required"}'),
    ('{"count": 1, "unit": "' + "ж" * 21 + '"}', 400, '{"error":"unit must be at most 20 characters"}'),
    ('{"count": 1, "unit": 5}', 400, '{"error":"unit must be a text"}'),
    ('{"count": 1, "low_at": -0.5}', 400, '{"error":"low_at cannot be below 0"}'),
])
def test_counts_and_units(server, room, body, status, shown):
    t = thing(server, room, "Flour")
    r = server.put(f"/api/v1/stock/things/{t}", data=body.encode(), headers={"Content-Type": "application/json"})
    assert r.status_code == status, r.text
    assert shown in r.text
    stored = server.db.query("SELECT count::text, unit FROM thing_stock WHERE thing_id = %s", (t,))
    if status == 200:
        assert r.text.startswith('{"thing_id":%d,' % t)
        assert server.get(f"/api/v1/stock/things/{t}").text == r.text
        want = json.loads(body)
        assert float(stored[0][0]) == want["count"]
    else:
        assert stored == []
        assert server.get(f"/api/v1/stock/things/{t}").status_code == 404


def test_a_thing_without_stock_has_none(server, room):
    t = thing(server, room, "Nothing counted")
    r = server.get(f"/api/v1/stock/things/{t}")
    assert (r.status_code, r.text) == (404, "{}")
    assert (adjust(server, t, 1).status_code, adjust(server, t, 1).text) == (404, "{}")
    assert set_stock(server, 10**9, 1).status_code == 404
    assert set_stock(server, t, 2).status_code == 200
    r = server.delete(f"/api/v1/stock/things/{t}")
    assert (r.status_code, r.text) == (200, "{}")
    assert server.get(f"/api/v1/stock/things/{t}").status_code == 404


@pytest.mark.parametrize("start, by, status, text, after", [
    ("5", 1, 200, None, "6"),
    ("5", -5, 200, None, "0"),
    ("1.5", -0.25, 200, None, "1.25"),
    ("5", -5.001, 409, '{"error":"the count cannot go below 0"}', "5"),
    ("999999999999", 1, 409, '{"error":"the count must stay below 1000000000000"}', "999999999999"),
    ("5", 0, 400, '{"error":"by must not be 0"}', "5"),
    ("5", "-1", 400, '{"error":"by must be a number"}', "5"),
    ("5", 0.0005, 400, '{"error":"by must have at most 3 decimal places"}', "5"),
])
def test_steps(server, room, start, by, status, text, after):
    t = thing(server, room, "Rice")
    assert set_stock(server, t, json.loads(start), "kg").status_code == 200
    r = adjust(server, t, by)
    assert r.status_code == status, r.text
    if text is not None:
        assert r.text == text
    assert server.get(f"/api/v1/stock/things/{t}").json()["count"] == json.loads(after)
    changes = server.get(f"/api/v1/stock/things/{t}/changes").json()["changes"]
    assert len(changes) == (2 if status == 200 else 1)


def test_concurrent_steps_all_count_and_none_goes_below_zero(srv):
    t = thing(srv, place(srv, "Drawer"), "AA batteries")
    assert set_stock(srv, t, 40, "pcs").status_code == 200
    # The row is held while the fifty steps arrive, so they all meet at it at once.
    held = HeldLock(srv, "SELECT 1 FROM thing_stock WHERE thing_id = %s FOR UPDATE", (t,))
    with concurrent.futures.ThreadPoolExecutor(50) as pool:
        futures = [pool.submit(adjust, srv, t, -1) for _ in range(50)]
        wait_until("steps waiting at the stock row", lambda: held.waiting() >= 10)
        held.release()
        answers = [f.result() for f in futures]
    statuses = sorted(r.status_code for r in answers)
    assert statuses == [200] * 40 + [409] * 10
    assert all(r.text == '{"error":"the count cannot go below 0"}' for r in answers if r.status_code == 409)
    assert sorted(r.json()["count"] for r in answers if r.status_code == 200) == list(range(40))
    assert srv.get(f"/api/v1/stock/things/{t}").json()["count"] == 0
    changes = srv.get(f"/api/v1/stock/things/{t}/changes").json()["changes"]
    assert len(changes) == 41
    assert [c["count"] for c in changes] == list(range(40)) + [40]


def test_changes_are_kept_with_account_and_bounded(srv):
    srv.db.add_user("bob", "bob-password-1")
    t = thing(srv, place(srv, "Shed"), "Screws")
    other = thing(srv, place(srv, "Attic"), "Nails")
    assert set_stock(srv, t, 100, "pcs").status_code == 200
    assert set_stock(srv, other, 7).status_code == 200
    for i in range(60):
        assert adjust(srv, t, -1, who="bob" if i == 59 else "admin").status_code == 200
    changes = srv.get(f"/api/v1/stock/things/{t}/changes").json()["changes"]
    assert len(changes) == 50
    assert srv.db.scalar("SELECT count(*) FROM thing_stock_change WHERE thing_id = %s", (t,)) == 50
    assert changes[0]["account"] == "bob" and changes[0]["step"] == -1 and changes[0]["count"] == 40
    assert all(c["account"] == "admin" for c in changes[1:])
    assert [c["count"] for c in changes] == list(range(40, 90))
    assert set(changes[0]) == {"step", "count", "account", "created_at"}
    # The other thing's changes are its own.
    assert srv.get(f"/api/v1/stock/things/{other}/changes").json()["changes"][0]["step"] is None


def stock_rows(srv, things):
    return (srv.db.scalar("SELECT count(*) FROM thing_stock WHERE thing_id = ANY(%s)", (things,)),
            srv.db.scalar("SELECT count(*) FROM thing_stock_change WHERE thing_id = ANY(%s)", (things,)))


def test_stock_goes_with_the_thing_and_with_its_place(srv):
    kept_place = place(srv, "Kitchen")
    box = place(srv, "Box", kept_place)
    alone, kept = thing(srv, kept_place, "Salt"), thing(srv, kept_place, "Sugar")
    in_box = [thing(srv, box, "Fuse 10A"), thing(srv, box, "Fuse 16A")]
    for t in [alone, kept] + in_box:
        assert set_stock(srv, t, 3, low_at=1).status_code == 200
        assert adjust(srv, t, -1).status_code == 200
    assert srv.delete(f"/api/v1/things/{alone}").status_code == 200
    assert stock_rows(srv, [alone]) == (0, 0)
    assert srv.delete(f"/api/v1/places/{box}").status_code == 200
    assert stock_rows(srv, in_box) == (0, 0)
    assert stock_rows(srv, [kept]) == (1, 2)


def test_running_low_lists_things_with_their_paths_ordered_by_place(srv):
    home = place(srv, "Home")
    kitchen = place(srv, "Kitchen", home)
    shelf = place(srv, "Shelf", kitchen)
    garage = place(srv, "Garage")
    batteries, bulbs = thing(srv, shelf, "Batteries"), thing(srv, kitchen, "Bulbs")
    screws, oil, tea = thing(srv, garage, "Screws"), thing(srv, garage, "Oil"), thing(srv, kitchen, "Tea")
    assert set_stock(srv, batteries, 1, "pcs", 2).status_code == 200
    assert set_stock(srv, screws, 5, None, 5).status_code == 200     # at the threshold: low
    assert set_stock(srv, oil, 0.5, "l", 1).status_code == 200
    assert set_stock(srv, bulbs, 10, "pcs", 2).status_code == 200    # above: not low
    assert set_stock(srv, tea, 0).status_code == 200                  # no threshold: never low
    r = srv.get("/api/v1/stock/low")
    assert r.status_code == 200
    assert r.json() == {"things": [
        {"thing_id": oil, "title": "Oil", "place_id": garage, "count": 0.5, "unit": "l", "low_at": 1,
         "path": [{"id": garage, "title": "Garage"}]},
        {"thing_id": screws, "title": "Screws", "place_id": garage, "count": 5, "unit": None, "low_at": 5,
         "path": [{"id": garage, "title": "Garage"}]},
        {"thing_id": batteries, "title": "Batteries", "place_id": shelf, "count": 1, "unit": "pcs", "low_at": 2,
         "path": [{"id": home, "title": "Home"}, {"id": kitchen, "title": "Kitchen"},
                  {"id": shelf, "title": "Shelf"}]},
    ]}
    # A step over the threshold takes a thing off the list.
    assert adjust(srv, oil, 1).json()["low"] is False
    assert [t["thing_id"] for t in srv.get("/api/v1/stock/low").json()["things"]] == [screws, batteries]
    # The stocks of a subtree, for the listing's marks.
    listed = srv.get(f"/api/v1/stock/place/{home}").json()["stocks"]
    assert sorted((s["thing_id"], s["low"]) for s in listed) == sorted(
        [(batteries, True), (bulbs, False), (tea, False)])


THING_READS = ["/api/v1/things/{t}", "/api/v1/things/place/{p}", "/api/v1/things/search/Cand",
                   "/api/v1/places", "/api/v1/places/tree", "/api/v1/places/{p}", "/api/v1/places/{p}/nested",
                   "/api/v1/tags/thing/{t}", "/api/v1/images/thing/{t}", "/api/v1/find?q=cand"]


def test_the_thing_reads_answer_the_same_with_stock(srv):
    home = place(srv, "Hall")
    p = place(srv, "Cupboard", home)
    t = thing(srv, p, "Candles")
    thing(srv, p, "Candle holder")
    tag = srv.post("/api/v1/tags", json={"title": "wax", "style": "#fa0"}).json()["id"]
    assert srv.post(f"/api/v1/tags/{tag}/thing/{t}").status_code == 200

    def bodies():
        out = {}
        for path in THING_READS:
            r = srv.get(path.format(t=t, p=home), headers={**srv.auth(), "Timezone": "Europe/Moscow"})
            assert r.status_code == 200, (path, r.text)
            out[path] = (r.headers["Content-Type"], r.content)
        return out

    before = bodies()
    assert set_stock(srv, t, 12, "pcs", 4).status_code == 200
    assert adjust(srv, t, -9).status_code == 200
    assert bodies() == before
