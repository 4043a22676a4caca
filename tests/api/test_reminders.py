"""Repeating reminders, done and snooze, the list of what is coming, and the one-date reminder
answers beside them, against the real server and database."""
import json
from datetime import date, datetime, timedelta, timezone
from zoneinfo import ZoneInfo

import pytest

from conftest import place

NOTIFY = "/api/v1/things/notifications"
BASE = "/api/v1/reminders"


def thing(srv, title, place_id, description=""):
    r = srv.post("/api/v1/things", json={"title": title, "description": description, "place_id": place_id})
    assert r.status_code == 200, r.text
    return r.json()["id"]


def at(local, zone):
    """RFC 3339 of a wall-clock time "YYYY-MM-DDTHH:MM" in a zone."""
    return datetime.fromisoformat(local).replace(tzinfo=ZoneInfo(zone)).isoformat()


def remind(srv, tid, when):
    r = srv.post(NOTIFY, json={"thing_id": tid, "notification_date": when})
    assert r.status_code == 200, r.text


def tz_headers(zone):
    return {"Timezone": zone} if zone else {}


def stored(srv, tid):
    return srv.db.scalar("SELECT notification_date FROM thing_notification WHERE thing_id = %s", (tid,))


# zone, first date (wall clock), every, unit, the dates done moves it to, one after the other.
REPEATS = [
    ("UTC", "2041-01-01T09:00", 3, "day", ["2041-01-04 09:00", "2041-01-07 09:00"]),
    ("UTC", "2041-01-01T09:00", 2, "week", ["2041-01-15 09:00", "2041-01-29 09:00"]),
    # Month ends: the day comes back where the month has it.
    ("UTC", "2041-01-31T09:00", 1, "month", ["2041-02-28 09:00", "2041-03-31 09:00", "2041-04-30 09:00",
                                             "2041-05-31 09:00"]),
    ("UTC", "2040-01-31T09:00", 1, "month", ["2040-02-29 09:00", "2040-03-31 09:00"]),
    ("UTC", "2041-01-30T18:15", 1, "month", ["2041-02-28 18:15", "2041-03-30 18:15"]),
    ("UTC", "2041-01-31T09:00", 13, "month", ["2042-02-28 09:00", "2043-03-31 09:00"]),
    ("UTC", "2041-11-30T09:00", 3, "month", ["2042-02-28 09:00", "2042-05-30 09:00"]),
    # Leap days.
    ("UTC", "2040-02-29T08:00", 1, "year", ["2041-02-28 08:00", "2042-02-28 08:00", "2043-02-28 08:00",
                                            "2044-02-29 08:00"]),
    ("UTC", "2040-02-29T08:00", 4, "year", ["2044-02-29 08:00", "2048-02-29 08:00"]),
    ("UTC", "2096-02-29T08:00", 4, "year", ["2100-02-28 08:00", "2104-02-29 08:00"]),
    # Clocks change on the due day: the time of day stays.
    ("Europe/Berlin", "2041-03-30T09:00", 1, "day", ["2041-03-31 09:00", "2041-04-01 09:00"]),
    ("Europe/Berlin", "2041-10-20T09:00", 1, "week", ["2041-10-27 09:00", "2041-11-03 09:00"]),
    ("America/New_York", "2041-02-10T07:30", 1, "month", ["2041-03-10 07:30", "2041-04-10 07:30"]),
    ("Australia/Sydney", "2041-09-06T09:00", 1, "month", ["2041-10-06 09:00", "2041-11-06 09:00"]),
    # A time the clocks skip that day is read past the gap; one they show twice, its first time.
    ("Europe/Berlin", "2041-03-30T02:30", 1, "day", ["2041-03-31 03:30"]),
    ("Europe/Berlin", "2041-10-26T02:30", 1, "day", ["2041-10-27 02:30"]),
]


