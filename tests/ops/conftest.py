"""Fixtures for the operations tests: an installed tree, its service run as the unit says, a real
nginx in front, and the README's shell blocks run against them.

tests/ops/run starts a throwaway PostgreSQL cluster and exports NOOKERY_TEST_PG_* (read by the
API tests' Database helper), NOOKERY_OPS_BUILD (the release build to install) and NOOKERY_OPS_WORK
(a directory everyone may enter: the service runs as nobody, as it runs as nookery in production).
"""
import importlib.util
import io
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import uuid
from collections import Counter

import psycopg2
import pytest
import requests
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
import svc  # noqa: E402


def _load_api_helpers():
    spec = importlib.util.spec_from_file_location("nookery_api_helpers", os.path.join(ROOT, "tests", "api",
                                                                                        "conftest.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


api = _load_api_helpers()
PG = api.PG
BUILD = os.environ.get("NOOKERY_OPS_BUILD", os.path.join(ROOT, "build", "release"))
WORK = os.environ.get("NOOKERY_OPS_WORK", "")
ADMIN_PASSWORD = "ops-admin-password"
SECRET = "ops-secret-" + uuid.uuid4().hex

# Loopback ports of these tests; the cluster of tests/ops/run has 29310.
_PORTS = iter([p for p in range(29300, 29400) if p != 29310])


def port():
    """The next free port of the range."""
    for p in _PORTS:
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", p))
            except OSError:
                continue
        return p
    raise RuntimeError("no free port left in 29300-29399")


@pytest.fixture(scope="session")
def work():
    if not WORK:
        pytest.exit("NOOKERY_OPS_WORK is not set: run the operations tests with tests/ops/run (make test-ops)", 2)
    return WORK


def empty_database():
    """A new database owned by the test role, without any table."""
    name = "ops_" + uuid.uuid4().hex[:12]
    admin = psycopg2.connect(**PG)
    admin.autocommit = True
    with admin.cursor() as cur:
        cur.execute(f'CREATE DATABASE "{name}"')
    admin.close()
    return name


def drop_database(name):
    admin = psycopg2.connect(**PG)
    admin.autocommit = True
    with admin.cursor() as cur:
        cur.execute(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')
    admin.close()


class DB:
    """Direct access to one database."""

    def __init__(self, name):
        self.name = name
        self.conn = psycopg2.connect(**{**PG, "dbname": name})
        self.conn.autocommit = True

    def query(self, sql, params=None):
        with self.conn.cursor() as cur:
            cur.execute(sql, params)
            return cur.fetchall() if cur.description else None

    def scalar(self, sql, params=None):
        rows = self.query(sql, params)
        return rows[0][0] if rows else None

    def close(self):
        self.conn.close()


class Install:
    """`cmake --install` of the release build into <dir>/opt/nookery, owned as the README says."""

    def __init__(self, base, dbname):
        self.base = base
        self.prefix = os.path.join(base, "opt", "nookery")
        self.state = os.path.join(base, "state")
        self.dbname = dbname
        os.makedirs(self.state, exist_ok=True)
        subprocess.run(["cmake", "--install", BUILD, "--prefix", self.prefix], check=True,
                       stdout=subprocess.DEVNULL)
        uid, gid = svc.account("nookery")
        os.chown(os.path.join(self.prefix, "web", "public", "files"), uid, gid)
        os.chmod(os.path.join(self.prefix, "web", "public", "files"), 0o750)
        self.settings = {
            "APP_PORT": str(port()),
            "DB_HOST": PG["host"], "DB_PORT": str(PG["port"]), "DB_NAME": dbname,
            "DB_USER": PG["user"], "DB_PASSWORD": PG["password"],
            "JWT_SECRET_KEY": SECRET, "JWT_LIFETIME": "3600",
            "BASIC_AUTH_USER": "ops", "BASIC_AUTH_PASSWORD": "ops-metrics",
            # nginx in front, on this host (README, "Running behind a reverse proxy").
            "TRUSTED_PROXIES": "127.0.0.1",
        }
        self.write_env()
        self.services = []
        self._db = None

    def db(self):
        if self._db is None:
            self._db = DB(self.dbname)
        return self._db

    @property
    def env_path(self):
        return os.path.join(self.prefix, ".env")

    @property
    def files(self):
        return os.path.join(self.prefix, "web", "public", "files")

    @property
    def port(self):
        return int(self.settings["APP_PORT"])

    def write_env(self):
        with open(self.env_path, "w") as f:
            f.writelines(f"{k}='{v}'\n" for k, v in self.settings.items())
        # root:nookery 0640, as the README installs it: readable by the service, not writable.
        os.chown(self.env_path, 0, svc.account("nookery")[1])
        os.chmod(self.env_path, 0o640)

    def admin(self, *args, stdin="", cwd="/", user=None):
        """nookery-admin of the installed tree; with no -config it finds <prefix>/.env itself."""
        cmd = [os.path.join(self.prefix, "bin", "nookery-admin"), *args]
        if user:
            cmd = ["runuser", "-u", user, "--"] + cmd
        return subprocess.run(cmd, input=stdin, capture_output=True, text=True, cwd=cwd, timeout=300,
                              env={"PATH": os.environ["PATH"], "LANG": "C.UTF-8"})

    def service(self, name="nookery"):
        s = svc.Service(name, self.prefix, self.state)
        self.services.append(s)
        return s

    def url(self, path, port=None):
        return f"http://127.0.0.1:{port or self.port}{path}"

    def stop_all(self):
        for s in self.services:
            s.stop()
        if self._db is not None:
            self._db.close()


@pytest.fixture
def install(work):
    """An installed tree on a database that migrate has brought up to date, with the account admin."""
    made = []

    def make(migrate=True, admin=True):
        dbname = empty_database()
        inst = Install(os.path.join(work, "i-" + uuid.uuid4().hex[:8]), dbname)
        made.append(inst)
        if migrate:
            r = inst.admin("migrate")
            assert r.returncode == 0, r.stderr
        if admin:
            r = inst.admin("add-user", "admin", stdin=ADMIN_PASSWORD + "\n")
            assert r.returncode == 0, r.stderr
        return inst

    yield make
    for inst in made:
        inst.stop_all()
        drop_database(inst.dbname)


def login(base_url, verify=True):
    r = requests.post(base_url + "api/v1/auth/login", json={"username": "admin", "password": ADMIN_PASSWORD},
                      timeout=60, verify=verify)
    assert r.status_code == 200, r.text
    return r.json()["token"]


def bearer(token):
    return {"Authorization": "Bearer " + token}


def jpeg(width=64, height=48, seed=1):
    """A small picture whose pixels tell it apart from others."""
    img = Image.new("RGB", (width, height), ((seed * 40) % 256, (seed * 90) % 256, 200))
    for x in range(width):
        img.putpixel((x, (x * seed) % height), (255, 255, 255))
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=90)
    return buf.getvalue()


# --- nginx ---------------------------------------------------------------------------------------

def site_config(name, substitutions):
    """deploy/nginx/<name> with each (text, replacement) applied; each text must occur in the file."""
    with open(os.path.join(ROOT, "deploy", "nginx", name)) as f:
        text = f.read()
    for old, new in substitutions:
        assert old in text, f"{old!r} is no longer in deploy/nginx/{name}"
        text = text.replace(old, new)
    return text


class Nginx:
    """Debian's nginx with a configuration of its own in a directory of its own."""

    def __init__(self, directory, site, ports):
        self.dir = directory
        self.ports = ports
        os.makedirs(self.dir, exist_ok=True)
        self.conf = os.path.join(self.dir, "nginx.conf")
        self.access_log = os.path.join(self.dir, "access.log")
        with open(os.path.join(self.dir, "site.conf"), "w") as f:
            f.write(site)
        d = self.dir
        with open(self.conf, "w") as f:
            f.write(f"""# Test harness: the site file is deploy/nginx/ with its addresses replaced.
user root;
worker_processes 2;
pid {d}/nginx.pid;
error_log {d}/error.log warn;
daemon off;
events {{ worker_connections 512; }}
http {{
    log_format ops '"$upstream_addr" $status "$request"';
    access_log {d}/access.log ops;
    client_body_temp_path {d}/body;
    proxy_temp_path {d}/proxy;
    fastcgi_temp_path {d}/fastcgi;
    uwsgi_temp_path {d}/uwsgi;
    scgi_temp_path {d}/scgi;
    include {d}/site.conf;
}}
""")
        self.proc = None

    def start(self):
        args = ["nginx", "-p", self.dir + "/", "-e", os.path.join(self.dir, "error.log"), "-c", self.conf]
        check = subprocess.run(args + ["-t", "-q"], capture_output=True, text=True)
        assert check.returncode == 0, check.stderr
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 30
        for p in self.ports:
            while True:
                if self.proc.poll() is not None:
                    raise RuntimeError("nginx ended: " + self.proc.stderr.read().decode(errors="replace"))
                try:
                    with socket.create_connection(("127.0.0.1", p), timeout=0.5):
                        break
                except OSError:
                    if time.time() > deadline:
                        raise RuntimeError(f"nginx is not listening on {p}")
                    time.sleep(0.05)
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGQUIT)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def upstreams(self, pattern=None):
        """How many logged requests each upstream answered (only those matching pattern). A request
        passed on after a failure counts for the last one tried."""
        counts = Counter()
        with open(self.access_log) as f:
            for line in f:
                m = re.match(r'"([^"]*)" (.*)', line)
                if pattern is None or re.search(pattern, m.group(2)):
                    counts[m.group(1).split(", ")[-1]] += 1
        return counts

    def tries(self, pattern):
        """The upstream addresses tried for each logged request matching pattern, in log order."""
        with open(self.access_log) as f:
            return [m.group(1).split(", ") for m in (re.match(r'"([^"]*)" (.*)', line) for line in f)
                    if re.search(pattern, m.group(2))]


@pytest.fixture
def nginx(work):
    made = []

    def make(site, ports):
        n = Nginx(os.path.join(work, "nginx-" + uuid.uuid4().hex[:8]), site, ports)
        made.append(n)
        return n.start()

    yield make
    for n in made:
        n.stop()


@pytest.fixture(scope="session")
def cert(work):
    """A self-signed certificate for 127.0.0.1: (certificate, key)."""
    d = os.path.join(work, "tls")
    os.makedirs(d, exist_ok=True)
    crt, key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", crt],
                   check=True, capture_output=True)
    return crt, key


