"""Fixtures that run the real server binary against a real PostgreSQL database.

The test command (scripts/test) starts a throwaway cluster and exports NOOKERY_TEST_PG_*,
NOOKERY_BIN and NOOKERY_ROOT. Each server gets a fresh database with the schema applied and
its own directory tree, laid out the way the binary expects: it runs in <tree>/run/bin and
finds ../../.env and ../../web/public.
"""
import base64
import crypt
import hashlib
import hmac
import json
import os
import shutil
import signal
import socket
import subprocess
import time
import uuid

import psycopg2
import pytest
import requests

ROOT = os.environ.get("NOOKERY_ROOT", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BIN = os.environ.get("NOOKERY_BIN", os.path.join(ROOT, "build", "dev", "bin", "nookery"))
PG = {
    "host": os.environ.get("NOOKERY_TEST_PG_HOST", "127.0.0.1"),
    "port": int(os.environ.get("NOOKERY_TEST_PG_PORT", "5432")),
    "user": os.environ.get("NOOKERY_TEST_PG_USER", "postgres"),
    "password": os.environ.get("NOOKERY_TEST_PG_PASSWORD", ""),
    "dbname": os.environ.get("NOOKERY_TEST_PG_DB", "postgres"),
}
SECRET = "test-secret-key"
ADMIN_PASSWORD = "admin-password"


def free_port():
    # Free on every address, as the server binds it: a port another process uses from another
    # loopback address (127.0.11.98, say) is free on 127.0.0.1 but not for the server.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_token(claims, secret=SECRET, header=None):
    header = header or {"alg": "HS256", "typ": "JWT"}
    h = b64url(json.dumps(header, separators=(",", ":")).encode())
    c = b64url(json.dumps(claims, separators=(",", ":")).encode())
    sig = hmac.new(secret.encode(), f"{h}.{c}".encode(), hashlib.sha256).digest()
    return f"{h}.{c}.{b64url(sig)}"


def bcrypt_hash(password: str) -> str:
    return crypt.crypt(password, crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 4))


def schema_files():
    """db/schema.sql, then the migrations in their order: what nookery-admin migrate applies."""
    folder = os.path.join(ROOT, "db", "migrations")
    migrations = sorted(n for n in os.listdir(folder) if n.endswith(".sql")) if os.path.isdir(folder) else []
    return [os.path.join(ROOT, "db", "schema.sql")] + [os.path.join(folder, n) for n in migrations]


def apply_schema(dbname, host=None, port=None, user=None, password=None):
    for path in schema_files():
        subprocess.run(
            ["psql", "-q", "-v", "ON_ERROR_STOP=1", "-h", host or PG["host"], "-p", str(port or PG["port"]),
             "-U", user or PG["user"], "-d", dbname, "-f", path],
            check=True, stdout=subprocess.DEVNULL,
            env={**os.environ, "PGPASSWORD": PG["password"] if password is None else password,
                 "PGOPTIONS": "-c client_min_messages=warning"})  # no notices about objects not there yet


# Accounts made here took their names a day ago: a token issued before its account took its name
# is refused, and the tokens these tests sign themselves may have been made when the tests were
# collected, before the account was.
ADD_USER = ('INSERT INTO "user" (username, password, name_taken_at) '
            "VALUES (%s, %s, now() - interval '1 day') RETURNING id")


class Database:
    """A fresh database with the schema and the migrations applied."""

    def __init__(self):
        self.name = "t_" + uuid.uuid4().hex[:12]
        admin = psycopg2.connect(**PG)
        admin.autocommit = True
        with admin.cursor() as cur:
            cur.execute(f'CREATE DATABASE "{self.name}"')
        admin.close()
        apply_schema(self.name)
        self.conn = psycopg2.connect(**{**PG, "dbname": self.name})
        self.conn.autocommit = True

    def execute(self, sql, params=None):
        with self.conn.cursor() as cur:
            cur.execute(sql, params)

    def query(self, sql, params=None):
        with self.conn.cursor() as cur:
            cur.execute(sql, params)
            return cur.fetchall()

    def scalar(self, sql, params=None):
        rows = self.query(sql, params)
        return rows[0][0] if rows else None

    def add_user(self, name, password):
        return self.scalar(ADD_USER, (name, bcrypt_hash(password)))

    def drop(self):
        self.conn.close()
        admin = psycopg2.connect(**PG)
        admin.autocommit = True
        with admin.cursor() as cur:
            cur.execute(f'DROP DATABASE IF EXISTS "{self.name}" WITH (FORCE)')
        admin.close()


