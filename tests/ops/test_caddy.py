"""The service behind Debian's caddy with deploy/caddy/Caddyfile, at a host root, its certificate
from Caddy's own CA (`tls internal` in place of the automatic public one): the web client, the
API and search texts as sent, plain HTTP sent to HTTPS, and the client as Caddy saw it."""
import json
import os
import shutil
import socket
import subprocess
import time

import pytest

from conftest import ADMIN_PASSWORD, ROOT, port
from test_proxy import SEARCHES, installed, served  # noqa: F401 (a fixture)

HOST = "inventory.example.org"


class Caddy:
    def __init__(self, directory, upstream):
        self.dir = directory
        self.http, self.https = port(), port()
        with open(os.path.join(ROOT, "deploy", "caddy", "Caddyfile")) as f:
            site = f.read()
        for old, new in [(f"{HOST} {{\n", f"{HOST} {{\n\ttls internal\n\tbind 127.0.0.1\n"),
                         ("reverse_proxy 127.0.0.1:8080", f"reverse_proxy 127.0.0.1:{upstream}")]:
            assert old in site, f"{old!r} is no longer in deploy/caddy/Caddyfile"
            site = site.replace(old, new)
        os.makedirs(directory, exist_ok=True)
        self.conf = os.path.join(directory, "Caddyfile")
        with open(self.conf, "w") as f:
            f.write(f"{{\n\tadmin off\n\thttp_port {self.http}\n\thttps_port {self.https}\n"
                    f"\tskip_install_trust\n}}\n\n{site}")
        self.env = {**os.environ, "HOME": directory, "XDG_DATA_HOME": os.path.join(directory, "data"),
                    "XDG_CONFIG_HOME": os.path.join(directory, "config")}
        self.proc = subprocess.Popen(["caddy", "run", "--adapter", "caddyfile", "--config", self.conf],
                                     env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(directory, "caddy.log"), "wb"))
        self.root = os.path.join(directory, "data", "caddy", "pki", "authorities", "local", "root.crt")
        deadline = time.time() + 60
        while True:
            assert self.proc.poll() is None, open(os.path.join(directory, "caddy.log")).read()[-3000:]
            try:
                with socket.create_connection(("127.0.0.1", self.https), timeout=0.5):
                    if os.path.exists(self.root) and self.curl(f"https://{HOST}:{self.https}/").returncode == 0:
                        break
            except OSError:
                pass
            assert time.time() < deadline, "caddy did not serve " + HOST
            time.sleep(0.1)

    def curl(self, url, *args):
        return subprocess.run(["curl", "-sS", "--max-time", "30", "--cacert", self.root,
                               "--resolve", f"{HOST}:{self.https}:127.0.0.1", "--resolve",
                               f"{HOST}:{self.http}:127.0.0.1", *args, url], capture_output=True, timeout=60)

    def get(self, path, *args):
        """(status, headers text, body) of a request through Caddy over HTTPS."""
        r = self.curl(f"https://{HOST}:{self.https}{path}", "-D", "-", *args)
        assert r.returncode == 0, r.stderr
        head, _, body = r.stdout.partition(b"\r\n\r\n")
        return int(head.split()[1]), head.decode(), body

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def caddy(work, served):
    if not shutil.which("caddy"):
        pytest.fail("caddy is missing (scripts/install-deps --tools installs it)")
    inst, token, place = served
    c = Caddy(os.path.join(work, f"caddy-{os.getpid()}-{time.monotonic_ns()}"), inst.port)
    yield c, inst, token
    c.stop()


def test_the_client_and_the_api_through_caddy(caddy):
    c, inst, token = caddy
    # Plain HTTP is sent to HTTPS.
    r = c.curl(f"http://{HOST}:{c.http}/", "-D", "-", "-o", "/dev/null")
    head = r.stdout.decode()
    assert head.split()[1] in ("301", "308"), head
    assert f"Location: https://{HOST}/\r\n" in head, head  # the port a public host has, as with nginx

    status, _, body = c.get("/")
    assert status == 200 and body == installed(inst, "index.html")

    status, _, body = c.get("/api/v1/auth/login", "-H", "Content-Type: application/json", "--data",
                            json.dumps({"username": "admin", "password": ADMIN_PASSWORD}))
    assert status == 200, body
    signed = json.loads(body)["token"]
    status, _, body = c.get("/api/v1/places", "-H", f"Authorization: Bearer {signed}")
    assert status == 200 and [p["title"] for p in json.loads(body)["places"]] == ["Attic"], body

    # Search texts reach the service as the client wrote them.
    for segment in SEARCHES:
        direct = subprocess.run(["curl", "-sS", "-w", "%{http_code}", "-H", f"Authorization: Bearer {token}",
                                 inst.url("/api/v1/things/search/" + segment)], capture_output=True, timeout=60)
        proxied = c.curl(f"https://{HOST}:{c.https}/api/v1/things/search/{segment}", "-w", "%{http_code}",
                         "-H", f"Authorization: Bearer {token}")
        assert proxied.stdout == direct.stdout, segment


def test_failed_sign_ins_count_for_the_client_caddy_saw(caddy):
    c, inst, _ = caddy
    wrong = json.dumps({"username": "admin", "password": "wrong"})
    # Each names another address itself; Caddy sends the one it saw (127.0.0.1).
    for i in range(20):
        status, _, _ = c.get("/api/v1/auth/login", "-H", "Content-Type: application/json", "-H",
                             f"X-Forwarded-For: 198.51.100.{i + 1}", "--data", wrong)
        assert status == 403
    right = json.dumps({"username": "admin", "password": ADMIN_PASSWORD})
    status, head, _ = c.get("/api/v1/auth/login", "-H", "Content-Type: application/json", "--data", right)
    assert status == 429 and "\nretry-after: " in head.lower(), head
