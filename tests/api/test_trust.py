"""/trust over plain HTTP: the page, the CA certificate for Android and the profile for iOS, and no key
reachable by any path; and the TLS settings checked at start."""
import http.client
import io
import plistlib
import re
import subprocess

import pytest
from PIL import Image
from pyzbar import pyzbar

from test_tls_admin import NAMES, openssl, tls


@pytest.fixture(scope="module")
def ca(tmp_path_factory):
    d = tmp_path_factory.mktemp("ca") / "tls"
    r = tls("-names", NAMES, "tls", "init", str(d))
    assert r.returncode == 0, r.stderr
    fingerprint = openssl("x509", "-in", str(d / "ca.crt"), "-noout", "-fingerprint", "-sha256").stdout
    return d, fingerprint.split("=", 1)[1].strip()


@pytest.fixture
def trusted(make_server, ca):
    d, _ = ca
    return make_server(env={"TLS_CA_FILE": str(d / "ca.crt")})


def raw_get(srv, path, headers=None):
    """The path exactly as written: no client-side clean-up of dots or escapes."""
    c = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=30)
    c.request("GET", path, headers=headers or {})
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, dict(r.getheaders()), body


def qr_text(svg):
    """The text of the page's QR code, read back by zbar from the SVG's modules."""
    size = int(re.search(r'viewBox="0 0 (\d+) \1"', svg).group(1))
    img = Image.new("L", (size, size), 255)
    for x, y, run in re.findall(r"M(\d+) (\d+)h(\d+)v1h-\3z", re.search(r' d="([^"]+)"', svg).group(1)):
        for dx in range(int(run)):
            img.putpixel((int(x) + dx, int(y)), 0)
    img = img.resize((size * 8, size * 8), Image.NEAREST)
    found = pyzbar.decode(img)
    assert len(found) == 1
    return found[0].data.decode()


def test_page_has_the_fingerprint_the_steps_and_a_qr_code_of_its_own_address(trusted, ca):
    _, fingerprint = ca
    r = trusted.get("/trust", token=False)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "text/html; charset=utf-8"
    assert f'<code id="fingerprint">{fingerprint}</code>' in r.text
    assert 'href="/trust/nookery-ca.crt"' in r.text and 'href="/trust/nookery.mobileconfig"' in r.text
    assert "Certificate Trust Settings" in r.text and "Firefox" in r.text and "Android" in r.text
    assert qr_text(r.text[r.text.index("<svg"):r.text.index("</svg>") + 6]) == f"http://127.0.0.1:{trusted.port}/trust"
    # Its own inline style is allowed by hash, nothing else.
    assert "style-src 'self' 'sha256-" in r.headers["Content-Security-Policy"]
    assert "https://" not in r.text  # no secure port is configured


@pytest.mark.parametrize("headers,path,lang,phrase", [
    ({"Accept-Language": "ru-RU,ru;q=0.9,en;q=0.8"}, "/trust", "ru", "Доверие сертификатам"),
    ({"Accept-Language": "de-DE,en;q=0.5,ru;q=0.2"}, "/trust", "en", "Certificate Trust Settings"),
    ({"Accept-Language": "ru"}, "/trust?lang=en", "en", "Certificate Trust Settings"),
    ({}, "/trust?lang=ru", "ru", "Отпечаток SHA-256"),
])
def test_page_language(trusted, headers, path, lang, phrase):
    status, _, body = raw_get(trusted, path, headers)
    assert status == 200
    text = body.decode()
    assert f'<html lang="{lang}">' in text
    assert phrase in text


def test_a_strange_host_header_goes_nowhere_into_the_page(trusted):
    status, _, body = raw_get(trusted, "/trust", {"Host": 'evil"><script>x</script>'})
    assert status == 200
    assert b"<script>" not in body and b"<svg" not in body


def test_page_names_the_secure_address_when_there_is_one(make_server, ca):
    d, _ = ca
    srv = make_server(env={"TLS_CA_FILE": str(d / "ca.crt"), "TLS_CERT_FILE": str(d / "server.crt"),
                           "TLS_KEY_FILE": str(d / "server.key"), "APP_TLS_PORT": "8443"})
    status, _, body = raw_get(srv, "/trust", {"Host": f"192.0.2.7:{srv.port}"})
    assert status == 200
    assert b'<a href="https://192.0.2.7:8443/">https://192.0.2.7:8443/</a>' in body
    status, _, body = raw_get(srv, "/trust", {"Host": f"[::1]:{srv.port}"})
    assert b'href="https://[::1]:8443/"' in body


