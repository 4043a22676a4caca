"""Reminder endpoints over HTTP against the real database.

Things and placements are written with SQL here, so these tests need only the reminder routes.
"""
import re
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

import pytest

from conftest import place

BASE = "/api/v1/things/notifications"
KEYS = ["id", "notification_date", "created_at", "updated_at"]
EXT_KEYS = ["thing_id", "place_id", "thing_title", "place_title", "notification_date", "created_at", "updated_at"]


def thing(srv, title, place_id=None):
    tid = srv.db.scalar("INSERT INTO thing (title, description) VALUES (%s, '') RETURNING id", (title,))
    if place_id is not None:
        srv.db.execute("INSERT INTO place_thing (place_id, thing_id) VALUES (%s, %s)", (place_id, tid))
    return tid


def shown(dt, zone=None):
    """The display form of an aware datetime in a zone (UTC when none)."""
    local = dt.astimezone(ZoneInfo(zone) if zone else timezone.utc)
    return f"{local.year:04d}-" + local.strftime("%m-%d %H:%M:%S")  # %Y leaves years below 1000 unpadded


def db_now(srv):
    return srv.db.scalar("SELECT now()")


def remind(srv, tid, date):
    r = srv.post(BASE, json={"thing_id": tid, "notification_date": date})
    assert r.status_code == 200, r.text
    return r.json()


def stored_date(srv, tid):
    return srv.db.scalar("SELECT notification_date FROM thing_notification WHERE thing_id = %s", (tid,))


DATES = [
    "2024-05-01T09:00:00+03:00",  # summer: Berlin +02:00, New York -04:00
    "2024-01-15T23:30:00-05:00",  # winter, crosses midnight in UTC
    "2024-03-31T00:59:59.75Z",  # the second before Berlin springs forward
    "2024-05-01T09:00:00+02:00",
    "2024-10-27T01:30:00+00:00",  # zero offset
    "2023-12-31T23:00:00+05:45",  # odd offset, and a year change in some zones
]
ZONES = [None, "UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Asia/Kathmandu"]


def test_dates_keep_their_instant_and_show_in_the_client_zone(srv):
    pid = place(srv, "Shelf")
    for date in DATES:
        tid = thing(srv, "thing " + date, pid)
        instant = datetime.fromisoformat(date)
        r = srv.post(BASE, json={"thing_id": tid, "notification_date": date}, headers={"Timezone": "Asia/Tokyo"})
        assert r.status_code == 200, r.text
        body = r.json()
        assert list(body) == KEYS and body["id"] == tid
        assert body["notification_date"] == shown(instant, "Asia/Tokyo")
        assert stored_date(srv, tid) == instant
        created = srv.db.scalar("SELECT created_at FROM thing_notification WHERE thing_id = %s", (tid,))
        for zone in ZONES:
            headers = {"Timezone": zone} if zone else {}
            got = srv.get(f"{BASE}/{tid}", headers=headers).json()
            assert got == {"id": tid, "notification_date": shown(instant, zone), "created_at": shown(created, zone),
                           "updated_at": shown(created, zone)}, (date, zone)


def test_the_berlin_example_and_refused_zone_names(srv):
    tid = thing(srv, "Milk", place(srv, "Fridge"))
    remind(srv, tid, "2024-05-01T09:00:00+02:00")
    for zone, want in [("Europe/Berlin", "2024-05-01 09:00:00"), ("UTC", "2024-05-01 07:00:00"),
                       ("", "2024-05-01 07:00:00"), ("Mars/Olympus", "2024-05-01 07:00:00"),
                       ("../etc/passwd", "2024-05-01 07:00:00")]:
        r = srv.get(f"{BASE}/{tid}", headers={"Timezone": zone})
        assert r.status_code == 200 and r.json()["notification_date"] == want, zone


REFUSED = [
    "2024-05-01T09:00:00",  # no offset
    "2024-05-01",  # date only
    "2024-02-30T09:00:00Z",  # no such day
    "2023-02-29T09:00:00Z",  # not a leap year
    "2024-05-01 09:00:00+02:00",  # blank instead of T
    "2024-05-01T24:00:00Z",
    "2024-05-01T09:00:00+0200",  # offset without colon
    "01.05.2024 09:00",
]


