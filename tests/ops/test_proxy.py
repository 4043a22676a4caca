"""The service behind Debian's nginx with the site files of deploy/nginx: under a path prefix
(/nookery/, X-Forwarded-Prefix) and at a host root, TLS ending in nginx. The web client, the
API, the photographs, /docs and /metrics all work through it, in a browser too."""
import http.client
import io
import json
import os
import re
import ssl
import subprocess
from urllib.parse import urljoin

import pytest
import requests
from PIL import Image

from conftest import ADMIN_PASSWORD, ROOT, bearer, jpeg, login, port, site_config

LAYOUTS = {
    "prefix": ("nookery-prefix.conf", "/nookery/", "example.org"),
    "root": ("nookery-root.conf", "/", "inventory.example.org"),
}
# Search segments as a client sends them, escapes included: the proxy must pass them on as sent
# (nginx's own prefix stripping would decode %2B into a "+", which the service reads as a blank).
SEARCHES = ["lamp", "desk%20lamp", "desk+lamp", "desk%2Blamp", "a%2Flamp", "%D0%BB%D0%B0%D0%BC%D0%BF%D0%B0", "50%25",
            "la"]


@pytest.fixture
def served(install):
    """A running installation with a place, its photograph, and two things."""
    inst = install()
    inst.service().start()
    direct = inst.url("/")
    token = login(direct)
    r = requests.post(direct + "api/v1/places", json={"title": "Attic"}, headers=bearer(token), timeout=60)
    assert r.status_code == 200, r.text
    place = r.json()["id"]
    for title in ("Desk lamp", "Лампа"):
        r = requests.post(direct + "api/v1/things", json={"title": title, "place_id": place}, headers=bearer(token),
                          timeout=60)
        assert r.status_code == 200, r.text
    r = requests.post(direct + "api/v1/images", headers=bearer(token), timeout=60,
                      files=[("place_id", (None, str(place))), ("files", ("attic.jpg", jpeg(), "image/jpeg"))])
    assert r.status_code == 200, r.text
    return inst, token, place


def behind_nginx(nginx, cert, inst, layout):
    name, prefix, host = LAYOUTS[layout]
    https, http = port(), port()
    crt, key = cert
    site = site_config(name, [
        ("listen 443 ssl http2;", f"listen 127.0.0.1:{https} ssl http2;"),
        ("listen 80;", f"listen 127.0.0.1:{http};"),
        (f"/etc/letsencrypt/live/{host}/fullchain.pem", crt),
        (f"/etc/letsencrypt/live/{host}/privkey.pem", key),
        ("server 127.0.0.1:8080;", f"server 127.0.0.1:{inst.port};"),
    ])
    nginx(site, [https, http])
    return f"https://127.0.0.1:{https}{prefix}", f"http://127.0.0.1:{http}{prefix}"


