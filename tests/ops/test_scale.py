"""Two instances from the template unit, set up by the README's "Scaling out" commands, behind one
nginx upstream, sharing one PostgreSQL database and one photograph directory."""
import os
import re
import subprocess

import pytest
import requests

from conftest import bearer, jpeg, login, port, run_readme, site_config

LOAD_REQUESTS = 600


@pytest.fixture
def pair(install, nginx, cert, work):
    inst = install()
    single = inst.service("nookery")
    single.start()  # one instance first, as the install leaves it
    a, b = port(), port()
    units = os.path.join(inst.base, "etc-systemd-system")
    os.makedirs(units)
    r = run_readme("Scaling out", inst, [("8081", str(a)), ("8082", str(b)), ("/etc/systemd/system/", units + "/")])
    assert r.returncode == 0, r.stdout + r.stderr
    assert os.listdir(units) == ["nookery@.service"]
    one, two = inst.service(f"nookery@{a}"), inst.service(f"nookery@{b}")
    assert one.pid() and two.pid() and not single.pid()  # the single instance made way

    https = port()
    crt, key = cert
    site = site_config("nookery-root.conf", [
        ("listen 443 ssl http2;", f"listen 127.0.0.1:{https} ssl http2;"),
        ("listen 80;", f"listen 127.0.0.1:{port()};"),
        ("/etc/letsencrypt/live/inventory.example.org/fullchain.pem", crt),
        ("/etc/letsencrypt/live/inventory.example.org/privkey.pem", key),
        ("server 127.0.0.1:8080;", f"server 127.0.0.1:{a};\n    server 127.0.0.1:{b};"),
    ])
    proxy = nginx(site, [https])
    return inst, (one, a), (two, b), proxy, f"https://127.0.0.1:{https}/"


def test_a_token_from_one_instance_works_on_the_other(pair):
    inst, (_, a), (_, b), _, _ = pair
    for signed_on, used_on in ((a, b), (b, a)):
        token = login(inst.url("/", signed_on))
        r = requests.post(inst.url("/api/v1/places", used_on), json={"title": f"from {signed_on}"},
                          headers=bearer(token), timeout=60)
        assert r.status_code == 200, r.text
        r = requests.get(inst.url("/api/v1/places", signed_on), headers=bearer(token), timeout=60)
        assert f"from {signed_on}" in [p["title"] for p in r.json()["places"]]


def test_a_photograph_uploaded_through_one_is_served_by_the_other(pair):
    inst, (_, a), (_, b), _, base = pair
    token = login(inst.url("/", a))
    r = requests.post(inst.url("/api/v1/places", a), json={"title": "Cellar"}, headers=bearer(token), timeout=60)
    place = r.json()["id"]
    picture = jpeg(seed=5)
    r = requests.post(inst.url("/api/v1/images", a), headers=bearer(token), timeout=60,
                      files=[("place_id", (None, str(place))), ("files", ("cellar.jpg", picture, "image/jpeg"))])
    assert r.status_code == 200, r.text

    r = requests.get(inst.url(f"/api/v1/images/place/{place}", b), headers=bearer(token), timeout=60)
    [image] = r.json()["images"]
    with open(os.path.join(inst.prefix, "web", "public", image["image"].lstrip("/")), "rb") as f:
        stored = f.read()
    r = requests.get(inst.url(image["image"], b), timeout=60)
    assert r.status_code == 200 and r.content == stored
    # Written by the service account into the one directory the units let it write.
    st = os.stat(os.path.join(inst.files, image["image"][len("/files/"):]))
    assert (st.st_uid, st.st_gid) == (os.stat(inst.files).st_uid, os.stat(inst.files).st_gid) != (0, 0)


def test_a_load_run_spreads_over_both_and_survives_one_going_away(pair, cert):
    inst, (one, a), (_, b), proxy, base = pair
    token = login(base, verify=cert[0])
    r = subprocess.run(["ab", "-q", "-k", "-n", str(LOAD_REQUESTS), "-c", "12", "-H", "Authorization: Bearer " + token,
                        base + "api/v1/places/tree"], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    assert re.search(rf"Complete requests:\s+{LOAD_REQUESTS}\n", r.stdout), r.stdout
    assert re.search(r"Failed requests:\s+0\n", r.stdout) and "Non-2xx" not in r.stdout, r.stdout
    counts = proxy.upstreams(r'"GET /api/v1/places/tree ')
    assert sum(counts.values()) == LOAD_REQUESTS and set(counts) == {f"127.0.0.1:{a}", f"127.0.0.1:{b}"}, counts
    assert min(counts.values()) >= LOAD_REQUESTS // 4, counts

    # One instance stops (a restart, one at a time): the other answers everything meanwhile.
    one.stop()
    for _ in range(10):
        r = requests.get(base + "api/v1/places", headers=bearer(token), timeout=60, verify=cert[0])
        assert r.status_code == 200
    tries = proxy.tries(r'"GET /api/v1/places ')
    assert len(tries) == 10 and all(t[-1] == f"127.0.0.1:{b}" for t in tries), tries
    one.start()


def test_a_database_host_list_reaches_the_one_that_answers(install):
    """The README's replicated-cluster setting: DB_HOST lists hosts, libpq takes the read-write one."""
    inst = install()
    first_down = "127.0.0.2"  # loopback too, but nothing listens there
    inst.settings["DB_HOST"] = f"{first_down},{inst.settings['DB_HOST']}"
    inst.write_env()
    dropins = os.path.join(inst.state, "system", "nookery@.service.d")
    os.makedirs(dropins)
    with open(os.path.join(dropins, "override.conf"), "w") as f:
        f.write("[Service]\nEnvironment=PGTARGETSESSIONATTRS=read-write\n")
    p = port()
    service = inst.service(f"nookery@{p}")
    assert service.environment()["PGTARGETSESSIONATTRS"] == "read-write"
    service.start()
    token = login(inst.url("/", p))
    r = requests.post(inst.url("/api/v1/places", p), json={"title": "Written"}, headers=bearer(token), timeout=60)
    assert r.status_code == 200, r.text
    # The backup tools get the same list.
    r = inst.admin("backup", os.path.join(inst.base, "b"))
    assert r.returncode == 0, r.stderr