# --- the README ---------------------------------------------------------------------------------

def readme_block(heading):
    """The first ```sh block below the README heading with this text (any level)."""
    with open(os.path.join(ROOT, "README.md")) as f:
        lines = f.read().split("\n")
    start = next((i for i, line in enumerate(lines) if re.fullmatch(r"#+ " + re.escape(heading), line)), None)
    assert start is not None, f"the README has no heading {heading!r}"
    level = len(lines[start]) - len(lines[start].lstrip("#"))
    i = start + 1
    while i < len(lines):
        m = re.match(r"(#+) ", lines[i])
        if m and len(m.group(1)) <= level:
            break
        if lines[i].strip() == "```sh":
            end = lines.index("```", i + 1)
            return "\n".join(lines[i + 1:end])
        i += 1
    raise AssertionError(f"no ```sh block below the README heading {heading!r}")


def readme_section(heading):
    """The README's text below the heading with this text, up to the next heading of its level or above."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    m = re.search(r"^(#+) " + re.escape(heading) + r"\n", text, re.M)
    assert m, f"the README has no heading {heading!r}"
    end = re.search(r"^#{1,%d} " % len(m.group(1)), text[m.end():], re.M)
    return text[m.end():m.end() + end.start()] if end else text[m.end():]


# The README's commands as an operator types them, run here: sudo becomes the account named
# (nookery stands in as nobody), systemctl drives svc.py, install and chown map nookery too.
MOCKS = r"""
as_account() {
  local who=$1; shift
  case $who in nookery) who=nobody ;; esac
  if [ "$who" = root ]; then "$@"; else runuser -u "$who" -- "$@"; fi
}
sudo() {
  local who=root
  while [ $# -gt 0 ]; do
    case $1 in -u) who=$2; shift 2 ;; -*) shift ;; *) break ;; esac
  done
  as_account "$who" "$@"
}
map_owner() { sed -e 's/^nookery:nookery$/nobody:nogroup/' -e 's/^nookery$/nobody/'; }
install() {
  local args=()
  while [ $# -gt 0 ]; do
    case $1 in
      -o) args+=(-o "$(map_owner <<<"$2")"); shift 2 ;;
      -g) args+=(-g "$(sed 's/^nookery$/nogroup/' <<<"$2")"); shift 2 ;;
      *) args+=("$1"); shift ;;
    esac
  done
  command install "${args[@]}"
}
chown() {
  local args=()
  for a; do case $a in nookery*) args+=("$(map_owner <<<"$a")") ;; *) args+=("$a") ;; esac; done
  command chown "${args[@]}"
}
systemctl() { /usr/bin/python3 "$OPS_SVC" "$@"; }
"""


def run_readme(heading, install, substitutions=(), env=None):
    """Runs the README block below heading against the installed tree; returns the completed process."""
    text = readme_block(heading).replace("/opt/nookery", install.prefix)
    for old, new in substitutions:
        assert old in text, f"{old!r} is no longer in the README block {heading!r}"
        text = text.replace(old, new)
    script = "set -euo pipefail\n" + MOCKS + "\n" + text + "\n"
    return subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=600, cwd=ROOT,
                          env={**os.environ, "OPS_SVC": os.path.join(HERE, "svc.py"),
                               "NOOKERY_OPS_PREFIX": install.prefix, "NOOKERY_OPS_STATE": install.state,
                               **(env or {})})


def copy_db_dir(install, target):
    """The installed db/ folder copied to target, for migrate runs with -schema."""
    shutil.copytree(os.path.join(install.prefix, "db"), target)
    return os.path.join(target, "schema.sql")
