"""nookery-admin check over a real database and photograph directory: each kind of finding, the
exit status, and what -fix removes (orphan files only)."""
import os
import time

from faultlib import admin, check, files

TABLES = ["place", "place_image", "place_thing", "tag", "thing", "thing_image", "thing_notification", "thing_tag"]


def snapshot(db):
    return {t: db.query(f"SELECT * FROM {t} ORDER BY 1, 2") for t in TABLES}


def put_file(srv, name, age=0):
    path = os.path.join(srv.public, "files", name)
    with open(path, "wb") as f:
        f.write(b"picture bytes")
    if age:
        t = time.time() - age
        os.utime(path, (t, t))
    return path


def drop_foreign_keys(db):
    """Rows that name missing rows can only be written past the schema's references."""
    for table, name in db.query("SELECT conrelid::regclass::text, conname FROM pg_constraint WHERE contype = 'f'"):
        db.execute(f'ALTER TABLE {table} DROP CONSTRAINT "{name}"')


def test_a_consistent_deployment_is_clean(make_server):
    srv = make_server(start=False)
    db = srv.db
    room = db.scalar("INSERT INTO place (title) VALUES ('Room') RETURNING id")
    db.execute("INSERT INTO place (parent_id, title) VALUES (%s, 'Shelf')", (room,))
    tid = db.scalar("INSERT INTO thing (title) VALUES ('Lamp') RETURNING id")
    db.execute("INSERT INTO place_thing (place_id, thing_id) VALUES (%s, %s)", (room, tid))
    tag = db.scalar("INSERT INTO tag (title, style) VALUES ('red', 'r') RETURNING id")
    db.execute("INSERT INTO thing_tag (thing_id, tag_id) VALUES (%s, %s)", (tid, tag))
    db.execute("INSERT INTO thing_notification (thing_id, notification_date) VALUES (%s, now())", (tid,))
    put_file(srv, "a.jpg")
    put_file(srv, "b.png")
    db.execute("INSERT INTO place_image (place_id, image) VALUES (%s, '/files/a.jpg')", (room,))
    db.execute("INSERT INTO thing_image (thing_id, image) VALUES (%s, '/files/b.png')", (tid,))
    r = admin(srv, "check")
    assert (r.returncode, r.stdout) == (0, ""), r.stderr
    assert "found nothing" in r.stderr


def test_every_kind_of_finding_is_one_line(make_server):
    srv = make_server(start=False)
    db = srv.db
    drop_foreign_keys(db)
    a = db.scalar("INSERT INTO place (title) VALUES ('A') RETURNING id")
    b = db.scalar("INSERT INTO place (parent_id, title) VALUES (%s, 'B') RETURNING id", (a,))
    c = db.scalar("INSERT INTO place (parent_id, title) VALUES (%s, 'C') RETURNING id", (b,))
    db.execute("UPDATE place SET parent_id = %s WHERE id = %s", (c, a))          # a -> c -> b -> a
    selfish = db.scalar("INSERT INTO place (title) VALUES ('self') RETURNING id")
    db.execute("UPDATE place SET parent_id = id WHERE id = %s", (selfish,))
    below = db.scalar("INSERT INTO place (parent_id, title) VALUES (%s, 'under the loop') RETURNING id", (b,))
    lost = db.scalar("INSERT INTO place (parent_id, title) VALUES (999, 'lost') RETURNING id")
    ok = db.scalar("INSERT INTO place (title) VALUES ('fine') RETURNING id")

    placed = db.scalar("INSERT INTO thing (title) VALUES ('placed') RETURNING id")
    db.execute("INSERT INTO place_thing (place_id, thing_id) VALUES (%s, %s)", (ok, placed))
    loose = db.scalar("INSERT INTO thing (title) VALUES ('loose\nline') RETURNING id")
    astray = db.scalar("INSERT INTO thing (title) VALUES ('astray') RETURNING id")
    db.execute("INSERT INTO place_thing (place_id, thing_id) VALUES (888, %s)", (astray,))
    db.execute("INSERT INTO place_thing (place_id, thing_id) VALUES (%s, 777)", (ok,))
    tag = db.scalar("INSERT INTO tag (title, style) VALUES ('t', 's') RETURNING id")
    db.execute("INSERT INTO thing_tag (thing_id, tag_id) VALUES (%s, 666)", (placed,))
    db.execute("INSERT INTO thing_tag (thing_id, tag_id) VALUES (555, %s)", (tag,))
    db.execute("INSERT INTO thing_notification (thing_id, notification_date) VALUES (444, now())")
    # Dates some client zone would show outside the years 0001 to 9999; the first and last
    # instants that every zone shows within them are fine.
    odd_dates = {placed: "0001-06-15 12:00:00+00 BC", loose: "9999-12-31 00:00:00+00", astray: "infinity"}
    for tid, date in odd_dates.items():
        db.execute("INSERT INTO thing_notification (thing_id, notification_date) VALUES (%s, %s)", (tid, date))
    for date in ("0001-01-02 00:00:00+00", "9999-12-30 23:59:59.999999+00"):
        tid = db.scalar("INSERT INTO thing (title) VALUES ('edge') RETURNING id")
        db.execute("INSERT INTO place_thing (place_id, thing_id) VALUES (%s, %s)", (ok, tid))
        db.execute("INSERT INTO thing_notification (thing_id, notification_date) VALUES (%s, %s)", (tid, date))

    put_file(srv, "kept.jpg")
    put_file(srv, "orphan.jpg")
    put_file(srv, ".upload-AbCdEf")           # what a killed upload leaves
    os.mkdir(os.path.join(srv.public, "files", "sub"))
    db.execute("INSERT INTO place_image (place_id, image) VALUES (%s, '/files/kept.jpg')", (ok,))
    gone = db.scalar("INSERT INTO place_image (place_id, image) VALUES (%s, '/files/gone.jpg') RETURNING id",
                     (ok,))
    bad = db.scalar("INSERT INTO thing_image (thing_id, image) VALUES (%s, '/files/../x') RETURNING id", (placed,))
    far = db.scalar("INSERT INTO place_image (place_id, image) VALUES (333, '/files/kept.jpg') RETURNING id")
    ghost = db.scalar("INSERT INTO thing_image (thing_id, image) VALUES (222, '/files/kept.jpg') RETURNING id")

    status, lines = check(srv)
    assert status == 1
    expected = {
        f"thing_image {bad} has an invalid path \"/files/../x\"",
        f"place_image {gone} names missing file /files/gone.jpg",
        "orphan file /files/.upload-AbCdEf",
        "orphan file /files/orphan.jpg",
        "unexpected entry /files/sub (a directory, left alone)",
        f"thing {loose} has no placement",
        f"place_thing of thing {astray} names missing place 888",
        "place_thing names missing thing 777",
        f"thing_tag (thing 555, tag {tag}) names missing thing 555",
        f"thing_tag (thing {placed}, tag 666) names missing tag 666",
        f"place_image {far} names missing place 333",
        f"thing_image {ghost} names missing thing 222",
        "thing_notification names missing thing 444",
        *(f'thing_notification of thing {tid} has date "{date}", outside 0001-01-02 to 9999-12-30 in UTC'
          for tid, date in odd_dates.items()),
        f"place cycle (child -> parent): {a} -> {c} -> {b} -> {a}",
        f"place cycle (child -> parent): {selfish} -> {selfish}",
        f"place {lost} names missing parent 999",
    }
    assert set(lines) == expected and len(lines) == len(expected), lines
    # a place below a loop is not itself on it
    assert not any(f" {below} " in line for line in lines if line.startswith("place cycle"))