@pytest.mark.parametrize("date", REFUSED)
def test_refused_date_forms(srv, date):
    tid = thing(srv, "Lamp", place(srv, "Hall"))
    r = srv.post(BASE, json={"thing_id": tid, "notification_date": date})
    assert r.status_code == 400
    assert f'"{date}"' in r.json()["error"]  # the parser names what it refused
    assert srv.db.scalar("SELECT count(*) FROM thing_notification") == 0

    # the same forms are refused when moving an existing reminder, which stays as it was
    remind(srv, tid, "2030-01-01T00:00:00Z")
    r = srv.put(f"{BASE}/{tid}", json={"notification_date": date})
    assert r.status_code == 400 and f'"{date}"' in r.json()["error"]
    assert stored_date(srv, tid) == datetime(2030, 1, 1, tzinfo=timezone.utc)


@pytest.mark.parametrize("method,path,body,report", [
    ("POST", BASE, {}, ["AddThingNotificationRequest.ThingID", "AddThingNotificationRequest.NotificationDate"]),
    ("POST", BASE, {"thing_id": 0, "notification_date": "2024-05-01T09:00:00Z"},
     ["AddThingNotificationRequest.ThingID"]),
    ("POST", BASE, {"thing_id": 5, "notification_date": ""}, ["AddThingNotificationRequest.NotificationDate"]),
    ("PUT", BASE + "/1", {"notification_date": ""}, ["UpdateThingNotificationRequest.NotificationDate"]),
    ("PUT", BASE + "/1", {"thing_id": 1}, ["UpdateThingNotificationRequest.NotificationDate"]),
])
def test_validation_reports(srv, method, path, body, report):
    r = srv.request(method, path, json=body)
    assert r.status_code == 400
    assert r.json() == [{"field": f, "tag": "required", "value": ""} for f in report]


def test_unreadable_bodies(srv):
    r = srv.post(BASE, json={"thing_id": "1", "notification_date": "2024-05-01T09:00:00Z"})
    assert r.status_code == 400 and "thing_id" in r.json()["error"]
    r = srv.post(BASE, data="", headers={"Content-Type": "application/json"})
    assert r.status_code == 400 and r.json() == {"error": "unexpected end of JSON input"}


def test_second_reminder_and_missing_thing_are_refused_with_empty_body(srv):
    tid = thing(srv, "Passport", place(srv, "Drawer"))
    first = remind(srv, tid, "2024-05-01T09:00:00+03:00")
    r = srv.post(BASE, json={"thing_id": tid, "notification_date": "2025-01-01T00:00:00Z"})
    assert r.status_code == 400 and r.text == "{}"
    assert srv.get(f"{BASE}/{tid}").json() == first
    assert stored_date(srv, tid) == datetime.fromisoformat("2024-05-01T09:00:00+03:00")

    r = srv.post(BASE, json={"thing_id": tid + 1000, "notification_date": "2024-05-01T09:00:00Z"})
    assert r.status_code == 400 and r.text == "{}"
    assert srv.db.scalar("SELECT count(*) FROM thing_notification") == 1


def test_a_missing_reminder_is_404_to_read_and_400_to_change(srv):
    pid = place(srv, "Box")
    bare = thing(srv, "No reminder", pid)
    for tid in (bare, bare + 1000):  # a thing without a reminder, and no thing at all
        r = srv.get(f"{BASE}/{tid}")
        assert r.status_code == 404 and r.text == "{}"
        for body in ({"notification_date": "2024-05-01T09:00:00Z"}, {"notification_date": "not a date"}):
            r = srv.put(f"{BASE}/{tid}", json=body)  # the existence check comes before the date parse
            assert r.status_code == 400 and r.text == "{}", body
        r = srv.delete(f"{BASE}/{tid}")
        assert r.status_code == 400 and r.text == "{}"
    assert srv.db.scalar("SELECT count(*) FROM thing_notification") == 0


