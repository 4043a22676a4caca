"""The README's backup, restore and upgrade commands, run as written against an installed tree
whose service runs as its unit says."""
import os
import stat

import requests

import svc
from conftest import BUILD, bearer, jpeg, login, run_readme

EXAMPLE_FOLDER = "/var/backups/nookery/nookery-20250301-033000"


def seed(inst):
    """A place with a thing and a photograph, made through the API; returns (token, place id, photo path)."""
    base = inst.url("/")
    token = login(base)
    place = requests.post(base + "api/v1/places", json={"title": "Garage"}, headers=bearer(token), timeout=60).json()["id"]
    r = requests.post(base + "api/v1/things", json={"title": "Ladder", "place_id": place}, headers=bearer(token),
                      timeout=60)
    assert r.status_code == 200, r.text
    r = requests.post(base + "api/v1/images", headers=bearer(token), timeout=60,
                      files=[("place_id", (None, str(place))), ("files", ("garage.jpg", jpeg(seed=3), "image/jpeg"))])
    assert r.status_code == 200, r.text
    [image] = requests.get(base + f"api/v1/images/place/{place}", headers=bearer(token), timeout=60).json()["images"]
    return token, place, image["image"]


def titles(inst, token):
    r = requests.get(inst.url("/api/v1/places"), headers=bearer(token), timeout=60)
    assert r.status_code == 200, r.text
    return sorted(p["title"] for p in r.json()["places"])


def test_back_up_then_restore_after_a_loss(install, work):
    inst = install()
    service = inst.service()
    service.start()
    token, place, photo = seed(inst)
    backups = os.path.join(inst.base, "backups")

    r = run_readme("Back up", inst, [("/var/backups/nookery", backups)])
    assert r.returncode == 0, r.stderr
    folder = r.stdout.strip().splitlines()[-1]
    assert os.path.dirname(folder) == backups and os.path.basename(folder).startswith("nookery-")
    st = os.stat(folder)
    assert (st.st_uid, stat.S_IMODE(st.st_mode)) == (os.stat(inst.files).st_uid, 0o700)  # the service account's
    with open(os.path.join(folder, "files", photo[len("/files/"):]), "rb") as f:
        saved = f.read()

    # The loss: the place goes with its thing and photograph; something new comes after the backup.
    assert requests.delete(inst.url(f"/api/v1/places/{place}"), headers=bearer(token), timeout=60).status_code == 200
    assert not os.path.exists(os.path.join(inst.files, photo[len("/files/"):]))
    requests.post(inst.url("/api/v1/places"), json={"title": "After the backup"}, headers=bearer(token), timeout=60)
    before = service.pid()

    r = run_readme("Restore", inst, [(EXAMPLE_FOLDER, folder)])
    assert r.returncode == 0, r.stderr
    shipped = [n for n in os.listdir(os.path.join(inst.prefix, "db", "migrations")) if n.endswith(".sql")]
    assert f"is up to date (version {1 + len(shipped)})" in r.stderr
    assert service.pid() and service.pid() != before  # stopped for the restore, started again
    assert titles(inst, token) == ["Garage"]
    r = requests.get(inst.url(f"/api/v1/things/place/{place}"), headers=bearer(token), timeout=60)
    assert [t["title"] for t in r.json()["things"]] == ["Ladder"]
    r = requests.get(inst.url(photo), timeout=60)
    assert r.status_code == 200 and r.content == saved


def test_upgrade_to_a_release_with_a_migration(install, tmp_path):
    inst = install()
    service = inst.service()
    service.start()
    token, _, photo = seed(inst)
    with open(inst.env_path) as f:
        env_before = f.read()
    files_before = os.stat(inst.files)
    # What the next release brings beside the binaries.
    shipped = sorted(n for n in os.listdir(os.path.join(inst.prefix, "db", "migrations")) if n.endswith(".sql"))
    version = 2 + len(shipped)
    migration = tmp_path / f"{version:04d}_thing_updated_at_index.sql"
    migration.write_text("CREATE INDEX thing_updated_at_idx ON thing (updated_at);\n")
    before = service.pid()
    # The installed binaries are of an older build, so the upgrade really replaces them (running).
    for name in ("nookery", "nookery-admin"):
        os.utime(os.path.join(inst.prefix, "bin", name), (946684800, 946684800))
    backups = os.path.join(inst.base, "backups")  # made when backups were set up
    uid, gid = svc.account("nookery")
    os.mkdir(backups, 0o700)
    os.chown(backups, uid, gid)

    install_line = f"sudo cmake --install build/release --prefix {inst.prefix}"
    r = run_readme("Upgrade", inst, [
        ("/var/backups/nookery", backups),
        ("git pull && make build", "true"),
        (install_line, f"sudo cmake --install {BUILD} --prefix {inst.prefix} && cp {migration} {inst.prefix}/db/migrations/"),
    ])
    assert r.returncode == 0, r.stderr
    new = os.path.join(inst.prefix, "db", "migrations", migration.name)
    assert f'migration {new} applied to database "{inst.dbname}" (version {version})' in r.stderr
    db = inst.db()
    assert db.query("SELECT version, name FROM nookery_migrations.applied ORDER BY 1") == (
        [(1, "schema")] + [(int(n[:4]), n[5:-4]) for n in shipped] + [(version, "thing_updated_at_index")])
    assert db.scalar("SELECT to_regclass('thing_updated_at_idx')") is not None
    assert len(os.listdir(backups)) == 1

    # Restarted on the new tree, with the configuration, the photographs and the signed-in clients kept.
    assert service.pid() and service.pid() != before
    assert os.stat(os.path.join(inst.prefix, "bin", "nookery")).st_mtime > 946684800
    assert titles(inst, token) == ["Garage"]
    assert requests.get(inst.url(photo), timeout=60).status_code == 200
    with open(inst.env_path) as f:
        assert f.read() == env_before
    after = os.stat(inst.files)
    assert (after.st_uid, after.st_gid, after.st_mode) == (files_before.st_uid, files_before.st_gid, files_before.st_mode)
