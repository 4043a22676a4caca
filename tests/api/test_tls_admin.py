"""nookery-admin tls init, renew and status: the household CA and server certificate, checked with the openssl CLI."""
import os
import re
import socket
import stat
import subprocess
from datetime import datetime

import pytest

from test_admin import ADMIN

NAMES = "nas,nas.local,localhost,127.0.0.1/8,::1,192.0.2.7/24"


def tls(*args):
    return subprocess.run([ADMIN, *args], capture_output=True, text=True, timeout=60)


def openssl(*args, input=None):
    return subprocess.run(["openssl", *args], capture_output=True, text=True, input=input, timeout=60)


def sans(cert):
    out = openssl("x509", "-in", cert, "-noout", "-ext", "subjectAltName").stdout
    return sorted(n.strip().replace("IP Address:", "IP:") for n in out.splitlines()[1].split(","))


def dates(cert):
    out = openssl("x509", "-in", cert, "-noout", "-startdate", "-enddate").stdout
    found = dict(line.split("=", 1) for line in out.splitlines())
    parse = lambda s: datetime.strptime(s.replace("  ", " "), "%b %d %H:%M:%S %Y GMT")
    return parse(found["notBefore"]), parse(found["notAfter"])


def verify(d, cert=None):
    return openssl("verify", "-CAfile", str(d / "ca.crt"), str(cert or d / "server.crt"))


@pytest.fixture
def ca(tmp_path):
    d = tmp_path / "tls"
    r = tls("-names", NAMES, "tls", "init", str(d))
    assert r.returncode == 0, r.stderr
    return d, r.stdout


def test_init_makes_a_constrained_ca_and_a_server_certificate_it_signs(ca):
    d, out = ca
    assert sorted(os.listdir(d)) == ["ca.crt", "ca.key", "server.crt", "server.key"]
    assert stat.S_IMODE(os.stat(d).st_mode) == 0o700
    for key in ("ca.key", "server.key"):
        assert stat.S_IMODE(os.stat(d / key).st_mode) == 0o600, key
    assert verify(d).returncode == 0, verify(d).stdout
    assert sans(str(d / "server.crt")) == sorted(
        ["DNS:nas", "DNS:nas.local", "DNS:localhost", "IP:127.0.0.1", "IP:0:0:0:0:0:0:0:1", "IP:192.0.2.7"])
    start, end = dates(str(d / "server.crt"))
    assert (end - start).days <= 825

    text = openssl("x509", "-in", str(d / "ca.crt"), "-noout", "-text").stdout
    assert "X509v3 Name Constraints: critical" in text
    permitted = text.split("Permitted:")[1].split("Signature Algorithm")[0].split()
    assert permitted == ["DNS:nas", "DNS:nas.local", "DNS:localhost", "IP:127.0.0.0/255.0.0.0",
                         "IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", "IP:192.0.2.0/255.255.255.0"]
    assert "prime256v1" in openssl("pkey", "-in", str(d / "ca.key"), "-noout", "-text").stdout

    fingerprint = openssl("x509", "-in", str(d / "ca.crt"), "-noout", "-fingerprint", "-sha256").stdout
    assert "CA SHA-256 fingerprint: " + fingerprint.split("=", 1)[1].strip() in out
    assert f"TLS_KEY_FILE={d}/server.key" in out


def test_the_ca_refuses_names_it_was_not_made_for(ca, tmp_path):
    d, _ = ca
    cases = {"DNS:evil.example": False, "DNS:files.nas": True, "IP:192.0.2.99": True, "IP:198.51.100.1": False,
             "IP:2001:db8::1": False}
    for name, accepted in cases.items():
        key, csr, crt, ext = (str(tmp_path / f) for f in ("k.pem", "r.csr", "c.pem", "ext.cnf"))
        with open(ext, "w") as f:
            f.write(f"subjectAltName={name}\n")
        assert openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
                       "/CN=x", "-keyout", key, "-out", csr).returncode == 0
        assert openssl("x509", "-req", "-in", csr, "-CA", str(d / "ca.crt"), "-CAkey", str(d / "ca.key"),
                       "-days", "2", "-extfile", ext, "-out", crt).returncode == 0
        r = verify(d, crt)
        assert (r.returncode == 0) == accepted, (name, r.stdout, r.stderr)
        if not accepted:
            assert "subtree violation" in r.stdout + r.stderr or "excluded" in r.stdout + r.stderr, name


def test_a_kind_without_names_is_excluded_whole(tmp_path):
    d = tmp_path / "tls"
    assert tls("-names", "192.0.2.7", "tls", "init", str(d)).returncode == 0
    text = openssl("x509", "-in", str(d / "ca.crt"), "-noout", "-text").stdout
    excluded = text.split("Excluded:")[1].split("Signature Algorithm")[0].split()
    assert excluded == ["DNS:", "IP:0:0:0:0:0:0:0:0/0:0:0:0:0:0:0:0"]
    assert sans(str(d / "server.crt")) == ["IP:192.0.2.7"]
    assert verify(d).returncode == 0