def test_update_moves_the_date_and_stamps_updated_at(srv):
    tid = thing(srv, "Drill", place(srv, "Garage"))
    remind(srv, tid, "2024-05-01T09:00:00Z")
    # age the row, so the update's stamp can be told apart from the creation
    srv.db.execute("UPDATE thing_notification SET created_at = created_at - interval '2 days', "
                   "updated_at = updated_at - interval '1 day' WHERE thing_id = %s", (tid,))
    created = srv.db.scalar("SELECT created_at FROM thing_notification WHERE thing_id = %s", (tid,))
    before = db_now(srv)
    r = srv.put(f"{BASE}/{tid}", json={"notification_date": "2024-06-02T18:15:00-07:00"},
                headers={"Timezone": "Europe/Berlin"})
    assert r.status_code == 200, r.text
    body = r.json()
    updated = srv.db.scalar("SELECT updated_at FROM thing_notification WHERE thing_id = %s", (tid,))
    assert updated >= before
    assert body == {"id": tid, "notification_date": "2024-06-03 03:15:00",
                    "created_at": shown(created, "Europe/Berlin"), "updated_at": shown(updated, "Europe/Berlin")}
    assert stored_date(srv, tid) == datetime.fromisoformat("2024-06-02T18:15:00-07:00")
    assert srv.db.scalar("SELECT created_at FROM thing_notification WHERE thing_id = %s", (tid,)) == created


def test_delete_removes_only_the_reminder(srv):
    pid = place(srv, "Attic")
    tid, other = thing(srv, "Tent", pid), thing(srv, "Skis", pid)
    remind(srv, tid, "2024-05-01T09:00:00Z")
    remind(srv, other, "2024-05-02T09:00:00Z")
    r = srv.delete(f"{BASE}/{tid}")
    assert r.status_code == 200 and r.text == "{}"
    assert srv.get(f"{BASE}/{tid}").status_code == 404
    assert srv.get(f"{BASE}/{other}").status_code == 200
    assert srv.db.scalar("SELECT count(*) FROM thing WHERE id = %s", (tid,)) == 1
    r = srv.delete(f"{BASE}/{tid}")
    assert r.status_code == 400 and r.text == "{}"
    # and a new reminder may be given once the old one is gone
    assert remind(srv, tid, "2024-07-01T09:00:00Z")["notification_date"] == "2024-07-01 09:00:00"


def expired(srv, headers=None):
    r = srv.get(BASE + "/expired", headers=headers or {})
    assert r.status_code == 200, r.text
    return r.json()["notifications"]


def test_due_list_holds_what_is_dated_before_the_database_time(srv):
    assert srv.get(BASE + "/expired").json() == {"notifications": []}
    kitchen, cellar = place(srv, "Kitchen"), place(srv, "Cellar")
    now = db_now(srv)
    cases = [  # title, place, offset from the database's now, due
        ("yesterday", kitchen, timedelta(days=-1), True),
        ("a minute ago", cellar, timedelta(minutes=-1), True),
        ("last year", kitchen, timedelta(days=-365), True),
        ("in an hour", kitchen, timedelta(hours=1), False),
        ("next year", cellar, timedelta(days=365), False),
    ]
    ids = {}
    for title, pid, delta, _ in cases:
        ids[title] = thing(srv, title, pid)
        # written in New York time: the offset must not change which reminders are due
        remind(srv, ids[title], (now + delta).astimezone(ZoneInfo("America/New_York")).isoformat())

    listed = expired(srv)
    assert [n["thing_title"] for n in listed] == ["a minute ago", "yesterday", "last year"]  # latest first
    first = listed[0]
    assert list(first) == EXT_KEYS
    assert first["thing_id"] == ids["a minute ago"] and first["place_id"] == cellar
    assert first["place_title"] == "Cellar"
    assert first["notification_date"] == shown(now - timedelta(minutes=1))
    assert listed[1]["place_id"] == kitchen and listed[1]["place_title"] == "Kitchen"

    # every time of the list moves into the client's zone
    created = srv.db.scalar("SELECT created_at FROM thing_notification WHERE thing_id = %s", (ids["yesterday"],))
    berlin = expired(srv, {"Timezone": "Europe/Berlin"})[1]
    assert berlin["notification_date"] == shown(now - timedelta(days=1), "Europe/Berlin")
    assert berlin["created_at"] == berlin["updated_at"] == shown(created, "Europe/Berlin")


