"""Shared pieces of the fault tests: the API tests' fixtures and helpers, nookery-admin, and
figures that a test measures and the run prints at its end."""
import importlib.util
import os
import subprocess
import sys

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
