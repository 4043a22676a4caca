"""nookery-admin end to end: the schema, accounts, backup and restore, against real PostgreSQL."""
import io
import os
import re
import stat
import subprocess
import time
import uuid

import psycopg2
import pytest
import requests
from PIL import Image

from conftest import ADMIN_PASSWORD, BIN, PG, ROOT, make_token

ADMIN = os.environ.get("NOOKERY_ADMIN_BIN", os.path.join(os.path.dirname(BIN), "nookery-admin"))
TABLES = ["place", "place_image", "place_search", "place_thing", "reminder_calendar", "reminder_done",
          "reminder_mail", "reminder_mail_day", "reminder_repeat", "tag", "thing", "thing_image",
          "thing_notification", "thing_search", "thing_stock", "thing_stock_change", "thing_tag", "user"]


def run(args, stdin="", cwd=None, env=None):
    return subprocess.run([ADMIN] + args, input=stdin, capture_output=True, text=True, cwd=cwd,
                          env={**os.environ, **(env or {})}, timeout=120)


def write_env(path, dbname, **over):
    settings = {"DB_HOST": PG["host"], "DB_PORT": str(PG["port"]), "DB_NAME": dbname, "DB_USER": PG["user"],
                "DB_PASSWORD": PG["password"], "JWT_SECRET_KEY": "k", "JWT_LIFETIME": "60", **over}
    with open(path, "w") as f:
        f.writelines(f"{k}='{v}'\n" for k, v in settings.items())
    return str(path)


class EmptyDatabase:
    """A database without any table, as a new deployment has it."""

    def __init__(self):
        self.name = "e_" + uuid.uuid4().hex[:12]
        self._admin(f'CREATE DATABASE "{self.name}"')
        self.conn = psycopg2.connect(**{**PG, "dbname": self.name})
        self.conn.autocommit = True

    def _admin(self, sql):
        c = psycopg2.connect(**PG)
        c.autocommit = True
        with c.cursor() as cur:
            cur.execute(sql)
        c.close()

    def query(self, sql, params=None):
        with self.conn.cursor() as cur:
            cur.execute(sql, params)
            return cur.fetchall() if cur.description else None

    def drop(self):
        self.conn.close()
        self._admin(f'DROP DATABASE IF EXISTS "{self.name}" WITH (FORCE)')


@pytest.fixture
def empty_db():
    made = []

    def make():
        made.append(EmptyDatabase())
        return made[-1]

    yield make
    for db in made:
        db.drop()


def tables(db):
    return [r[0] for r in db.query("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1")]


def snapshot(db):
    """Every row of every table, in a fixed order."""
    return {t: db.query(f'SELECT * FROM "{t}" ORDER BY 1, 2') for t in TABLES}


def login(srv, name, password):
    return requests.post(srv.url("/api/v1/auth/login"), json={"username": name, "password": password}, timeout=60)


@pytest.mark.parametrize("args,code,stream,text", [
    ([], 2, "stderr", "usage: nookery-admin"),
    (["frob"], 2, "stderr", 'unknown command "frob"'),
    (["add-user"], 2, "stderr", "add-user takes 1 argument, got 0"),
    (["add-user", "anna", "secret"], 2, "stderr", "add-user takes 1 argument, got 2"),  # never a password
    (["migrate", "extra"], 2, "stderr", "migrate takes 0 arguments"),
    (["-nope", "migrate"], 2, "stderr", "unknown option -nope"),
    (["-config"], 2, "stderr", "needs a value"),
    (["-h"], 0, "stdout", "usage: nookery-admin"),
    (["--help"], 0, "stdout", "backup DIR"),
])
def test_usage(args, code, stream, text):
    r = run(args)
    assert r.returncode == code
    assert text in getattr(r, stream)


def test_migrate_applies_the_schema_and_is_safe_to_repeat(empty_db, tmp_path):
    db = empty_db()
    env = write_env(tmp_path / ".env", db.name)
    r = run(["-config", env, "migrate"])
    assert r.returncode == 0, r.stderr
    assert "applied" in r.stderr
    assert tables(db) == TABLES
    db.query("INSERT INTO place (title) VALUES ('kept')")
    r = run(["--config=" + env, "migrate"])
    assert r.returncode == 0 and r.stderr.count("\n") == 1, r.stderr  # no notices about existing objects
    assert db.query("SELECT title FROM place") == [("kept",)]