@pytest.mark.parametrize("zone,first,every,unit,nexts", REPEATS, ids=[f"{r[0]} {r[1]} {r[2]} {r[3]}" for r in REPEATS])
def test_done_moves_a_repeating_reminder_to_its_next_date(server, zone, first, every, unit, nexts):
    tid = thing(server, f"filter {zone} {first} {every} {unit}", place(server, "Hall"))
    remind(server, tid, at(first, zone))
    r = server.put(f"{BASE}/{tid}/repeat", json={"every": every, "unit": unit}, headers=tz_headers(zone))
    assert r.status_code == 200, r.text
    assert r.json()["repeat"] == {"every": every, "unit": unit, "from": "date"}
    for want in nexts:
        r = server.post(f"{BASE}/{tid}/done", headers=tz_headers(zone))
        assert r.status_code == 200, r.text
        assert r.json()["reminder"]["notification_date"] == want + ":00"
        # The instant as the zone database has it (a DST day shifts it by an hour in UTC).
        local = datetime.fromisoformat(want).replace(tzinfo=ZoneInfo(zone), fold=0)
        if zone == "Europe/Berlin" and want == "2041-03-31 03:30":
            local = datetime(2041, 3, 31, 1, 30, tzinfo=timezone.utc)
        assert stored(server, tid) == local.astimezone(timezone.utc)


def test_without_a_timezone_header_done_counts_in_the_zone_the_repeat_was_set_in(server):
    tid = thing(server, "battery", place(server, "Hall"))
    remind(server, tid, at("2041-03-30T09:00", "Europe/Berlin"))
    assert server.put(f"{BASE}/{tid}/repeat", json={"every": 1, "unit": "day"},
                      headers={"Timezone": "Europe/Berlin"}).status_code == 200
    r = server.post(f"{BASE}/{tid}/done")
    assert r.status_code == 200
    # Shown in UTC (no header), counted on Berlin's clock: 09:00 CEST.
    assert r.json()["reminder"]["notification_date"] == "2041-03-31 07:00:00"


def test_repeat_from_when_done_counts_from_the_day_it_was_done(server):
    zone = "Asia/Tokyo"
    tid = thing(server, "watering", place(server, "Balcony"))
    remind(server, tid, at("2041-05-10T19:45", zone))
    r = server.put(f"{BASE}/{tid}/repeat", json={"every": 3, "unit": "day", "from": "done"}, headers=tz_headers(zone))
    assert r.json()["repeat"]["from"] == "done"
    r = server.post(f"{BASE}/{tid}/done", headers=tz_headers(zone))
    assert r.status_code == 200
    done_day = datetime.fromisoformat(r.json()["done_at"]).date()
    assert r.json()["reminder"]["notification_date"] == f"{done_day + timedelta(days=3)} 19:45:00"
    assert r.json()["reminder"]["done"][0] == {"done_at": r.json()["done_at"], "due_at": "2041-05-10 19:45:00"}


def test_done_keeps_the_latest_twenty_times(server):
    tid = thing(server, "pills", place(server, "Bathroom"))
    remind(server, tid, "2041-01-01T08:00:00Z")
    server.put(f"{BASE}/{tid}/repeat", json={"every": 1, "unit": "day"})
    for _ in range(23):
        assert server.post(f"{BASE}/{tid}/done").status_code == 200
    r = server.get(f"{BASE}/{tid}")
    done = r.json()["done"]
    assert len(done) == 20
    assert [d["due_at"] for d in done] == [f"2041-01-{d:02d} 08:00:00" for d in range(23, 3, -1)]
    assert r.json()["notification_date"] == "2041-01-24 08:00:00"
    assert server.db.scalar("SELECT count(*) FROM reminder_done WHERE thing_id = %s", (tid,)) == 20


def test_a_reminder_done_late_skips_to_its_next_date_after_now(server):
    tid = thing(server, "rent", place(server, "Desk"))
    remind(server, tid, "2001-01-31T09:00:00Z")
    server.put(f"{BASE}/{tid}/repeat", json={"every": 1, "unit": "month"})
    r = server.post(f"{BASE}/{tid}/done")
    shown = r.json()["reminder"]["notification_date"]
    now = datetime.now(timezone.utc)
    nxt = datetime.fromisoformat(shown).replace(tzinfo=timezone.utc)
    assert now < nxt <= now + timedelta(days=32)
    last = (date(nxt.year, nxt.month % 12 + 1, 1) if nxt.month < 12 else date(nxt.year + 1, 1, 1)) - timedelta(days=1)
    assert nxt.day == min(31, last.day) and shown.endswith(" 09:00:00")


def test_done_on_a_one_time_reminder_removes_it(server):
    tid = thing(server, "warranty", place(server, "Desk"))
    remind(server, tid, "2030-06-01T09:00:00Z")
    r = server.post(f"{BASE}/{tid}/done")
    assert r.status_code == 200
    assert r.json()["reminder"] is None
    assert server.get(f"{NOTIFY}/{tid}").status_code == 404
    assert server.post(f"{BASE}/{tid}/done").status_code == 404
    # It can be set again, as after a deletion (what the client's undo does).
    remind(server, tid, "2030-06-01T09:00:00Z")