def test_android_certificate_is_the_ca_in_der(trusted, ca, tmp_path):
    d, fingerprint = ca
    r = trusted.get("/trust/nookery-ca.crt", token=False)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "application/x-x509-ca-cert"
    assert r.headers["Content-Disposition"] == 'attachment; filename="nookery-ca.crt"'
    der = tmp_path / "ca.der"
    der.write_bytes(r.content)
    out = openssl("x509", "-inform", "DER", "-in", str(der), "-noout", "-fingerprint", "-sha256")
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("=", 1)[1].strip() == fingerprint
    assert r.content == subprocess.run(["openssl", "x509", "-in", str(d / "ca.crt"), "-outform", "DER"],
                                       capture_output=True).stdout


def test_ios_profile_is_a_plist_holding_the_ca(trusted):
    r = trusted.get("/trust/nookery.mobileconfig", token=False)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "application/x-apple-aspen-config"
    profile = plistlib.loads(r.content)
    assert profile["PayloadType"] == "Configuration"
    (payload,) = profile["PayloadContent"]
    assert payload["PayloadType"] == "com.apple.security.root"
    assert payload["PayloadContent"] == trusted.get("/trust/nookery-ca.crt", token=False).content
    assert payload["PayloadUUID"] != profile["PayloadUUID"]
    # The same CA gives the same profile, so installing it again replaces the one there.
    assert trusted.get("/trust/nookery.mobileconfig", token=False).content == r.content


@pytest.mark.parametrize("path", [
    "/trust/ca.key", "/trust/server.key", "/trust/../ca.key", "/trust/%2e%2e/ca.key", "/trust/..%2fca.key",
    "/trust%2f..%2fca.key", "/trust/nookery-ca.crt/../ca.key", "/trust/nookery-ca.key", "/trust/ca.crt/../ca.key",
    "/ca.key", "/server.key", "/trust/nookery-ca.crt%00.key", "/trust//ca.key",
])
def test_no_key_by_any_path(trusted, ca, path):
    d, _ = ca
    status, _, body = raw_get(trusted, path)
    assert status in (400, 404), (path, status)
    assert b"PRIVATE KEY" not in body
    assert (d / "ca.key").read_bytes()[40:80] not in body


def test_without_a_ca_trust_is_an_unknown_path(srv):
    for path in ("/trust", "/trust/nookery-ca.crt", "/trust/nookery.mobileconfig"):
        r = srv.get(path, token=False)
        assert r.status_code == 404
        assert r.json() == {"error": f"Cannot GET {path}"}


@pytest.mark.parametrize("env,line", [
    ({"TLS_CA_FILE": "{d}/ca.key"}, "TLS_CA_FILE {d}/ca.key: no PEM certificate in it"),
    ({"TLS_CA_FILE": "{d}/server.crt"}, "TLS_CA_FILE {d}/server.crt: the certificate is not a CA's"),
    ({"TLS_CERT_FILE": "{d}/server.crt", "TLS_KEY_FILE": "{d}/server.key"},
     "TLS_CERT_FILE, TLS_KEY_FILE and APP_TLS_PORT are set together or not at all; missing: APP_TLS_PORT"),
    ({"TLS_CERT_FILE": "{d}/server.crt", "TLS_KEY_FILE": "{d}/ca.key", "APP_TLS_PORT": "8443"},
     "TLS_KEY_FILE {d}/ca.key does not match the certificate in TLS_CERT_FILE {d}/server.crt"),
    ({"TLS_CERT_FILE": "{d}/missing.crt", "TLS_KEY_FILE": "{d}/server.key", "APP_TLS_PORT": "8443"},
     "TLS_CERT_FILE {d}/missing.crt: no such file or directory"),
])
def test_bad_tls_settings_stop_the_start_with_one_line(make_server, ca, env, line):
    d, _ = ca
    srv = make_server(env={k: v.format(d=d) for k, v in env.items()}, start=False)
    srv.start(wait=False)
    assert srv.wait(timeout=60) == 1
    lines = srv.read_stderr().splitlines()
    assert len(lines) == 1, lines
    assert re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d " + re.escape(line.format(d=d)), lines[0]), lines
