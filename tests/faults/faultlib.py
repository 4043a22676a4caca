"""Shared pieces of the fault tests: the API tests' fixtures and helpers, nookery-admin, and
figures that a test measures and the run prints at its end."""
import glob
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import uuid

import psycopg2

_API = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "api", "conftest.py")
_spec = importlib.util.spec_from_file_location("nookery_api_conftest", _API)
api = importlib.util.module_from_spec(_spec)
sys.modules["nookery_api_conftest"] = api
_spec.loader.exec_module(api)

ROOT = api.ROOT
BIN = api.BIN
PG = api.PG
ADMIN = os.environ.get("NOOKERY_ADMIN_BIN", os.path.join(os.path.dirname(BIN), "nookery-admin"))

FIGURES = []


def figure(name, value):
    """Records a measured figure for the summary at the end of the run (never asserted on)."""
    FIGURES.append((name, value))


def admin(srv, *args, timeout=120):
    """nookery-admin with the server's configuration and photograph directory."""
    return subprocess.run([ADMIN, "-config", srv.env_path, "-files", os.path.join(srv.public, "files"), *args],
                          capture_output=True, text=True, timeout=timeout)


def check(srv, *args):
    """(exit status, finding lines) of nookery-admin check."""
    r = admin(srv, "check", *args)
    assert r.returncode in (0, 1), r.stderr
    return r.returncode, r.stdout.splitlines()


def files(srv):
    return sorted(os.listdir(os.path.join(srv.public, "files")))


# ---- a PostgreSQL cluster of the test's own, which it may stop and start ----
PG_CLUSTER = os.path.join(ROOT, "scripts", "pg-cluster")


def _pg_bindir():
    try:
        d = subprocess.run(["pg_config", "--bindir"], capture_output=True, text=True).stdout.strip()
        if d and os.path.exists(os.path.join(d, "pg_ctl")):
            return d
    except OSError:
        pass
    return sorted(glob.glob("/usr/lib/postgresql/*/bin"))[-1]


class Cluster:
    """A private cluster (scripts/pg-cluster) on a fixed port, with one database and its owner."""

    def __init__(self, port):
        self.port = port
        # Under /tmp: the cluster's owner (postgres when we are root) must reach the directory.
        self.dir = tempfile.mkdtemp(prefix="nk-fault-pg-", dir="/tmp")
        self.user = "nk_fault"
        self.password = uuid.uuid4().hex
        self.name = "nk_fault_db"
        self.start()
        subprocess.run([PG_CLUSTER, "create-db", self.dir, str(port), self.name, self.user, "-"],
                       input=self.password + "\n", text=True, check=True, stdout=subprocess.DEVNULL)
        api.apply_schema(self.name, host="127.0.0.1", port=port, user=self.user, password=self.password)
        with self.connect() as conn, conn.cursor() as cur:
            cur.execute(api.ADD_USER, ("admin", api.bcrypt_hash(api.ADMIN_PASSWORD)))

    def connect(self):
        conn = psycopg2.connect(host="127.0.0.1", port=self.port, user=self.user, password=self.password,
                                dbname=self.name)
        conn.autocommit = True
        return conn

    def query(self, sql, params=None):
        with self.connect() as conn, conn.cursor() as cur:
            cur.execute(sql, params)
            rows = cur.fetchall() if cur.description else None
        conn.close()
        return rows

    def scalar(self, sql, params=None):
        return self.query(sql, params)[0][0]

    def execute(self, sql, params=None):
        self.query(sql, params)

    def start(self):
        subprocess.run([PG_CLUSTER, "start", self.dir, str(self.port)], check=True, stdout=subprocess.DEVNULL)

    def stop(self, mode="fast"):
        """fast: backends are told and end; immediate: the server dies without a word to clients."""
        if mode == "fast":
            subprocess.run([PG_CLUSTER, "stop", self.dir], check=True, stdout=subprocess.DEVNULL)
            return
        subprocess.run(["runuser", "-u", "postgres", "--", os.path.join(_pg_bindir(), "pg_ctl"), "-D",
                        os.path.join(self.dir, "data"), "-m", mode, "-w", "stop"],
                       check=True, stdout=subprocess.DEVNULL)

    def server_env(self):
        return {"DB_HOST": "127.0.0.1", "DB_PORT": str(self.port), "DB_NAME": self.name, "DB_USER": self.user,
                "DB_PASSWORD": self.password}

    def destroy(self):
        subprocess.run([PG_CLUSTER, "stop", self.dir], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


def stats(values):
    """median and maximum, in milliseconds, of durations in seconds."""
    if not values:
        return "none"
    v = sorted(values)
    return f"n={len(v)} median={v[len(v) // 2] * 1000:.1f} ms max={v[-1] * 1000:.1f} ms"