def test_a_repeat_goes_with_its_reminder_and_its_thing(server):
    pid = place(server, "Garage")
    tid = thing(server, "tyres", pid)
    remind(server, tid, "2041-04-01T09:00:00Z")
    server.put(f"{BASE}/{tid}/repeat", json={"every": 6, "unit": "month"})
    server.post(f"{BASE}/{tid}/done")
    assert server.delete(f"{NOTIFY}/{tid}").status_code == 200
    remind(server, tid, "2041-04-01T09:00:00Z")
    assert server.get(f"{BASE}/{tid}").json()["repeat"] is None
    assert server.get(f"{BASE}/{tid}").json()["done"] == []
    server.put(f"{BASE}/{tid}/repeat", json={"every": 6, "unit": "month"})
    assert server.delete(f"/api/v1/things/{tid}").status_code == 200
    assert server.db.scalar("SELECT count(*) FROM reminder_repeat WHERE thing_id = %s", (tid,)) == 0
    assert server.delete(f"/api/v1/places/{pid}").status_code == 200


@pytest.mark.parametrize("body,message", [
    ({"every": 0, "unit": "day"}, None),
    ({"every": 1001, "unit": "day"}, "every must be a whole number from 1 to 1000"),
    ({"every": 1, "unit": "fortnight"}, "unit must be day, week, month or year"),
    ({"every": 1, "unit": "day", "from": "later"}, "from must be date or done"),
])
def test_a_repeat_out_of_its_range_is_refused(server, body, message):
    tid = thing(server, "x", place(server, "Hall"))
    remind(server, tid, "2041-04-01T09:00:00Z")
    r = server.put(f"{BASE}/{tid}/repeat", json=body)
    assert r.status_code == 400
    if message:
        assert r.json() == {"error": message}
    assert server.get(f"{BASE}/{tid}").json()["repeat"] is None


def test_routes_of_a_thing_without_a_reminder_answer_404(server):
    tid = thing(server, "nothing", place(server, "Hall"))
    for method, path, body in [("GET", "", None), ("PUT", "/repeat", {"every": 1, "unit": "day"}),
                               ("DELETE", "/repeat", None), ("POST", "/done", None), ("POST", "/snooze", {"days": 1})]:
        r = server.request(method, f"{BASE}/{tid}{path}", json=body)
        assert (r.status_code, r.text) == (404, "{}"), (method, path)


def berlin_today():
    return datetime.now(ZoneInfo("Europe/Berlin")).date()


def test_snooze_keeps_the_reminders_own_time_of_day(server):
    zone = "Europe/Berlin"
    pid = place(server, "Kitchen")
    today = berlin_today()
    cases = [
        # (first date, days, want): an overdue one moves from today, a coming one from its own day.
        ((today - timedelta(days=3)).isoformat() + "T09:00", 1, (today + timedelta(days=1)).isoformat() + " 09:00:00"),
        ((today + timedelta(days=5)).isoformat() + "T06:10", 2, (today + timedelta(days=7)).isoformat() + " 06:10:00"),
        # The clocks change on the new day: 09:00 stays 09:00.
        ("2041-03-30T09:00", 1, "2041-03-31 09:00:00"),
        ("2041-10-26T09:00", 1, "2041-10-27 09:00:00"),
    ]
    for first, days, want in cases:
        tid = thing(server, "snooze " + first, pid)
        remind(server, tid, at(first, zone))
        r = server.post(f"{BASE}/{tid}/snooze", json={"days": days}, headers=tz_headers(zone))
        assert r.status_code == 200, r.text
        assert r.json()["notification_date"] == want
        local = datetime.fromisoformat(want).replace(tzinfo=ZoneInfo(zone))
        assert stored(server, tid) == local.astimezone(timezone.utc)
    r = server.post(f"{BASE}/{tid}/snooze", json={"days": 367})
    assert r.status_code == 400


