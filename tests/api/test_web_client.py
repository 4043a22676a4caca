"""The web client in a real browser (Debian's Chromium) against the real service."""
import glob
import os
import re
import subprocess

import pytest

from conftest import ADMIN_PASSWORD, PG, ROOT, SECRET
from test_deep_tree import seed_chain

E2E = os.path.join(ROOT, "tests", "e2e")
ARTIFACTS = os.path.join(ROOT, "tests", "artifacts")
# The files with a test of their own below: each needs a server made for it.
OWN_SERVER = {"deep-tree.test.mjs", "upgrade.test.mjs", "import.test.mjs", "stock.test.mjs", "https.test.mjs"}


def first_failure(tap):
    """The report of the first step that failed: its line and the block below it (error, stack)."""
    lines = tap.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"( *)not ok \d+ - ", line)
        if not m:
            continue
        end = i + 1
        close = m.group(1) + "  ..."
        while end < len(lines) and lines[end] != close:
            end += 1
        # The step's own console lines come before its result.
        start = i
        while start > 0 and not re.match(r" *(ok|not ok) \d+ - | *\.\.\.$", lines[start - 1]):
            start -= 1
        return "\n".join(lines[start:end + 1])
    return ""


def whole_skips(tap):
    """The top-level tests (one per file) reported as skipped: a file that tested nothing."""
    return re.findall(r"^ok \d+ - (.*) # SKIP(.*)$", tap, flags=re.M)


def run_browser(name, env, files=(), timeout=900):
    """Runs the browser tests; their whole output goes to tests/artifacts/NAME.log. Fails with
    the first failed step's report, and when a file was skipped whole."""
    run = subprocess.run([os.path.join(E2E, "run"), *files], env=env, capture_output=True, text=True,
                         timeout=timeout)
    os.makedirs(ARTIFACTS, exist_ok=True)
    log = os.path.join(ARTIFACTS, f"{name}.log")
    with open(log, "w") as f:
        f.write(run.stdout + "\n# standard error\n" + run.stderr)
    failure = first_failure(run.stdout)
    assert run.returncode == 0 and not failure, (
        f"the first failure (whole output in {log}):\n{failure or run.stdout[-3000:]}\n{run.stderr[-3000:]}")
    assert not whole_skips(run.stdout), f"skipped whole: {whole_skips(run.stdout)} ({log})"
    assert "# fail 0" in run.stdout and "# pass 0" not in run.stdout, run.stdout[-3000:]
    return run.stdout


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
    files = sorted(os.path.basename(f) for f in glob.glob(os.path.join(E2E, "*.test.mjs")))
    run_browser("household", env, [f for f in files if f not in OWN_SERVER])


def test_a_deep_tree_in_the_browser(make_server):
    """The tree page, the trail and the move picker over a chain of places as deep as it is long."""
    if not os.path.exists(os.path.join(ROOT, "web", "public", "index.html")):
        pytest.fail("the web client is not built (scripts/build-web)")
    srv = make_server()
    depth = 10_000
    seed_chain(srv.db, depth)
    env = {**os.environ, "NOOKERY_E2E_URL": srv.url("/"), "NOOKERY_E2E_USER": "admin",
           "NOOKERY_E2E_PASSWORD": ADMIN_PASSWORD, "NOOKERY_E2E_DEEP_TREE": str(depth)}
    print(run_browser("deep-tree", env, ["deep-tree.test.mjs"], timeout=600))


def test_an_upgrade_of_the_client_in_the_browser(make_server):
    """A new build put into the public directory under an open page: offered, never stale."""
    if not os.path.exists(os.path.join(ROOT, "web", "public", "sw.js")):
        pytest.fail("the web client is not built (scripts/build-web)")
    srv = make_server()  # its own copy of web/public, which the test changes
    env = {**os.environ, "NOOKERY_E2E_URL": srv.url("/"), "NOOKERY_E2E_USER": "admin",
           "NOOKERY_E2E_PASSWORD": ADMIN_PASSWORD, "NOOKERY_E2E_PUBLIC": srv.public}
    assert "# pass 1\n" in run_browser("upgrade", env, ["upgrade.test.mjs"], timeout=300)


def test_import_and_export_round_trip_in_the_browser(make_server):
    """A generated CSV imported into an empty service, its export read back into the emptied service, a stopped import."""
    if not os.path.exists(os.path.join(ROOT, "web", "public", "index.html")):
        pytest.fail("the web client is not built (scripts/build-web)")
    srv = make_server()
    env = {**os.environ, "NOOKERY_E2E_URL": srv.url("/"), "NOOKERY_E2E_USER": "admin",
           "NOOKERY_E2E_PASSWORD": ADMIN_PASSWORD, "NOOKERY_E2E_EMPTY": "1"}
    print(run_browser("import", env, ["import.test.mjs"])[-4000:])


def test_counting_things_on_a_phone_in_the_browser(make_server):
    """Add with a count, − and +, Undo, the running-low mark, filter and home count."""
    if not os.path.exists(os.path.join(ROOT, "web", "public", "index.html")):
        pytest.fail("the web client is not built (scripts/build-web)")
    srv = make_server()
    env = {**os.environ, "NOOKERY_E2E_URL": srv.url("/"), "NOOKERY_E2E_USER": "admin",
           "NOOKERY_E2E_PASSWORD": ADMIN_PASSWORD}
    run_browser("stock", env, ["stock.test.mjs"], timeout=600)
