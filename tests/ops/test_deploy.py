"""The systemd units, the installed layout they rely on, and the release tarball."""
import io
import os
import shutil
import subprocess
import tarfile

import pytest
import requests
from PIL import Image

import svc
from conftest import BUILD, ROOT, bearer, login

UNITS = ["nookery.service", "nookery@.service"]


def unit_lines(name):
    with open(os.path.join(ROOT, "deploy", name)) as f:
        return [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]


@pytest.mark.skipif(shutil.which("systemd-analyze") is None, reason="systemd-analyze is not installed")
@pytest.mark.parametrize("unit,as_name", [("nookery.service", "nookery.service"),
                                          ("nookery@.service", "nookery@29399.service")])
def test_units_pass_systemd_analyze_verify(install, tmp_path, unit, as_name):
    """Checked against the installed tree (ExecStart must exist); systemd cannot run here as PID 1."""
    inst = install(migrate=False, admin=False)
    with open(os.path.join(ROOT, "deploy", unit)) as f:
        text = f.read().replace("/opt/nookery", inst.prefix)
    path = tmp_path / as_name
    path.write_text(text)
    r = subprocess.run(["systemd-analyze", "verify", str(path)], capture_output=True, text=True)
    # Unknown or misspelt keys are only warnings: any output at all is a failure.
    assert (r.returncode, r.stdout + r.stderr) == (0, "")


def test_the_template_is_the_unit_with_a_port():
    single, template = unit_lines("nookery.service"), unit_lines("nookery@.service")
    only_single = [line for line in single if line not in template]
    only_template = [line for line in template if line not in single]
    assert only_single == ["Description=Nookery household inventory", "SyslogIdentifier=nookery"]
    assert only_template == ["Description=Nookery household inventory on port %i", "Environment=APP_PORT=%i",
                             "SyslogIdentifier=nookery@%i"]


@pytest.mark.parametrize("unit", UNITS)
def test_the_unit_bounds_memory_and_tasks(unit):
    """Above what the soak and the benchmark reach (README, "Install as a system service")."""
    s = svc.parse_unit(os.path.join(ROOT, "deploy", unit), "29399", "/opt/nookery")
    memory = s[("Service", "MemoryMax")]
    tasks = s[("Service", "TasksMax")]
    assert len(memory) == 1 and len(tasks) == 1
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    assert 1 << 30 <= int(memory[0][:-1]) * units[memory[0][-1]] <= 8 << 30, memory
    assert 512 <= int(tasks[0]) <= 4096, tasks


@pytest.mark.parametrize("unit", UNITS)
def test_the_unit_fits_the_installed_layout(install, unit):
    inst = install(migrate=False, admin=False)
    s = svc.Service(unit.replace("@", "@29399"), inst.prefix, inst.state)
    cwd = s.cwd
    # The binary's own defaults, ../../.env and ../../web/public from its working directory, are the tree's.
    assert os.path.normpath(os.path.join(cwd, "../../.env")) == s.config_path() == inst.env_path
    assert os.path.isdir(os.path.normpath(os.path.join(cwd, "../../web/public")))
    assert s.argv[0] == os.path.join(inst.prefix, "bin", "nookery") and os.access(s.argv[0], os.X_OK)
    # The one writable path is where photographs go.
    assert s.unit[("Service", "ReadWritePaths")] == [os.path.join(inst.prefix, "web", "public", "files")]
    assert os.path.isdir(inst.files)


def picture(fmt, size=(1200, 900)):
    img = Image.new("RGB", size, (90, 140, 60))
    for x in range(0, size[0], 7):
        img.putpixel((x, (x * 3) % size[1]), (250, 250, 250))
    buf = io.BytesIO()
    img.save(buf, fmt)
    return buf.getvalue()


@pytest.mark.parametrize("fmt,name", [("JPEG", "a.jpg"), ("PNG", "b.png"), ("GIF", "c.gif"), ("TIFF", "d.tiff"),
                                      ("BMP", "e.bmp")])
def test_photographs_of_every_format_under_the_units_restrictions(install, fmt, name):
    """As nobody, with no new privileges and no writable-and-executable memory (the kernel's MDWE)."""
    inst = install()
    inst.service().start()
    token = login(inst.url("/"))
    place = requests.post(inst.url("/api/v1/places"), json={"title": "Loft"}, headers=bearer(token),
                          timeout=60).json()["id"]
    r = requests.post(inst.url("/api/v1/images"), headers=bearer(token), timeout=120,
                      files=[("place_id", (None, str(place))), ("files", (name, picture(fmt), "application/octet-stream"))])
    assert r.status_code == 200, r.text
    [image] = requests.get(inst.url(f"/api/v1/images/place/{place}"), headers=bearer(token), timeout=60).json()["images"]
    assert image["image"].endswith(os.path.splitext(name)[1])
    r = requests.get(inst.url(image["image"]), timeout=60)
    assert r.status_code == 200 and Image.open(io.BytesIO(r.content)).size == (1000, 750)  # decoded, resized, encoded


def test_the_release_tarball_installs_and_runs(install, tmp_path):
    out = tmp_path / "dist"
    r = subprocess.run([os.path.join(ROOT, "scripts", "dist")], capture_output=True, text=True, cwd=ROOT,
                       env={**os.environ, "NOOKERY_BUILD_DIR": BUILD, "NOOKERY_DIST_DIR": str(out)}, timeout=300)
    assert r.returncode == 0, r.stderr
    path = r.stdout.strip()
    assert os.path.dirname(path) == str(out) and path.endswith(".tar.gz")
    with tarfile.open(path) as tar:
        members = {m.name: m for m in tar.getmembers()}
    for name in ["nookery/bin/nookery", "nookery/bin/nookery-admin", "nookery/bin/nookery-pictures.so",
                 "nookery/db/schema.sql", "nookery/db/migrations",
                 "nookery/run/bin", "nookery/web/public/index.html", "nookery/deploy/nookery.service",
                 "nookery/deploy/nookery@.service", "nookery/deploy/nginx/nookery-prefix.conf",
                 "nookery/deploy/nginx/nookery-root.conf", "nookery/.env.example", "nookery/README.md"]:
        assert name in members, name
    # Unpacked over an installation it must leave the configuration and the photographs alone.
    assert not [n for n in members if n.startswith("nookery/web/public/files") or n == "nookery/.env"]
    assert {(m.uid, m.gid) for m in members.values()} == {(0, 0)}

    # Unpacked in place of a `cmake --install`, it runs the same way.
    inst = install(migrate=False, admin=False)
    shutil.rmtree(os.path.join(inst.prefix, "bin"))
    with tarfile.open(path) as tar:
        tar.extractall(os.path.dirname(inst.prefix))
    assert os.path.exists(inst.env_path) and os.path.isdir(inst.files)
    r = inst.admin("migrate")
    assert r.returncode == 0 and "(version 1)" in r.stderr, r.stderr
    assert inst.admin("add-user", "admin", stdin="tarball-pass\n").returncode == 0
    inst.service().start()
    r = requests.get(inst.url("/"), timeout=60)
    with open(os.path.join(ROOT, "web", "public", "index.html"), "rb") as f:
        assert r.status_code == 200 and r.content == f.read()
    r = requests.post(inst.url("/api/v1/auth/login"), json={"username": "admin", "password": "tarball-pass"},
                      timeout=60)
    assert r.status_code == 200, r.text