class Server:
    """The real binary, started in its own directory tree."""

    def __init__(self, tree, db, env=None, env_file=None):
        self.tree = tree
        self.db = db
        self.port = free_port()
        self.bindir = os.path.join(tree, "run", "bin")
        self.public = os.path.join(tree, "web", "public")
        os.makedirs(self.bindir, exist_ok=True)
        src_public = os.path.join(ROOT, "web", "public")
        if os.path.isdir(src_public) and not os.path.exists(self.public):
            shutil.copytree(src_public, self.public, ignore=shutil.ignore_patterns("files"))
        os.makedirs(os.path.join(self.public, "files"), exist_ok=True)
        settings = {
            "APP_PORT": str(self.port),
            "DB_HOST": PG["host"],
            "DB_PORT": str(PG["port"]),
            "DB_NAME": db.name if db else "missing",
            "DB_USER": PG["user"],
            "DB_PASSWORD": PG["password"],
            "JWT_SECRET_KEY": SECRET,
            "JWT_LIFETIME": "3600",
        }
        settings.update(env or {})
        self.settings = settings
        self.env_path = os.path.join(tree, ".env")
        self.env_file = env_file
        self.write_env()
        self.proc = None
        self.stderr_path = os.path.join(tree, "stderr.log")

    def write_env(self):
        with open(self.env_path, "w") as f:
            if self.env_file is not None:
                f.write(self.env_file)
            else:
                for k, v in self.settings.items():
                    f.write(f"{k}='{v}'\n")

    def start(self, wait=True, extra_args=None, process_env=None, tries=3):
        # free_port() only finds a port that was free a moment ago; another process on the
        # machine may take it first, so a server of our own settings moves to another one.
        try:
            return self._start(wait, extra_args, process_env)
        except RuntimeError as e:
            moved = self.env_file is None and self.settings.get("APP_PORT") == str(self.port)
            if tries <= 1 or not moved or "address already in use" not in str(e):
                raise
            self.port = free_port()
            self.settings["APP_PORT"] = str(self.port)
            self.write_env()
            return self.start(wait, extra_args, process_env, tries - 1)

    def _start(self, wait, extra_args, process_env):
        self.stderr = open(self.stderr_path, "wb")
        args = [BIN, "-config", self.env_path] + (extra_args or [])
        self.proc = subprocess.Popen(args, cwd=self.bindir, stdout=subprocess.DEVNULL, stderr=self.stderr,
                                     env={**os.environ, **(process_env or {})})
        if wait:
            deadline = time.time() + 60
            while time.time() < deadline:
                if self.proc.poll() is not None:
                    raise RuntimeError("server exited: " + self.read_stderr())
                try:
                    with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                        return self
                except OSError:
                    time.sleep(0.05)
            raise RuntimeError("server did not start: " + self.read_stderr())
        return self

    def wait(self, timeout=60):
        return self.proc.wait(timeout=timeout)

    def read_stderr(self):
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.stderr.close()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def token(self, name="admin", lifetime=3600):
        return make_token({"exp": int(time.time()) + lifetime, "name": name})

    def auth(self, name="admin"):
        return {"Authorization": "Bearer " + self.token(name)}

    def request(self, method, path, token=True, headers=None, **kw):
        h = dict(self.auth() if token else {})
        h.update(headers or {})
        kw.setdefault("timeout", 60)
        return requests.request(method, self.url(path), headers=h, **kw)

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def post(self, path, **kw):
        return self.request("POST", path, **kw)

    def put(self, path, **kw):
        return self.request("PUT", path, **kw)

    def delete(self, path, **kw):
        return self.request("DELETE", path, **kw)


@pytest.fixture
def make_server(tmp_path_factory):
    """Factory: a server on a fresh database (or on db=None for none)."""
    made = []

    def make(env=None, env_file=None, start=True, db="fresh", admin=True, **kw):
        database = Database() if db == "fresh" else db
        if database is not None and admin and db == "fresh":
            database.add_user("admin", ADMIN_PASSWORD)
        tree = str(tmp_path_factory.mktemp("srv"))
        srv = Server(tree, database, env=env, env_file=env_file)
        made.append((srv, database if db == "fresh" else None))
        if start:
            srv.start(**kw)
        return srv

    yield make
    for srv, database in made:
        srv.stop()
        if database is not None:
            database.drop()


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """One server per test module, on its own database with the account admin."""
    database = Database()
    database.add_user("admin", ADMIN_PASSWORD)
    srv = Server(str(tmp_path_factory.mktemp("srv")), database)
    srv.start()
    yield srv
    srv.stop()
    database.drop()


@pytest.fixture
def srv(make_server):
    """A server of its own for one test, on an empty database with the account admin."""
    return make_server()


def place(srv, title, parent=None):
    """Adds a place through the API; returns its id."""
    r = srv.post("/api/v1/places", json={"title": title, "parent_id": parent})
    assert r.status_code == 200, r.text
    return r.json()["id"]


# The page policy of the web client's HTML, as the server sends it.
CLIENT_POLICY = ("default-src 'self'; img-src 'self' blob: data:; worker-src 'self'; manifest-src 'self'; "
                 "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'self'")