def test_migrate_brings_a_database_of_the_first_release_up_to_date(empty_db, make_server, tmp_path):
    """Accounts of a database made by the first release keep their sign-ins; renames from then on,
    by any statement, are recorded."""
    db = empty_db()
    subprocess.run(["psql", "-q", "-v", "ON_ERROR_STOP=1", "-h", PG["host"], "-p", str(PG["port"]), "-U", PG["user"],
                    "-d", db.name, "-f", os.path.join(ROOT, "db", "schema.sql")],
                   check=True, env={**os.environ, "PGPASSWORD": PG["password"]}, capture_output=True)
    db.query("""INSERT INTO "user" (username, password, created_at, updated_at)
                VALUES ('old', 'x', now() - interval '3 days', now() - interval '1 day')""")
    db.query("INSERT INTO place (title) VALUES ('kept')")
    env = write_env(tmp_path / ".env", db.name)
    r = run(["-config", env, "migrate"])
    assert r.returncode == 0, r.stderr
    assert re.search(r"migration \S+/db/migrations/0002_token_revocation.sql applied to database \S+ \(version 2\)",
                     r.stderr), r.stderr
    assert re.search(r"migration \S+/db/migrations/0003_search_folds_yo.sql applied to database \S+ \(version 3\)",
                     r.stderr), r.stderr
    assert db.query("""SELECT name_taken_at = updated_at, tokens_revoked_at FROM "user" """) == [(True, None)]
    assert db.query("SELECT title FROM place") == [("kept",)]
    r = run(["-config", env, "migrate"])
    latest = len([n for n in os.listdir(os.path.join(ROOT, "db", "migrations")) if n.endswith(".sql")]) + 1
    assert r.returncode == 0 and f"up to date (version {latest})" in r.stderr, r.stderr

    week = 7 * 24 * 3600
    # The guard asks the database on every request: the rename below shows at once.
    srv = make_server(db=db, admin=False, env={"JWT_LIFETIME": str(week), "ACCOUNT_CACHE_MS": "1"})
    now = int(time.time())
    issued_since = make_token({"exp": now - 3600 + week, "name": "old"})  # after the account's last change
    issued_before = make_token({"exp": now - 2 * 24 * 3600 + week, "name": "old"})
    check = lambda token: requests.get(srv.url("/api/v1/auth/check"), headers={"Authorization": "Bearer " + token},
                                       timeout=60)
    assert check(issued_since).json() == {"username": "old"}
    assert check(issued_before).status_code == 403

    # A rename that does not come from this release (an older one still serving, or by hand).
    db.query("""UPDATE "user" SET username = 'older' WHERE username = 'old'""")
    assert db.query("""SELECT now() - name_taken_at < interval '1 minute' FROM "user" """) == [(True,)]
    db.query("""UPDATE "user" SET username = 'old' WHERE username = 'older'""")
    assert check(issued_since).json() == {"error": "Token is revoked"}


def test_a_failing_schema_changes_nothing(empty_db, tmp_path):
    db = empty_db()
    env = write_env(tmp_path / ".env", db.name)
    bad = tmp_path / "bad.sql"
    bad.write_text("CREATE TABLE first_part (id int);\nSELECT FROM WHERE;\n")
    r = run(["-config", env, "-schema", str(bad), "migrate"])
    assert r.returncode == 1 and "syntax error" in r.stderr and str(bad) in r.stderr
    assert tables(db) == []
    r = run(["-config", env, "-schema", str(tmp_path / "missing.sql"), "migrate"])
    assert r.returncode == 1 and "missing.sql" in r.stderr