def installed(inst, rel):
    with open(os.path.join(inst.prefix, "web", "public", rel), "rb") as f:
        return f.read()


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_web_client_api_photographs_docs_and_metrics_through_nginx(served, nginx, cert, layout):
    inst, _, place = served
    base, plain = behind_nginx(nginx, cert, inst, layout)
    prefix = LAYOUTS[layout][1]
    crt = cert[0]

    def get(url, **kw):
        return requests.get(url, verify=crt, timeout=60, allow_redirects=False, **kw)

    # Plain HTTP is sent to TLS.
    r = get(plain)
    assert r.status_code == 301 and r.headers["Location"] == f"https://127.0.0.1{prefix}"
    if prefix != "/":
        r = get(base.rstrip("/"))
        assert r.status_code == 301 and r.headers["Location"].endswith(prefix)

    # The web client and every file its page names, relative to the page.
    r = get(base)
    assert r.status_code == 200 and r.content == installed(inst, "index.html")
    assets = [a for a in re.findall(r'(?:src|href)="([^"]+)"', r.text) if not a.startswith("data:")]
    assert assets and all(not a.startswith(("/", "http")) for a in assets), assets
    for a in assets:
        r = get(urljoin(base, a))
        assert r.status_code == 200 and r.content == installed(inst, os.path.normpath(a)), a

    # The API: sign in and read through the proxy.
    token = login(base, verify=crt)
    r = get(base + "api/v1/places", headers=bearer(token))
    assert r.status_code == 200 and [p["title"] for p in r.json()["places"]] == ["Attic"], r.text

    # The photograph, by the path the API gives, next to the page.
    r = get(base + f"api/v1/images/place/{place}", headers=bearer(token))
    assert r.status_code == 200, r.text
    [image] = r.json()["images"]
    assert image["image"].startswith("/files/")
    r = get(urljoin(base, image["image"].lstrip("/")))
    assert r.status_code == 200 and r.headers["Content-Type"] == "image/jpeg"
    assert r.content == installed(inst, image["image"].lstrip("/"))

    # The API description finds its document under the prefix.
    r = get(base + "docs/")
    assert r.status_code == 301 and r.headers["Location"] == f"{prefix}docs/index.html"
    r = get(urljoin(base, r.headers["Location"]))
    assert r.status_code == 200 and f'"{prefix}docs/doc.json"' in r.text
    r = get(base + "docs/doc.json")
    assert r.status_code == 200 and r.json()["swagger"] == "2.0"

    r = get(base + "metrics", auth=("ops", "ops-metrics"))
    assert r.status_code == 200
    r = get(base + "metrics")
    assert r.status_code == 401


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_search_segments_reach_the_service_as_sent(served, nginx, cert, layout):
    inst, token, _ = served
    base, _ = behind_nginx(nginx, cert, inst, layout)
    for segment in SEARCHES:
        direct = requests.get(inst.url("/api/v1/things/search/" + segment), headers=bearer(token), timeout=60)
        proxied = requests.get(base + "api/v1/things/search/" + segment, headers=bearer(token), timeout=60,
                               verify=cert[0])
        assert (proxied.status_code, proxied.content) == (direct.status_code, direct.content), segment
    # The table holds both outcomes, so the comparison above means something.
    codes = {requests.get(inst.url("/api/v1/things/search/" + s), headers=bearer(token), timeout=60).status_code
             for s in SEARCHES}
    assert codes == {200, 400}


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_the_web_client_in_a_browser_through_nginx(served, nginx, cert, layout):
    inst, _, _ = served
    base, _ = behind_nginx(nginx, cert, inst, layout)
    r = subprocess.run(["node", os.path.join(ROOT, "tests", "ops", "browser.mjs")], capture_output=True, text=True,
                       timeout=300, env={**os.environ, "OPS_URL": base, "OPS_USER": "admin",
                                         "OPS_PASSWORD": ADMIN_PASSWORD, "OPS_PLACE": "Attic"})
    assert r.returncode == 0, r.stderr
    seen = json.loads(r.stdout)
    assert seen["failed"] == [] and seen["errors"] == [], seen
    # Nothing outside the prefix: the client, its API calls, the photograph, the viewer.
    outside = [u for u in seen["requests"] if not u.startswith(base) and not u.startswith(("data:", "blob:"))]
    assert outside == []
    assert any(u.startswith(base + "api/v1/") for u in seen["requests"])
    assert seen["photo"]["src"].startswith(base + "files/")
    stored = Image.open(io.BytesIO(installed(inst, seen["photo"]["src"][len(base):])))
    assert (seen["photo"]["width"], seen["photo"]["height"]) == stored.size
    assert seen["docsUrl"] == base + "docs/index.html"
    doc = requests.get(base + "docs/doc.json", verify=cert[0], timeout=60).json()
    assert seen["operations"] == sum(len(ops) for ops in doc["paths"].values())


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_failed_sign_ins_count_per_client_behind_nginx(served, nginx, cert, layout):
    """The installation trusts nginx (TRUSTED_PROXIES=127.0.0.1), which names the client."""
    inst, _, _ = served
    base, _ = behind_nginx(nginx, cert, inst, layout)
    https = re.match(r"https://127\.0\.0\.1:(\d+)(/.*)", base)
    tls = ssl.create_default_context(cafile=cert[0])

    def login_from(source, password, forwarded=None):
        conn = http.client.HTTPSConnection("127.0.0.1", int(https.group(1)), timeout=60, context=tls,
                                           source_address=(source, 0))
        headers = {"Content-Type": "application/json", **({"X-Forwarded-For": forwarded} if forwarded else {})}
        try:
            conn.request("POST", https.group(2) + "api/v1/auth/login", headers=headers,
                         body=json.dumps({"username": "admin", "password": password}))
            r = conn.getresponse()
            r.read()
            return r.status, r.getheader("Retry-After")
        finally:
            conn.close()

    for _ in range(20):
        assert login_from("127.0.0.5", "wrong") == (403, None)
    status, retry = login_from("127.0.0.5", ADMIN_PASSWORD)
    assert status == 429 and 1 <= int(retry) <= 60
    # A client that names another address itself gets nowhere: nginx sends the one it saw.
    assert login_from("127.0.0.5", ADMIN_PASSWORD, forwarded="198.51.100.1")[0] == 429
    assert login_from("127.0.0.6", ADMIN_PASSWORD) == (200, None)
    assert login(inst.url("/"))  # nginx's own address, straight to the service, is not its clients'