def test_moving_a_reminder_into_the_future_takes_it_off_the_due_list(srv):
    pid = place(srv, "Bathroom")
    tid, stays = thing(srv, "Toothbrush", pid), thing(srv, "Filter", pid)
    now = db_now(srv)
    remind(srv, tid, (now - timedelta(minutes=5)).isoformat())
    remind(srv, stays, (now - timedelta(days=3)).isoformat())
    assert [n["thing_id"] for n in expired(srv)] == [tid, stays]
    assert [n["thing_id"] for n in expired(srv)] == [tid, stays]  # reading the list changes nothing

    r = srv.put(f"{BASE}/{tid}", json={"notification_date": (now + timedelta(days=30)).isoformat()})
    assert r.status_code == 200
    assert [n["thing_id"] for n in expired(srv)] == [stays]

    # back into the past, now older than the other one
    r = srv.put(f"{BASE}/{tid}", json={"notification_date": (now - timedelta(days=10)).isoformat()})
    assert r.status_code == 200
    assert [n["thing_id"] for n in expired(srv)] == [stays, tid]


def test_due_things_without_a_place_are_listed_with_place_zero(srv):
    now = db_now(srv)
    shelf = place(srv, "Shelf")
    placed = thing(srv, "Placed", shelf)
    unplaced = thing(srv, "Unplaced")  # no place_thing row at all
    lost = place(srv, "Gone")
    stray = thing(srv, "Stray", lost)  # placed in a place that is then removed behind the service's back
    srv.db.execute("ALTER TABLE place_thing DROP CONSTRAINT place_thing_place_id_fkey")
    srv.db.execute("DELETE FROM place WHERE id = %s", (lost,))
    for i, tid in enumerate((placed, unplaced, stray)):
        remind(srv, tid, (now - timedelta(hours=i + 1)).isoformat())

    listed = expired(srv)
    assert [(n["thing_id"], n["thing_title"], n["place_id"], n["place_title"]) for n in listed] == [
        (placed, "Placed", shelf, "Shelf"),
        (unplaced, "Unplaced", 0, ""),
        (stray, "Stray", 0, ""),
    ]


def test_a_reminder_whose_thing_row_is_gone_is_not_listed(srv):
    now = db_now(srv)
    pid = place(srv, "Desk")
    kept, gone = thing(srv, "Pen", pid), thing(srv, "Ink", pid)
    remind(srv, kept, (now - timedelta(hours=1)).isoformat())
    remind(srv, gone, (now - timedelta(hours=2)).isoformat())
    srv.db.execute("ALTER TABLE thing_notification DROP CONSTRAINT thing_notification_thing_id_fkey")
    srv.db.execute("DELETE FROM place_thing WHERE thing_id = %s", (gone,))
    srv.db.execute("DELETE FROM thing WHERE id = %s", (gone,))
    assert [n["thing_id"] for n in expired(srv)] == [kept]
    assert srv.get(f"{BASE}/{gone}").status_code == 200  # the row itself is still readable


def test_store_failures_answer_500_with_the_database_text(srv):
    tid = thing(srv, "Kettle", place(srv, "Kitchen"))
    remind(srv, tid, "2020-01-01T00:00:00Z")
    srv.db.execute("ALTER TABLE thing_notification RENAME TO thing_notification_away")
    for method, path, body in [("GET", f"{BASE}/{tid}", None), ("GET", BASE + "/expired", None),
                               ("POST", BASE, {"thing_id": tid, "notification_date": "2024-05-01T09:00:00Z"}),
                               ("PUT", f"{BASE}/{tid}", {"notification_date": "2024-05-01T09:00:00Z"}),
                               ("DELETE", f"{BASE}/{tid}", None)]:
        r = srv.request(method, path, json=body)
        assert r.status_code == 500, (method, path)
        assert "thing_notification" in r.json()["error"] and "42P01" in r.json()["error"], r.text


# Instants that some client zone would show outside the years 0001 to 9999, and the first and
# last that every zone shows within them.
OUT_OF_RANGE = [
    "0000-06-15T12:00:00Z",
    "0001-01-01T00:30:00+01:00",  # year 1 as written, year 0 in UTC
    "0001-01-01T23:59:59.999999Z",  # year 1 in UTC, year 0 west of it
    "9999-12-31T23:00:00-14:00",  # year 10000 in UTC
    "9999-12-31T00:00:00Z",  # year 10000 east of UTC
    "9999-12-30T23:00:00-01:00",
]
EDGES = ["0001-01-02T00:00:00Z", "0001-01-02T23:59:00+23:59", "9999-12-30T23:59:59.999999Z",
         "9999-12-30T00:00:00-23:59"]