def test_a_hundred_thousand_levels_a_loop_as_long_and_a_chain_below_a_missing_place(make_server):
    srv = make_server(start=False)
    db = srv.db
    depth = 100_000
    db.execute("INSERT INTO place (id, parent_id, title) "
               "SELECT g, NULLIF(g - 1, 0), 'level ' || g FROM generate_series(1, %s) g", (depth,))
    r = admin(srv, "check")
    assert (r.returncode, r.stdout) == (0, ""), r.stderr

    drop_foreign_keys(db)
    db.execute("UPDATE place SET parent_id = %s WHERE id = 1", (depth,))   # 1 -> 100000 -> ... -> 2 -> 1
    db.execute("INSERT INTO place (id, parent_id, title) "
               "SELECT g, CASE WHEN g = %s THEN 999999999 ELSE g - 1 END, 'below' FROM generate_series(%s, %s) g",
               (depth + 1, depth + 1, 2 * depth))
    status, lines = check(srv)
    assert status == 1
    loop = " -> ".join(str(i) for i in [1] + list(range(depth, 0, -1)))
    assert lines == [f"place cycle (child -> parent): {loop}", f"place {depth + 1} names missing parent 999999999"]


def test_fix_removes_only_orphan_files_old_enough(make_server):
    srv = make_server(start=False)
    db = srv.db
    room = db.scalar("INSERT INTO place (title) VALUES ('Room') RETURNING id")
    loose = db.scalar("INSERT INTO thing (title) VALUES ('loose') RETURNING id")
    put_file(srv, "owned.jpg", age=7200)
    db.execute("INSERT INTO place_image (place_id, image) VALUES (%s, '/files/owned.jpg')", (room,))
    db.execute("INSERT INTO place_image (place_id, image) VALUES (%s, '/files/missing.jpg')", (room,))
    put_file(srv, "old.jpg", age=7200)
    put_file(srv, "new.jpg")
    os.symlink("/etc/passwd", os.path.join(srv.public, "files", "link"))
    before = snapshot(db)

    status, lines = check(srv, "--fix")
    assert status == 1
    assert "orphan file /files/old.jpg (removed)" in lines
    assert "orphan file /files/new.jpg (kept: younger than 3600 s)" in lines
    assert "unexpected entry /files/link (a symbolic link, left alone)" in lines
    assert files(srv) == ["link", "new.jpg", "owned.jpg"]

    status, lines = check(srv, "-fix", "-min-age", "0")
    assert "orphan file /files/new.jpg (removed)" in lines
    assert files(srv) == ["link", "owned.jpg"]
    assert snapshot(db) == before                     # rows are never touched

    os.remove(os.path.join(srv.public, "files", "link"))
    status, lines = check(srv, "-fix")
    assert status == 1
    assert sorted(lines) == sorted([f"thing {loose} has no placement",
                                    f"place_image {before['place_image'][1][0]} names missing file /files/missing.jpg"])


def test_refusals_and_failures_exit_2(make_server, tmp_path):
    srv = make_server(start=False)
    r = admin(srv, "check", "-min-age", "soon")
    assert r.returncode == 2 and "-min-age wants a whole number of seconds" in r.stderr
    r = admin(srv, "check", "extra")
    assert r.returncode == 2
    with open(srv.env_path, "a") as f:
        f.write("DB_PORT='1'\n")
    r = admin(srv, "check")
    assert r.returncode == 2 and "cannot connect to database" in r.stderr and r.stdout == ""
    r = admin(make_server(start=False), "check", "-files", str(tmp_path / "nowhere"))
    assert r.returncode == 2 and "cannot read" in r.stderr