def test_accounts_made_here_sign_in_over_http(make_server):
    srv = make_server(admin=False)
    # Run where the service runs, so ../../.env is found as the service finds it.
    r = run(["add-user", "anna"], stdin="  spaced pass  \n", cwd=srv.bindir)
    assert r.returncode == 0, r.stderr
    stored = srv.db.scalar("""SELECT password FROM "user" WHERE username = 'anna'""")
    assert stored.startswith("$2a$10$") and len(stored) == 60
    # The line is the password, blanks included; only the line ending goes.
    assert login(srv, "anna", "  spaced pass  ").status_code == 200
    assert login(srv, "anna", "spaced pass").status_code == 403

    r = run(["-config", srv.env_path, "add-user", "anna"], stdin="other\n")
    assert r.returncode == 1 and "exists already" in r.stderr
    r = run(["-config", srv.env_path, "add-user", "carl"], stdin="crlf-line\r\n")
    assert r.returncode == 0 and login(srv, "carl", "crlf-line").status_code == 200
    for name, stdin, message in (("bob", "", "no password"), ("bob", "\n", "no password"),
                                 (" bob", "pw\n", "white space"), ("", "pw\n", "empty")):
        r = run(["-config", srv.env_path, "add-user", name], stdin=stdin)
        assert r.returncode == 1 and message in r.stderr, r.stderr
    r = run(["-config", srv.env_path, "list-users"])
    assert r.returncode == 0 and r.stdout == "anna\ncarl\n"

    before = srv.db.query("""SELECT id, created_at, updated_at FROM "user" WHERE username = 'anna'""")[0]
    r = run(["-config", srv.env_path, "set-password", "anna"], stdin="brand new\n")
    assert r.returncode == 0, r.stderr
    after = srv.db.query("""SELECT id, created_at, updated_at FROM "user" WHERE username = 'anna'""")[0]
    assert after[:2] == before[:2] and after[2] > before[2]
    assert login(srv, "anna", "  spaced pass  ").status_code == 403
    assert login(srv, "anna", "brand new").status_code == 200
    r = run(["-config", srv.env_path, "set-password", "ghost"], stdin="x\n")
    assert r.returncode == 1 and 'no account is named "ghost"' in r.stderr


def test_configuration_failures_are_reported(tmp_path):
    r = run(["-config", str(tmp_path / "none.env"), "list-users"])
    assert r.returncode == 1
    assert r.stderr == f"nookery-admin: open {tmp_path}/none.env: no such file or directory\n"
    env = write_env(tmp_path / ".env", "whatever", DB_PORT="1")
    r = run(["-config", env, "list-users"])
    assert r.returncode == 1 and r.stderr.startswith('nookery-admin: cannot connect to database "whatever"')
    env = write_env(tmp_path / "bad.env", "whatever", DB_MAX_OPEN_CONNS="ten")
    r = run(["-config", env, "migrate"])
    assert r.returncode == 1 and "cannot parse 'DB_MAX_OPEN_CONNS'" in r.stderr


@pytest.mark.parametrize("line,key,environ,printed", [
    ("APP_PORT=8080", "APP_PORT", {}, "8080"),
    ("app_port=8080", "APP_PORT", {}, "8080"),  # keys match in any case
    ("APP_PORT=8080", "app_port", {"APP_PORT": "9090"}, "9090"),  # the environment overrides
    ("APP_PORT=8080", "APP_PORT", {"APP_PORT": ""}, "8080"),  # unless it is empty
    ("APP_PORT=8080", "JWT_LIFETIME", {"JWT_LIFETIME": "5"}, ""),  # keys the file lacks stay empty
    ("NOOKERY_LOCAL_CLUSTER=1 # a comment", "NOOKERY_LOCAL_CLUSTER", {}, "1"),
    ("X='a # b'", "X", {}, "a # b"),
])
def test_setting_reads_values_as_the_service_does(tmp_path, line, key, environ, printed):
    path = tmp_path / ".env"
    path.write_text(line + "\n")
    r = run(["-config", str(path), "setting", key], env=environ)
    assert r.returncode == 0 and r.stdout == printed + "\n", r.stderr


ROOM = "2030-01-02-03-04-05_RoomPhoto1.jpg"  # the names uploads give
DRILL = "2030-01-02-03-04-05_drillPhoto.png"


