"""The web client in a real browser (Debian's Chromium) against the real service."""
import os
import subprocess

import pytest

from conftest import ADMIN_PASSWORD, PG, ROOT, SECRET
from test_deep_tree import seed_chain


def test_household_scenario_in_the_browser(make_server):
    if not os.path.exists(os.path.join(ROOT, "web", "public", "index.html")):
        pytest.fail("the web client is not built (scripts/build-web)")
    srv = make_server()
    # The phone scenario closes this server's own database for a while (no other test uses it)
    # to see what a person is told when the service cannot reach it.
    env = {**os.environ, "NOOKERY_E2E_URL": srv.url("/"), "NOOKERY_E2E_USER": "admin",
           "NOOKERY_E2E_PASSWORD": ADMIN_PASSWORD, "NOOKERY_E2E_PG_HOST": PG["host"],
           "NOOKERY_E2E_PG_PORT": str(PG["port"]), "NOOKERY_E2E_PG_USER": PG["user"],
           "NOOKERY_E2E_PG_PASSWORD": PG["password"], "NOOKERY_E2E_PG_ADMIN_DB": PG["dbname"],
           "NOOKERY_E2E_PG_DB": srv.db.name, "NOOKERY_E2E_JWT_SECRET": SECRET}
    run = subprocess.run([os.path.join(ROOT, "tests", "e2e", "run")], env=env, capture_output=True, text=True,
                         timeout=900)
    assert run.returncode == 0, run.stdout[-6000:] + run.stderr[-3000:]
    assert "# fail 0" in run.stdout and "# pass 0" not in run.stdout, run.stdout[-3000:]


def test_a_deep_tree_in_the_browser(make_server):
    """The tree page, the trail and the move picker over a chain of places as deep as it is long."""
    if not os.path.exists(os.path.join(ROOT, "web", "public", "index.html")):
        pytest.fail("the web client is not built (scripts/build-web)")
    srv = make_server()
    depth = 10_000
    seed_chain(srv.db, depth)
    env = {**os.environ, "NOOKERY_E2E_URL": srv.url("/"), "NOOKERY_E2E_USER": "admin",
           "NOOKERY_E2E_PASSWORD": ADMIN_PASSWORD, "NOOKERY_E2E_DEEP_TREE": str(depth)}
    run = subprocess.run([os.path.join(ROOT, "tests", "e2e", "run"), "deep-tree.test.mjs"], env=env,
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout[-6000:] + run.stderr[-3000:]
    assert "# fail 0" in run.stdout and "# pass 0" not in run.stdout, run.stdout[-3000:]
    print(run.stdout)


def test_an_upgrade_of_the_client_in_the_browser(make_server):
    """A new build put into the public directory under an open page: offered, never stale."""
    if not os.path.exists(os.path.join(ROOT, "web", "public", "sw.js")):
        pytest.fail("the web client is not built (scripts/build-web)")
    srv = make_server()  # its own copy of web/public, which the test changes
    env = {**os.environ, "NOOKERY_E2E_URL": srv.url("/"), "NOOKERY_E2E_USER": "admin",
           "NOOKERY_E2E_PASSWORD": ADMIN_PASSWORD, "NOOKERY_E2E_PUBLIC": srv.public}
    run = subprocess.run([os.path.join(ROOT, "tests", "e2e", "run"), "upgrade.test.mjs"], env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout[-6000:] + run.stderr[-3000:]
    assert "# fail 0" in run.stdout and "# pass 1" in run.stdout, run.stdout[-3000:]


def test_import_and_export_round_trip_in_the_browser(make_server):
    """A generated CSV imported into an empty service, its export read back into the emptied service, a stopped import."""
    if not os.path.exists(os.path.join(ROOT, "web", "public", "index.html")):
        pytest.fail("the web client is not built (scripts/build-web)")
    srv = make_server()
    env = {**os.environ, "NOOKERY_E2E_URL": srv.url("/"), "NOOKERY_E2E_USER": "admin",
           "NOOKERY_E2E_PASSWORD": ADMIN_PASSWORD, "NOOKERY_E2E_EMPTY": "1"}
    run = subprocess.run([os.path.join(ROOT, "tests", "e2e", "run"), "import.test.mjs"], env=env,
                         capture_output=True, text=True, timeout=900)
    assert run.returncode == 0, run.stdout[-6000:] + run.stderr[-3000:]
    assert "# fail 0" in run.stdout and "# pass 0" not in run.stdout, run.stdout[-3000:]
    print(run.stdout[-4000:])


def test_counting_things_on_a_phone_in_the_browser(make_server):
    """Add with a count, − and +, Undo, the running-low mark, filter and home count."""
    if not os.path.exists(os.path.join(ROOT, "web", "public", "index.html")):
        pytest.fail("the web client is not built (scripts/build-web)")
    srv = make_server()
    env = {**os.environ, "NOOKERY_E2E_URL": srv.url("/"), "NOOKERY_E2E_USER": "admin",
           "NOOKERY_E2E_PASSWORD": ADMIN_PASSWORD}
    run = subprocess.run([os.path.join(ROOT, "tests", "e2e", "run"), "stock.test.mjs"], env=env,
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout[-6000:] + run.stderr[-3000:]
    assert "# fail 0" in run.stdout and "# pass 0" not in run.stdout, run.stdout[-3000:]