def test_init_never_replaces_a_ca(ca):
    d, _ = ca
    before = (d / "ca.key").read_bytes()
    r = tls("-names", NAMES, "tls", "init", str(d))
    assert r.returncode == 1
    assert "already holds a CA" in r.stderr
    assert (d / "ca.key").read_bytes() == before


def test_renew_keeps_a_current_certificate_and_replaces_it_when_the_names_change(ca):
    d, _ = ca
    first = (d / "server.crt").read_bytes()
    r = tls("-names", NAMES, "tls", "renew", str(d))
    assert r.returncode == 0, r.stderr
    assert "server certificate kept" in r.stdout
    assert (d / "server.crt").read_bytes() == first

    # A new lease on the same network: a new certificate for the new address.
    moved = NAMES.replace("192.0.2.7/24", "192.0.2.9/24")
    r = tls("-names", moved, "tls", "renew", str(d))
    assert r.returncode == 0, r.stderr
    assert "new server certificate: the names changed" in r.stdout
    assert (d / "server.crt").read_bytes() != first
    assert "IP:192.0.2.9" in sans(str(d / "server.crt")) and "IP:192.0.2.7" not in sans(str(d / "server.crt"))
    assert verify(d).returncode == 0
    assert stat.S_IMODE(os.stat(d / "server.key").st_mode) == 0o600
    key = openssl("pkey", "-in", str(d / "server.key"), "-pubout").stdout
    assert key == openssl("x509", "-in", str(d / "server.crt"), "-noout", "-pubkey").stdout

    # Another network: the CA may not sign it, so it is left out and said so.
    second = (d / "server.crt").read_bytes()
    r = tls("-names", moved + ",198.51.100.1", "tls", "renew", str(d))
    assert r.returncode == 0, r.stderr
    assert "not covered, outside the names this CA may sign: 198.51.100.1" in r.stdout
    assert "server certificate kept" in r.stdout
    assert (d / "server.crt").read_bytes() == second


def test_renew_replaces_a_certificate_ending_within_30_days(tmp_path):
    d = tmp_path / "tls"
    assert tls("-names", NAMES, "-days", "20", "tls", "init", str(d)).returncode == 0
    start, end = dates(str(d / "server.crt"))
    assert (end - start).days == 20
    r = tls("-names", NAMES, "tls", "renew", str(d))
    assert r.returncode == 0, r.stderr
    assert "new server certificate: the one there ends within 30 days" in r.stdout
    start, end = dates(str(d / "server.crt"))
    assert (end - start).days == 825
    assert verify(d).returncode == 0


def test_status_says_what_is_covered_and_until_when(ca):
    d, _ = ca
    r = tls("-names", NAMES, "tls", "status", str(d))
    assert r.returncode == 0, r.stderr
    _, end = dates(str(d / "server.crt"))
    assert f"valid until {end:%Y-%m-%d %H:%M:%S} UTC" in r.stdout
    assert "covers: nas, nas.local, localhost, 127.0.0.1, ::1, 192.0.2.7\n" in r.stdout
    assert "now answers to" not in r.stdout
    r = tls("-names", NAMES + ",192.0.2.8/24", "tls", "status", str(d))
    assert "this machine now answers to: nas, nas.local, localhost, 127.0.0.1, ::1, 192.0.2.7, 192.0.2.8" in r.stdout


def test_init_covers_this_machines_names(tmp_path):
    d = tmp_path / "tls"
    r = tls("tls", "init", str(d))
    assert r.returncode == 0, r.stderr
    names = sans(str(d / "server.crt"))
    host = socket.gethostname().lower()
    for want in (f"DNS:{host}", f"DNS:{host.split('.')[0]}.local", "DNS:localhost", "IP:127.0.0.1",
                 "IP:0:0:0:0:0:0:0:1"):
        assert want in names, (want, names)
    assert not any(n.startswith("IP:FE80") for n in names)
    assert verify(d).returncode == 0


@pytest.mark.parametrize("args,message", [
    (["-names", "nas,bad name", "tls", "init"], "not a host name or address: bad name"),
    (["-names", "192.0.2.7/33", "tls", "init"], "not a host name or address: 192.0.2.7/33"),
    (["-days", "826", "tls", "init"], "-days must be a whole number from 1 to 825"),
    (["tls", "renew"], "ca.crt: no such file or directory"),
    (["tls", "rotate"], 'tls takes init, renew or status, not "rotate"'),
])
def test_refusals(tmp_path, args, message):
    r = tls(*args, str(tmp_path / "tls"))
    assert r.returncode == 1
    assert message in r.stderr