def picture(fmt, colour=(90, 140, 30)):
    buf = io.BytesIO()
    Image.new("RGB", (40, 30), colour).save(buf, fmt)
    return buf.getvalue()


def fill(srv):
    """A row in every table and photographs on disk."""
    db = srv.db
    room = db.scalar("INSERT INTO place (title) VALUES ('Room') RETURNING id")
    shelf = db.scalar("INSERT INTO place (title, parent_id) VALUES ('Shelf', %s) RETURNING id", (room,))
    thing = db.scalar("INSERT INTO thing (title, description) VALUES ('Drill', 'блок') RETURNING id")
    db.execute("INSERT INTO place_thing (place_id, thing_id) VALUES (%s, %s)", (shelf, thing))
    tag = db.scalar("INSERT INTO tag (title, style) VALUES ('tools', 'red') RETURNING id")
    db.execute("INSERT INTO thing_tag (thing_id, tag_id) VALUES (%s, %s)", (thing, tag))
    db.execute("INSERT INTO place_image (place_id, image) VALUES (%s, %s)", (room, "/files/" + ROOM))
    db.execute("INSERT INTO thing_image (thing_id, image) VALUES (%s, %s)", (thing, "/files/" + DRILL))
    db.execute("INSERT INTO thing_notification (thing_id, notification_date) VALUES (%s, '2030-01-02 03:04:05+02')",
               (thing,))
    files = os.path.join(srv.public, "files")
    photos = {ROOM: picture("JPEG"), DRILL: picture("PNG", (200, 10, 10))}
    for name, data in photos.items():
        with open(os.path.join(files, name), "wb") as f:
            f.write(data)
    return photos


def read_files(d):
    return {n: open(os.path.join(d, n), "rb").read() for n in os.listdir(d) if n != ".gitkeep"}


def test_backup_and_restore_into_an_empty_database(make_server, empty_db, tmp_path):
    srv = make_server()
    photos = fill(srv)
    original = snapshot(srv.db)
    r = run(["backup", str(tmp_path / "backups")], cwd=srv.bindir)
    assert r.returncode == 0, r.stderr
    folder = r.stdout.strip()
    assert re.fullmatch(re.escape(str(tmp_path / "backups")) + r"/nookery-\d{8}-\d{6}", folder)
    assert os.listdir(tmp_path / "backups") == [os.path.basename(folder)]  # nothing half-written beside it
    assert sorted(os.listdir(folder)) == ["files", "nookery.dump"]
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700  # the dump holds password hashes

    target = empty_db()
    env = write_env(tmp_path / "restored.env", target.name)
    files = tmp_path / "restored-files"
    r = run(["-config", env, "-files", str(files), "restore", folder])
    assert r.returncode == 0, r.stderr
    assert snapshot(target) == original
    assert read_files(files) == photos
    # The planner has statistics at once (a subtree walk without them scans the table per level).
    assert target.query("SELECT count(*) FROM pg_stats WHERE tablename = 'place' AND attname = 'parent_id'") == [(1,)]

    # A service on the restored database signs in, and new rows do not collide with restored ids.
    restored = make_server(db=None, start=False, env={"DB_NAME": target.name})
    restored.start()
    assert login(restored, "admin", ADMIN_PASSWORD).status_code == 200
    r = restored.post("/api/v1/places", json={"title": "New"})
    assert r.status_code == 200 and r.json()["id"] > max(row[0] for row in original["place"])


def test_restore_over_a_changed_database(make_server, tmp_path):
    srv = make_server()
    photos = fill(srv)
    original = snapshot(srv.db)
    folder = run(["-config", srv.env_path, "-files", os.path.join(srv.public, "files"), "backup",
                  str(tmp_path)]).stdout.strip()
    assert folder
    srv.db.execute("INSERT INTO place (title) VALUES ('after the backup')")
    srv.db.execute("""UPDATE "user" SET username = 'changed'""")
    files = os.path.join(srv.public, "files")
    with open(os.path.join(files, ROOM), "wb") as f:
        f.write(b"overwritten")
    with open(os.path.join(files, "new.jpg"), "wb") as f:
        f.write(b"added later")
    r = run(["restore", folder], cwd=srv.bindir)
    assert r.returncode == 0, r.stderr
    assert snapshot(srv.db) == original
    # Photographs come back; files the backup does not know are left alone.
    assert read_files(files) == {**photos, "new.jpg": b"added later"}


