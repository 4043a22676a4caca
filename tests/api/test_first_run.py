"""`make run` from a clean clone: first run, second run, and a configuration of one's own.

Slow (a PostgreSQL cluster is created): deselect with -m "not slow". The clone gets the binaries
under test copied into build/bin and runs `scripts/run --no-build`, i.e. everything `make run` does
after installing and building; NOOKERY_FIRST_RUN_BUILD=1 runs the whole `make run` there instead.
"""
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time

import pytest
import requests

from conftest import ADMIN_PASSWORD, BIN, PG, ROOT, Database, free_port

pytestmark = pytest.mark.slow

ADMIN = os.environ.get("NOOKERY_ADMIN_BIN", os.path.join(os.path.dirname(BIN), "nookery-admin"))
FULL_BUILD = os.environ.get("NOOKERY_FIRST_RUN_BUILD") == "1"
PASSWORD_LINE = re.compile(r'created the account "admin" with the password\s+(\S+)')


class MakeRun:
    """`make run` in a checkout, its output collected, stopped with its whole process group."""

    def __init__(self, repo, env=None):
        args = ["make", "run"] if FULL_BUILD else ["scripts/run", "--no-build"]
        self.lines = []
        self.proc = subprocess.Popen(args, cwd=repo, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     start_new_session=True,
                                     env={**os.environ, "ASAN_OPTIONS": "detect_leaks=0", **(env or {})})
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line)

    def output(self):
        return "".join(self.lines)

    def wait_for_port(self, port, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                self.reader.join(5)
                raise AssertionError("make run ended early:\n" + self.output())
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                    return
            except OSError:
                time.sleep(0.1)
        raise AssertionError("the service never answered:\n" + self.output())

    def wait_for_text(self, text, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline and text not in self.output() and self.proc.poll() is None:
            time.sleep(0.1)
        assert text in self.output(), self.output()

    def stop(self, sig=signal.SIGTERM):
        """SIGINT to the whole group is what Ctrl-C in a terminal sends."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, sig)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.reader.join(5)
        return self.proc.returncode


@pytest.fixture
def clean_clone():
    # The cluster runs as "postgres" when we are root: every folder on the way must be open to it.
    base = tempfile.mkdtemp(prefix="nk-first-run-")
    os.chmod(base, 0o755)
    repo = os.path.join(base, "clone")
    subprocess.run(["git", "clone", "-q", ROOT, repo], check=True)
    assert not os.path.exists(os.path.join(repo, ".env"))
    if not FULL_BUILD:
        os.makedirs(os.path.join(repo, "build", "bin"))
        for binary in (BIN, ADMIN):
            shutil.copy2(binary, os.path.join(repo, "build", "bin"))
    runs = []

    def start(env=None):
        runs.append(MakeRun(repo, env))
        return runs[-1]

    yield repo, start
    for r in runs:
        r.stop()
    cluster = os.path.join(repo, ".local", "pg")
    if os.path.isdir(cluster):
        subprocess.run([os.path.join(repo, "scripts", "pg-cluster"), "stop", cluster], capture_output=True)
    shutil.rmtree(base, ignore_errors=True)


def env_lines(path):
    with open(path) as f:
        return dict(line.strip().split("=", 1) for line in f if re.match(r"^[A-Z_]+=", line))


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


def cluster_running(repo):
    return subprocess.run([os.path.join(repo, "scripts", "pg-cluster"), "status", os.path.join(repo, ".local", "pg")],
                          capture_output=True).returncode == 0


def this_machines_ipv4():
    out = subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split()
    return [a for a in out if re.fullmatch(r"\d+(\.\d+){3}", a) and not a.startswith("127.")]


def sign_in(port, password):
    return requests.post(f"http://127.0.0.1:{port}/api/v1/auth/login",
                         json={"username": "admin", "password": password}, timeout=60)


def test_make_run_sets_everything_up_once_and_reuses_it(clean_clone):
    repo, start = clean_clone
    app_port, db_port, tls_port = free_port(), free_port(), free_port()
    first = start({"APP_PORT": str(app_port), "DB_PORT": str(db_port), "APP_TLS_PORT": str(tls_port)})
    first.wait_for_port(app_port, 1800 if FULL_BUILD else 180)
    # Once it listens, it says where to go, with what account, where the data is and how to stop.
    first.wait_for_text("To stop:", 30)
    out = first.output()
    m = PASSWORD_LINE.search(out)
    assert m, out
    password = m.group(1)
    closing = out[out.index("Nookery is running."):]
    assert f"On this machine:             http://localhost:{app_port}/  or  https://localhost:{tls_port}/" in closing, \
        closing
    # Phones get the https:// addresses (HOST.local first where avahi answers for it), and /trust
    # over plain HTTP with the fingerprint of the CA made for this checkout.
    phone = re.search(r"On a phone on this network:  (.*)", closing).group(1)
    lan = this_machines_ipv4()
    names = ([socket.gethostname().split(".")[0] + ".local"] if shutil.which("avahi-daemon") and subprocess.run(
        ["avahi-daemon", "--check"]).returncode == 0 else []) + lan
    if lan:
        assert phone == "  or  ".join(f"https://{a}:{tls_port}/" for a in names), phone
        assert f"Once per phone, to trust it: http://{lan[0]}:{app_port}/trust" in closing, closing
    else:
        assert phone == "no network address found on this machine", phone
    tls = os.path.join(repo, ".local", "tls")
    fingerprint = subprocess.run(["openssl", "x509", "-in", os.path.join(tls, "ca.crt"), "-noout", "-fingerprint",
                                  "-sha256"], capture_output=True, text=True).stdout.split("=", 1)[1].strip()
    assert fingerprint in closing, closing
    for key in ("ca.key", "server.key"):
        assert stat.S_IMODE(os.stat(os.path.join(tls, key)).st_mode) == 0o600, key
    # The secure address answers with the certificate made for this machine.
    r = requests.get(f"https://localhost:{tls_port}/api/v1/auth/check", verify=os.path.join(tls, "ca.crt"),
                     timeout=60)
    assert r.status_code == 403
    assert password in closing and "build/bin/nookery-admin set-password admin" in closing, closing
    cluster = os.path.realpath(os.path.join(repo, ".local", "pg"))
    assert f"Database:  private PostgreSQL in {cluster} on 127.0.0.1:{db_port}" in closing, closing
    assert "To stop:   Ctrl-C stops Nookery, then its database" in closing, closing
    r = sign_in(app_port, password)
    assert r.status_code == 200, r.text
    token = r.json()["token"]
    r = requests.get(f"http://127.0.0.1:{app_port}/api/v1/auth/check",
                     headers={"Authorization": "Bearer " + token}, timeout=60)
    assert r.json() == {"username": "admin"}

    env_path = os.path.join(repo, ".env")
    assert stat.S_IMODE(os.stat(env_path).st_mode) == 0o600
    settings = env_lines(env_path)
    assert re.fullmatch(r"[0-9a-f]{64}", settings["JWT_SECRET_KEY"])
    assert len(settings["DB_PASSWORD"]) >= 32
    assert settings["NOOKERY_LOCAL_CLUSTER"] == "1"
    assert (settings["APP_PORT"], settings["DB_PORT"]) == (str(app_port), str(db_port))
    assert {k: settings[k] for k in ("TLS_CERT_FILE", "TLS_KEY_FILE", "TLS_CA_FILE", "APP_TLS_PORT")} == {
        "TLS_CERT_FILE": f"'{tls}/server.crt'", "TLS_KEY_FILE": f"'{tls}/server.key'",
        "TLS_CA_FILE": f"'{tls}/ca.crt'", "APP_TLS_PORT": f"'{tls_port}'"}
    assert os.path.isfile(os.path.join(repo, ".local", "pg", "data", "PG_VERSION"))
    # Every key of .env.example is in .env, with the same comments around it.
    with open(os.path.join(repo, ".env.example")) as f:
        example = f.read()
    assert set(env_lines(os.path.join(repo, ".env.example"))) == set(settings)
    with open(env_path) as f:
        assert [l for l in f.read().splitlines() if l.startswith("#")] == \
            [l for l in example.splitlines() if l.startswith("#")]
    # Ctrl-C stops the service, then the database it started.
    assert first.stop(signal.SIGINT) == 0, first.output()
    assert not listening(app_port) and not listening(db_port), first.output()
    assert not cluster_running(repo)
    with open(env_path, "rb") as f:
        env_before = f.read()

    # Again, without the port variables, with the database already running: the file keeps the
    # ports, nothing is made twice, and the database that ran before stays running.
    subprocess.run([os.path.join(repo, "scripts", "pg-cluster"), "start", cluster, str(db_port)], check=True,
                   capture_output=True)
    second = start()
    second.wait_for_port(app_port, 120)
    second.wait_for_text("To stop:", 30)
    assert "To stop:   Ctrl-C stops Nookery\n" in second.output(), second.output()
    assert "Account:   admin (passwords as set;" in second.output(), second.output()
    assert "created the account" not in second.output()
    assert "certificate authority" not in second.output() and "new server certificate" not in second.output()
    assert password not in second.output()
    assert sign_in(app_port, password).status_code == 200
    with open(env_path, "rb") as f:
        assert f.read() == env_before
    # The first run's token is still good: same key, same account.
    r = requests.get(f"http://127.0.0.1:{app_port}/api/v1/auth/check",
                     headers={"Authorization": "Bearer " + token}, timeout=60)
    assert r.status_code == 200
    r = subprocess.run([os.path.join(repo, "build", "bin", "nookery-admin"), "list-users"], cwd=repo,
                       capture_output=True, text=True, env={**os.environ, "ASAN_OPTIONS": "detect_leaks=0"})
    assert r.returncode == 0 and r.stdout == "admin\n", r.stderr
    assert second.stop(signal.SIGINT) == 0, second.output()
    assert not listening(app_port)
    assert cluster_running(repo) and listening(db_port)


def test_a_failing_build_step_shows_its_last_lines_and_its_log(clean_clone):
    repo, start = clean_clone
    # install-deps finds everything in place and says nothing; the build then fails.
    with open(os.path.join(repo, "Makefile"), "a") as f:
        f.write("\nbuild:\n\t@echo checking the build\n\t@echo the compiler says no >&2; exit 3\n")
    run = subprocess.run(["scripts/run"], cwd=repo, capture_output=True, text=True, timeout=600,
                         env={**os.environ, "MAKEFLAGS": "", "APP_PORT": str(free_port()), "DB_PORT": str(free_port())})
    log = os.path.join(repo, ".local", "log", "build.log")
    assert run.returncode != 0
    assert "the build failed" in run.stderr and "the compiler says no" in run.stderr, run.stderr
    assert f"the whole output is in {log}" in run.stderr, run.stderr
    assert "checking the build" not in run.stdout + run.stderr.split("the last lines")[0]
    with open(log) as f:
        assert "checking the build" in f.read()


def test_an_env_naming_a_database_of_ones_own_is_used_as_it_is(clean_clone):
    repo, start = clean_clone
    db = Database()
    try:
        db.add_user("admin", ADMIN_PASSWORD)
        app_port = free_port()
        with open(os.path.join(repo, ".env"), "w") as f:
            f.write(f"APP_PORT={app_port}\nDB_HOST={PG['host']}\nDB_PORT={PG['port']}\nDB_NAME={db.name}\n"
                    f"DB_USER={PG['user']}\nDB_PASSWORD='{PG['password']}'\nJWT_SECRET_KEY=own-key\n"
                    "JWT_LIFETIME=60\n")
        with open(os.path.join(repo, ".env"), "rb") as f:
            written = f.read()
        run = start()
        run.wait_for_port(app_port, 120)
        assert sign_in(app_port, ADMIN_PASSWORD).status_code == 200
        assert "created the account" not in run.output()
        assert not os.path.exists(os.path.join(repo, ".local"))
        assert db.query('SELECT username FROM "user"') == [("admin",)]
        with open(os.path.join(repo, ".env"), "rb") as f:
            assert f.read() == written
        run.stop()
    finally:
        db.drop()


def test_a_port_in_use_is_named_before_anything_starts(clean_clone):
    repo, start = clean_clone
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        app_port, db_port = taken.getsockname()[1], free_port()
        run = start({"APP_PORT": str(app_port), "DB_PORT": str(db_port)})
        assert run.proc.wait(timeout=120) != 0
        run.reader.join(5)
    out = run.output()
    assert f"another program already listens on port {app_port}" in out, out
    assert "Nookery is running." not in out and "created the account" not in out, out
    assert not os.path.exists(os.path.join(repo, ".local", "pg")) and not listening(db_port)


def test_a_service_that_cannot_start_still_shows_the_new_password_and_stops_its_database(clean_clone):
    repo, start = clean_clone
    db_port = free_port()
    # Written into .env as it is; the service refuses it when it starts.
    run = start({"APP_PORT": "99999", "DB_PORT": str(db_port)})
    assert run.proc.wait(timeout=180) != 0
    run.reader.join(5)
    out = run.output()
    assert "invalid port" in out and "Nookery ended with exit status 1" in out, out
    assert PASSWORD_LINE.search(out), out
    assert "Nookery is running." not in out
    assert not cluster_running(repo) and not listening(db_port), out
