"""How reminders reach people: the daily mail over a real SMTP server (once per account and day,
across restarts and with two instances on one database) and the secret calendar feed, parsed
back with icalendar."""
import json
import os
import socket
import subprocess
import time
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

import icalendar
import pytest
from dateutil.rrule import rrulestr

from conftest import ADD_USER, bcrypt_hash, free_port, place

SMTP = os.path.join(os.path.dirname(__file__), "..", "support", "smtp_server.py")
NOTIFY = "/api/v1/things/notifications"
BASE = "/api/v1/reminders"


@pytest.fixture
def smtp(tmp_path):
    port = free_port()
    out = tmp_path / "mail.jsonl"
    proc = subprocess.Popen(["/usr/bin/python3", SMTP, "--port", str(port), "--out", str(out),
                             "--auth-user", "robot@example.org", "--auth-password", "mail-pass"],
                            stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "ready"

    class Smtp:
        def messages(self):
            if not out.exists():
                return []
            return [json.loads(line) for line in out.read_text().splitlines() if line.strip()]

        def wait_for(self, pred, timeout=60):
            """The messages once pred holds of them (or whatever came within the timeout)."""
            deadline = time.monotonic() + timeout
            while not pred(self.messages()) and time.monotonic() < deadline:
                time.sleep(0.05)
            return self.messages()

    s = Smtp()
    s.port = port
    yield s
    proc.terminate()
    proc.wait(timeout=10)


def mail_env(smtp, **more):
    env = {"SMTP_HOST": "127.0.0.1", "SMTP_PORT": str(smtp.port), "SMTP_USER": "robot@example.org",
           "SMTP_PASSWORD": "mail-pass", "REMINDER_CHECK_SECONDS": "1", "PUBLIC_URL": "https://home.example/nookery/"}
    env.update(more)
    return env


def thing(srv, title, place_id, description=""):
    r = srv.post("/api/v1/things", json={"title": title, "description": description, "place_id": place_id})
    assert r.status_code == 200, r.text
    return r.json()["id"]


def remind(srv, tid, when):
    r = srv.post(NOTIFY, json={"thing_id": tid, "notification_date": when})
    assert r.status_code == 200, r.text


def account(db, name):
    return db.scalar(ADD_USER, (name, bcrypt_hash("pw-" + name)))


def mail_row(db, user, email, minute=0, zone="UTC"):
    db.execute("INSERT INTO reminder_mail (user_id, email, minute, zone) VALUES (%s, %s, %s, %s)",
               (user, email, minute, zone))


def to(messages, address):
    return [m for m in messages if m["rcpt_tos"] == [address]]


def wait_row(db, user, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        rows = db.query("SELECT day, reminders FROM reminder_mail_day WHERE user_id = %s", (user,))
        if rows:
            return rows
        time.sleep(0.05)
    return []


def test_without_a_mail_server_the_mail_setting_is_refused(srv):
    r = srv.put(f"{BASE}/delivery/mail", json={"email": "me@example.org", "time": "07:30"})
    assert r.status_code == 400
    assert r.json() == {"error": "Reminder mail cannot be sent: this service has no mail server (set SMTP_HOST, "
                                 "SMTP_PORT, SMTP_USER and SMTP_PASSWORD in its configuration)."}
    assert srv.get(f"{BASE}/delivery").json() == {"mail_available": False, "email": None, "time": None,
                                                  "zone": None, "calendar_since": None}


@pytest.mark.parametrize("body,message", [
    ({"email": "me", "time": "07:30"}, "email must be one mail address, like name@example.org"),
    ({"email": "me@example.org\r\nRCPT TO:<x@y>", "time": "07:30"}, "email must be one mail address, like name@example.org"),
    ({"email": "me@example.org", "time": "24:00"}, "time must be the time of day as HH:MM, 00:00 to 23:59"),
    ({"email": "me@example.org", "time": "7:30"}, "time must be the time of day as HH:MM, 00:00 to 23:59"),
    ({"email": "me@example.org", "time": "07:30", "zone": "Mars/Olympus"}, "zone must be a time zone name, like Europe/Berlin"),
])
def test_a_mail_setting_out_of_its_form_is_refused(make_server, smtp, body, message):
    srv = make_server(env=mail_env(smtp))
    r = srv.put(f"{BASE}/delivery/mail", json=body)
    assert (r.status_code, r.json()) == (400, {"error": message})


def test_the_digest_lists_overdue_and_today_in_the_accounts_own_zone_with_links(make_server, smtp):
    srv = make_server(env=mail_env(smtp))
    zone = "Pacific/Kiritimati"  # UTC+14: its day is not the server's
    now = datetime.now(ZoneInfo(zone))
    if now.hour == 0 and now.minute < 5 or now.hour == 23 and now.minute > 50:
        pytest.skip("too close to midnight in " + zone)
    hall = place(srv, "Hall")
    shelf = place(srv, "Shelf", place(srv, "Kitchen"))
    late = thing(srv, "Smoke alarm, battery", hall)
    today = thing(srv, "Filter", shelf)
    tomorrow = thing(srv, "Not yet", hall)
    end_of_day = now.replace(hour=23, minute=59, second=0, microsecond=0)
    remind(srv, late, (now - timedelta(days=3)).isoformat())
    remind(srv, today, end_of_day.isoformat())
    remind(srv, tomorrow, (end_of_day + timedelta(minutes=2)).isoformat())
    r = srv.put(f"{BASE}/delivery/mail", json={"email": "me@example.org", "time": (now - timedelta(minutes=2)).strftime("%H:%M"),
                                               "zone": zone})
    assert r.status_code == 200, r.text
    assert r.json()["zone"] == zone and r.json()["mail_available"] is True
    msgs = smtp.wait_for(lambda m: len(m) >= 1)
    assert len(msgs) == 1 and msgs[0]["rcpt_tos"] == ["me@example.org"]
    data = msgs[0]["data"].replace("\r\n", "\n")
    assert "Subject: Nookery: 2 reminders due\n" in data
    body = data.split("\n\n", 1)[1]
    assert body.index("Overdue:\n- Smoke alarm, battery (Hall)") < body.index("Due today:\n- Filter (Kitchen / Shelf), ")
    assert f"  https://home.example/nookery/#/thing/{late}\n" in body
    assert f"  https://home.example/nookery/#/thing/{today}\n" in body
    assert "Not yet" not in body
    user = srv.db.scalar("SELECT id FROM \"user\" WHERE username = 'admin'")
    assert wait_row(srv.db, user) == [(now.date(), 2)]


def test_nothing_due_sends_nothing_and_a_time_not_come_waits(make_server, smtp):
    srv = make_server(env=mail_env(smtp), start=False)
    db = srv.db
    nothing = account(db, "nothing")
    waiting = account(db, "waiting")
    marker = account(db, "marker")
    pid_thing = db.scalar("INSERT INTO thing (title) VALUES ('due') RETURNING id")
    pid = db.scalar("INSERT INTO place (title) VALUES ('Hall') RETURNING id")
    db.execute("INSERT INTO place_thing (place_id, thing_id) VALUES (%s, %s)", (pid, pid_thing))
    mail_row(db, nothing, "nothing@example.org")
    now = datetime.now(ZoneInfo("Asia/Kathmandu"))
    if now.hour == 23 and now.minute > 50:
        pytest.skip("too close to midnight")
    mail_row(db, waiting, "waiting@example.org", now.hour * 60 + now.minute + 5, "Asia/Kathmandu")
    srv.start()
    # Nothing is due: the day is recorded with none, and no mail goes.
    assert wait_row(db, nothing)[0][1] == 0
    db.execute("INSERT INTO thing_notification (thing_id, notification_date) VALUES (%s, now() - interval '1 hour')",
               (pid_thing,))
    mail_row(db, marker, "marker@example.org")
    msgs = smtp.wait_for(lambda m: to(m, "marker@example.org"))
    # The marker's mail came from a look after the others' (accounts go in order): theirs stayed unsent.
    assert [m["rcpt_tos"] for m in msgs] == [["marker@example.org"]]
    assert db.query("SELECT user_id FROM reminder_mail_day WHERE user_id = %s", (waiting,)) == []


def test_one_mail_per_account_and_day_with_two_instances_and_across_restarts(make_server, smtp):
    first = make_server(env=mail_env(smtp), start=False)
    db = first.db
    second = make_server(env=mail_env(smtp), db=db, start=False)
    pid = db.scalar("INSERT INTO place (title) VALUES ('Hall') RETURNING id")
    tid = db.scalar("INSERT INTO thing (title) VALUES ('Filter') RETURNING id")
    db.execute("INSERT INTO place_thing (place_id, thing_id) VALUES (%s, %s)", (pid, tid))
    db.execute("INSERT INTO thing_notification (thing_id, notification_date) VALUES (%s, now() - interval '1 day')",
               (tid,))
    people = [f"p{i}@example.org" for i in range(8)]
    for i, address in enumerate(people):
        mail_row(db, account(db, f"p{i}"), address, 0, ["UTC", "Europe/Berlin", "America/New_York", "Asia/Tokyo"][i % 4])
    # Both start at once and look at once.
    first.start(wait=False)
    second.start(wait=False)
    for s in (first, second):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", s.port), timeout=0.5).close()
                break
            except OSError:
                time.sleep(0.05)
    smtp.wait_for(lambda m: len(m) >= len(people))

    # Each instance in turn is the only one running when a new account's day comes: its look
    # went over every account before that one, and sent none of theirs again.
    second.stop()
    mail_row(db, account(db, "m1"), "m1@example.org")
    smtp.wait_for(lambda m: to(m, "m1@example.org"))
    first.stop()
    second.start()
    mail_row(db, account(db, "m2"), "m2@example.org")
    msgs = smtp.wait_for(lambda m: to(m, "m2@example.org"))
    want = sorted(people + ["m1@example.org", "m2@example.org"])
    assert sorted(m["rcpt_tos"][0] for m in msgs) == want
    assert db.scalar("SELECT count(*) FROM reminder_mail_day") == len(want)


def feed(srv, url):
    path = url.split("home.example/nookery", 1)[1] if "home.example" in url else "/" + url
    return srv.get(path, token=False)


def test_the_calendar_feed_holds_the_reminders_and_a_new_secret_revokes_the_old(make_server):
    srv = make_server(env={"PUBLIC_URL": "https://home.example/nookery/"})
    kitchen = place(srv, "Kitchen")
    shelf = place(srv, "Top, shelf; left", kitchen)
    filt = thing(srv, "Filter; water, jug\\clean", shelf, description="private words")
    rent = thing(srv, "Rent " + "é" * 60, kitchen)
    once = thing(srv, "Warranty", kitchen)
    remind(srv, filt, "2041-01-31T09:00:00+01:00")
    remind(srv, rent, "2040-02-29T08:00:00Z")
    remind(srv, once, "2041-06-01T12:00:00Z")
    srv.put(f"{BASE}/{filt}/repeat", json={"every": 1, "unit": "month"}, headers={"Timezone": "Europe/Berlin"})
    srv.put(f"{BASE}/{rent}/repeat", json={"every": 1, "unit": "year"})

    r = srv.post(f"{BASE}/delivery/calendar")
    assert r.status_code == 200
    url = r.json()["url"]
    assert url.startswith("https://home.example/nookery/calendar/") and url.endswith(".ics")
    secret = url.rsplit("/", 1)[1][:-4]
    assert len(secret) == 32 and int(secret, 16) >= 0
    stored = srv.db.scalar("SELECT secret_hash FROM reminder_calendar")
    assert secret not in stored and len(stored) == 64

    r = feed(srv, url)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "text/calendar; charset=utf-8"
    raw = r.content
    assert raw.endswith(b"\r\n") and b"\n" not in raw.replace(b"\r\n", b"")
    assert all(len(line) <= 75 for line in raw.split(b"\r\n"))
    assert b"private words" not in raw
    cal = icalendar.Calendar.from_ical(raw)
    events = {str(e["UID"]): e for e in cal.walk("VEVENT")}
    assert set(events) == {f"reminder-{t}@home.example" for t in (filt, rent, once)}
    f, y, o = (events[f"reminder-{t}@home.example"] for t in (filt, rent, once))
    assert str(f["SUMMARY"]) == "Filter; water, jug\\clean"
    assert str(f["LOCATION"]) == "Kitchen / Top, shelf; left"
    assert str(y["SUMMARY"]) == "Rent " + "é" * 60
    start = f.decoded("DTSTART")
    assert start.utcoffset() == timedelta(hours=1) and start.replace(tzinfo=None) == datetime(2041, 1, 31, 9, 0)
    assert o.decoded("DTSTART") == datetime(2041, 6, 1, 12, 0, tzinfo=timezone.utc)
    assert "RRULE" not in o
    for e in (f, y, o):
        alarms = e.walk("VALARM")
        assert len(alarms) == 1 and str(alarms[0]["ACTION"]) == "DISPLAY"

    # The repeats expand to the dates done gives them.
    def expand(event, n):
        rule = event["RRULE"].to_ical().decode()
        dt = event.decoded("DTSTART")
        return [d.replace(tzinfo=None) for d in list(rrulestr(rule, dtstart=dt.replace(tzinfo=None)))[:n]]

    walked = []
    for _ in range(3):
        walked.append(srv.post(f"{BASE}/{filt}/done", headers={"Timezone": "Europe/Berlin"}).json()
                      ["reminder"]["notification_date"])
    assert [d.strftime("%Y-%m-%d %H:%M:%S") for d in expand(f, 4)[1:]] == walked
    years = [srv.post(f"{BASE}/{rent}/done").json()["reminder"]["notification_date"] for _ in range(4)]
    assert [d.strftime("%Y-%m-%d %H:%M:%S") for d in expand(y, 5)[1:]] == years

    # A new address replaces the old one.
    r = srv.post(f"{BASE}/delivery/calendar")
    new = r.json()["url"]
    assert new != url
    assert feed(srv, url).status_code == 404
    assert feed(srv, new).status_code == 200
    assert srv.delete(f"{BASE}/delivery/calendar").json()["calendar_since"] is None
    assert feed(srv, new).status_code == 404


def test_wrong_calendar_secrets_are_throttled_and_need_no_token(make_server):
    srv = make_server()
    url = srv.post(f"{BASE}/delivery/calendar").json()["url"]
    assert not url.startswith("/") and url.startswith("calendar/")
    assert srv.get("/" + url, token=False).status_code == 200
    assert srv.get("/api/v1/reminders/delivery", token=False).status_code == 403
    statuses = [srv.get(f"/calendar/{'0' * 32}.ics", token=False).status_code for _ in range(20)]
    statuses += [srv.get("/calendar/guess", token=False).status_code]
    assert statuses[:20] == [404] * 20 and statuses[20] == 429
    r = srv.get("/" + url, token=False)
    assert r.status_code == 429 and int(r.headers["Retry-After"]) >= 1