PLANTED = b"<script>fetch('/x?' + localStorage.getItem('token'))</script>"
NAME = "not a name an upload gives"
DEEPER = "not directly in files/"


def test_restore_puts_back_only_photographs_and_lists_the_rest(make_server, tmp_path):
    srv = make_server()
    photos = fill(srv)
    folder = run(["-config", srv.env_path, "-files", os.path.join(srv.public, "files"), "backup",
                  str(tmp_path / "b")]).stdout.strip()
    saved = os.path.join(folder, "files")
    stamp = "2030-01-02-03-04-05_"
    kept = {stamp + "abcdefghi1.JPEG": picture("JPEG"), stamp + "abcdefghi2.gif": picture("GIF"),
            stamp + "abcdefghi3.Tif": picture("TIFF"), stamp + "abcdefghi4.bmp": picture("BMP")}
    planted = {
        # name in the backup: content, why it stays out
        "evil.svg": (b'<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>', NAME),
        "index.html": (PLANTED, NAME),
        "x.js": (PLANTED, NAME),
        "sub/page.html": (PLANTED, DEEPER),
        "sub/" + stamp + "abcdefghi5.png": (picture("PNG"), DEEPER),
        stamp + "abcdefghi6.svg": (PLANTED, NAME),  # no format a picture is stored in
        stamp + "abcdefghi7.html": (picture("PNG"), NAME),
        stamp + "abcdefghi8.png": (PLANTED, "content is not PNG"),
        stamp + "abcdefghi9.png": (picture("JPEG"), "content is not PNG"),
        stamp + "abcdefghiA.jpg": (picture("PNG"), "content is not JPEG"),
        stamp + "abcdefghi.png": (picture("PNG"), NAME),  # nine random characters
        "2030-01-02-03-04-0X_abcdefghiB.png": (picture("PNG"), NAME),
        ".upload-abc123": (picture("PNG"), NAME),
        "line\nbreak.png": (picture("PNG"), NAME),
    }
    for name, data in {**kept, **{k: v[0] for k, v in planted.items()}}.items():
        os.makedirs(os.path.dirname(os.path.join(saved, name)), exist_ok=True)
        with open(os.path.join(saved, name), "wb") as f:
            f.write(data)
    os.chmod(os.path.join(saved, stamp + "abcdefghi4.bmp"), 0o6777)
    outside = tmp_path / "outside.png"
    outside.write_bytes(picture("PNG"))
    os.symlink(outside, os.path.join(saved, stamp + "abcdefghiC.png"))
    planted[stamp + "abcdefghiC.png"] = (None, "a symbolic link")

    files = tmp_path / "restored-files"
    r = run(["-config", srv.env_path, "-files", str(files), "restore", folder])
    assert r.returncode == 0, r.stderr
    assert read_files(files) == {**photos, **kept}
    assert {stat.S_IMODE(os.stat(files / n).st_mode) for n in os.listdir(files)} == {0o644}
    skipped = sorted(line for line in r.stderr.splitlines() if line.startswith("nookery-admin: skipped "))
    printable = {name: name.replace("\n", "\\x0a") for name in planted}
    assert skipped == sorted(f"nookery-admin: skipped files/{printable[n]}: {why}" for n, (_, why) in planted.items())
    assert (f"and {len(photos) + len(kept)} photograph file(s) restored, {len(planted)} file(s) skipped"
            in r.stderr), r.stderr