FAR_ZONES = [None, "Pacific/Kiritimati", "Etc/GMT+12", "Asia/Manila", "America/Sitka"]


@pytest.mark.parametrize("date", OUT_OF_RANGE)
def test_dates_some_zone_cannot_show_are_refused_before_writing(srv, date):
    tid = thing(srv, "Lamp", place(srv, "Hall"))
    refusal = {"error": f'parsing time "{date}": date out of range (0001-01-02 to 9999-12-30 in UTC)'}
    r = srv.post(BASE, json={"thing_id": tid, "notification_date": date})
    assert (r.status_code, r.json()) == (400, refusal)
    assert srv.db.scalar("SELECT count(*) FROM thing_notification") == 0
    remind(srv, tid, "2030-01-01T00:00:00Z")
    r = srv.put(f"{BASE}/{tid}", json={"notification_date": date})
    assert (r.status_code, r.json()) == (400, refusal)
    assert stored_date(srv, tid) == datetime(2030, 1, 1, tzinfo=timezone.utc)
    assert srv.get(BASE + "/expired").status_code == 200


@pytest.mark.parametrize("date", EDGES)
def test_the_edges_of_the_range_are_stored_and_shown_with_four_digit_years(srv, date):
    tid = thing(srv, "Lamp", place(srv, "Hall"))
    remind(srv, tid, date)
    instant = datetime.fromisoformat(date.replace("Z", "+00:00"))
    assert stored_date(srv, tid) == instant
    for zone in FAR_ZONES:
        got = srv.get(f"{BASE}/{tid}", headers={"Timezone": zone} if zone else {}).json()["notification_date"]
        assert re.fullmatch(r"(0001|9999)-\d\d-\d\d \d\d:\d\d:\d\d", got), (zone, got)
        assert got == shown(instant, zone), zone


# Dates written before such dates were refused, or by hand.
STORED_UNSHOWN = ["0001-06-15 12:00:00+00 BC", "10000-01-01 13:00:00+00", "-infinity", "infinity",
                  "0001-01-01 12:00:00+00"]


def test_a_stored_date_that_cannot_be_shown_spares_the_due_list_and_can_be_mended(srv):
    pid = place(srv, "Shelf")
    good = thing(srv, "Milk", pid)
    remind(srv, good, "2024-05-01T09:00:00Z")
    bad = []
    for stored in STORED_UNSHOWN:
        tid = thing(srv, "Odd " + stored, pid)
        srv.db.execute("INSERT INTO thing_notification (thing_id, notification_date) VALUES (%s, %s)", (tid, stored))
        bad.append(tid)

    r = srv.get(BASE + "/expired")
    assert r.status_code == 200, r.text
    assert [n["thing_id"] for n in r.json()["notifications"]] == [good]
    log = srv.read_stderr()
    due = [tid for tid, stored in zip(bad, STORED_UNSHOWN) if stored not in ("10000-01-01 13:00:00+00", "infinity")]
    for tid in due:
        assert f"the due list leaves out the reminder of thing {tid}: " in log, log

    for tid in bad:
        r = srv.get(f"{BASE}/{tid}")
        assert r.status_code == 409, r.text
        assert r.json()["error"].startswith(f'the reminder of thing {tid} has the date "'), r.text
        assert r.json()["error"].endswith("outside 0001-01-02 to 9999-12-30 in UTC: give it a new date or delete it")
    # Such a reminder is there to be given a new date, or deleted.
    r = srv.put(f"{BASE}/{bad[0]}", json={"notification_date": "2024-06-01T00:00:00Z"})
    assert r.status_code == 200 and r.json()["notification_date"] == "2024-06-01 00:00:00"
    r = srv.post(BASE, json={"thing_id": bad[1], "notification_date": "2024-06-01T00:00:00Z"})
    assert (r.status_code, r.text) == (400, "{}")
    for tid in bad[1:]:
        assert srv.delete(f"{BASE}/{tid}").status_code == 200
    assert [n["thing_id"] for n in srv.get(BASE + "/expired").json()["notifications"]] == [bad[0], good]