def test_the_coming_list_holds_overdue_and_the_next_30_days_with_paths_by_date(srv):
    home = place(srv, "Home")
    kitchen = place(srv, "Kitchen", home)
    shelf = place(srv, "Shelf", kitchen)
    garage = place(srv, "Garage")
    now = datetime.now(timezone.utc).replace(microsecond=0)
    made = {}
    for title, pid, offset in [("later", shelf, timedelta(days=29)), ("overdue", kitchen, -timedelta(days=400)),
                               ("soon", garage, timedelta(hours=2)), ("too far", home, timedelta(days=31)),
                               ("yesterday", shelf, -timedelta(days=1))]:
        made[title] = thing(srv, title, pid)
        remind(srv, made[title], (now + offset).isoformat())
    srv.put(f"{BASE}/{made['soon']}/repeat", json={"every": 1, "unit": "week"})
    r = srv.get(f"{BASE}/coming", headers={"Timezone": "Asia/Kolkata"})
    assert r.status_code == 200
    got = r.json()["reminders"]
    assert [g["thing_title"] for g in got] == ["overdue", "yesterday", "soon", "later"]
    by = {g["thing_title"]: g for g in got}
    assert by["later"]["place_path"] == [{"id": home, "title": "Home"}, {"id": kitchen, "title": "Kitchen"},
                                         {"id": shelf, "title": "Shelf"}]
    assert by["soon"]["place_path"] == [{"id": garage, "title": "Garage"}]
    assert by["soon"]["repeat"] == {"every": 1, "unit": "week", "from": "date"}
    assert by["later"]["repeat"] is None
    assert [g["overdue"] for g in got] == [True, True, False, False]
    kolkata = (now - timedelta(days=1)).astimezone(ZoneInfo("Asia/Kolkata"))
    assert by["yesterday"]["notification_date"] == kolkata.strftime("%Y-%m-%d %H:%M:%S")
    assert list(got[0]) == ["thing_id", "thing_title", "place_id", "place_path", "notification_date", "overdue",
                            "repeat"]
    # A range of its own.
    frm, to = (now - timedelta(days=2)).isoformat(), (now + timedelta(days=40)).isoformat()
    r = srv.get(f"{BASE}/coming", params={"from": frm, "to": to})
    assert [g["thing_title"] for g in r.json()["reminders"]] == ["yesterday", "soon", "later", "too far"]
    assert srv.get(f"{BASE}/coming", params={"from": "tomorrow"}).status_code == 400
    assert srv.get(f"{BASE}/coming", params={"from": to, "to": frm}).status_code == 400


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def shown(dt):
    return dt.astimezone(timezone.utc).strftime("%Y-%m-%d %H:%M:%S")


def test_the_one_date_reminder_answers_stay_as_they_are_beside_repeats(srv):
    """Byte for byte: the five one-date reminder routes answer a repeating, done, snoozed reminder with
    exactly their own keys, built here from the stored row."""
    pid = place(srv, "Hall")
    tid = thing(srv, "smoke alarm", pid)
    due = thing(srv, "due one", pid)

    def row(t):
        return srv.db.query("SELECT notification_date, created_at, updated_at FROM thing_notification "
                            "WHERE thing_id = %s", (t,))[0]

    def one(t):
        d, c, u = row(t)
        return compact({"id": t, "notification_date": shown(d), "created_at": shown(c), "updated_at": shown(u)})

    r = srv.post(NOTIFY, json={"thing_id": tid, "notification_date": "2041-01-31T09:00:00+01:00"})
    assert r.content == one(tid)
    srv.put(f"{BASE}/{tid}/repeat", json={"every": 1, "unit": "month"}, headers={"Timezone": "Europe/Berlin"})
    srv.post(f"{BASE}/{tid}/done", headers={"Timezone": "Europe/Berlin"})
    srv.post(f"{BASE}/{tid}/snooze", json={"days": 2})
    r = srv.get(f"{NOTIFY}/{tid}")
    assert r.status_code == 200 and r.content == one(tid)
    r = srv.put(f"{NOTIFY}/{tid}", json={"notification_date": "2041-05-01T09:00:00Z"})
    assert r.content == one(tid)

    remind(srv, due, "2001-01-31T09:00:00Z")
    srv.put(f"{BASE}/{due}/repeat", json={"every": 1, "unit": "year"})
    d, c, u = row(due)
    r = srv.get(f"{NOTIFY}/expired")
    assert r.content == compact({"notifications": [{"thing_id": due, "place_id": pid, "thing_title": "due one",
                                                    "place_title": "Hall", "notification_date": shown(d),
                                                    "created_at": shown(c), "updated_at": shown(u)}]})
    assert srv.delete(f"{NOTIFY}/{tid}").content == b"{}"
    assert srv.get(f"{NOTIFY}/{tid}").content == b"{}"