def test_backup_and_restore_failures(make_server, tmp_path):
    srv = make_server()
    out = tmp_path / "out"
    bad_env = write_env(tmp_path / "bad.env", srv.db.name, DB_PASSWORD="wrong-password")
    r = run(["-config", bad_env, "-files", os.path.join(srv.public, "files"), "backup", str(out)])
    assert r.returncode == 1 and "database dump failed: pg_dump failed" in r.stderr
    assert os.listdir(out) == []  # the half-written folder is gone
    r = run(["-config", srv.env_path, "-files", str(tmp_path / "no-such-dir"), "backup", str(out)])
    assert r.returncode == 1 and "photograph directory" in r.stderr
    r = run(["-config", srv.env_path, "restore", str(tmp_path)])
    assert r.returncode == 1 and "is not a backup folder" in r.stderr

    folder = run(["-config", srv.env_path, "-files", os.path.join(srv.public, "files"), "backup",
                  str(out)]).stdout.strip()
    r = run(["-config", bad_env, "-files", str(tmp_path / "f"), "restore", folder])
    assert r.returncode == 1 and "database restore failed: pg_restore failed" in r.stderr
    assert not os.path.exists(tmp_path / "f")  # no photographs without their rows


def test_the_database_password_never_reaches_a_command_line(make_server, tmp_path):
    srv = make_server()
    password = PG["password"]
    assert password, "the test database needs a password login for this test"
    # Wraps the real tools: records what they were given, then runs them.
    wrap = tmp_path / "wrap"
    wrap.mkdir()
    for tool in ("pg_dump", "pg_restore"):
        real = subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True, text=True).stdout.strip()
        script = wrap / tool
        script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{tmp_path}/argv"\n'
                          f'printf "%s\\n" "$PGPASSWORD" >> "{tmp_path}/pgpassword"\nexec {real} "$@"\n')
        script.chmod(0o755)
    path_env = {"PATH": f"{wrap}:{os.environ['PATH']}", "PGPASSWORD": "inherited"}
    files = os.path.join(srv.public, "files")
    folder = run(["-config", srv.env_path, "-files", files, "backup", str(tmp_path / "b")], env=path_env)
    assert folder.returncode == 0, folder.stderr
    r = run(["-config", srv.env_path, "-files", files, "restore", folder.stdout.strip()], env=path_env)
    assert r.returncode == 0, r.stderr
    argv = (tmp_path / "argv").read_text()
    assert argv.count("\n") == 2 and password not in argv
    assert (tmp_path / "pgpassword").read_text() == f"{password}\n{password}\n"


def test_the_schema_of_the_checkout_is_found_from_anywhere(empty_db, tmp_path):
    db = empty_db()
    env = write_env(tmp_path / ".env", db.name)
    r = run(["-config", env, "migrate"], cwd="/")
    assert r.returncode == 0, r.stderr
    assert f"schema {os.path.realpath(os.path.join(ROOT, 'db', 'schema.sql'))} applied" in r.stderr
    assert tables(db) == TABLES


def run_on_terminal(args, typed):
    """Runs nookery-admin on a pseudo-terminal, typing each line after a prompt appears."""
    import pty
    import select
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(ADMIN, [ADMIN] + args)
    seen = b""

    def read_until(pattern, timeout=60):
        nonlocal seen
        deadline = time.time() + timeout
        while time.time() < deadline and not re.search(pattern, seen):
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    return
                if not chunk:
                    return
                seen += chunk

    for line in typed:
        read_until(rb": $")
        os.write(fd, line.encode() + b"\n")
        read_until(rb"\n$")
    read_until(rb"(?!)", timeout=30)  # everything up to the end
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), seen.decode(errors="replace")


def test_a_terminal_is_asked_twice_without_echo(make_server):
    srv = make_server(admin=False)
    code, seen = run_on_terminal(["-config", srv.env_path, "add-user", "tina"], ["typed secret", "typed secret"])
    assert code == 0, seen
    assert "New password for tina: " in seen and "Repeat it: " in seen
    assert "typed secret" not in seen
    assert login(srv, "tina", "typed secret").status_code == 200

    code, seen = run_on_terminal(["-config", srv.env_path, "set-password", "tina"], ["one", "two"])
    assert code == 1 and "the two passwords differ" in seen
    assert login(srv, "tina", "typed secret").status_code == 200
