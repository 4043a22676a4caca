"""HTTPS beside plain HTTP: the same answers, limits and time-outs over TLS, only modern TLS, and a
certificate pair taken up again (SIGHUP, or a change of the files) without dropping open connections."""
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import time

import pytest

from conftest import free_port
from test_tls_admin import NAMES, openssl, tls

HANG = 20  # bound on any wait for the server below; none is a timing assertion


@pytest.fixture
def ca(tmp_path):
    d = tmp_path / "tls"
    r = tls("-names", NAMES, "tls", "init", str(d))
    assert r.returncode == 0, r.stderr
    return d


def tls_env(d, **more):
    return {"TLS_CERT_FILE": str(d / "server.crt"), "TLS_KEY_FILE": str(d / "server.key"),
            "APP_TLS_PORT": str(free_port()), "TLS_CA_FILE": str(d / "ca.crt"), **more}


@pytest.fixture
def secure(make_server, ca):
    srv = make_server(env=tls_env(ca))
    srv.tls_port = int(srv.settings["APP_TLS_PORT"])
    srv.ca = ca
    return srv


def client_context(d):
    ctx = ssl.create_default_context(cafile=str(d / "ca.crt"))
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx


def connect_tls(srv, timeout=HANG):
    raw = socket.create_connection(("127.0.0.1", srv.tls_port), timeout=timeout)
    return client_context(srv.ca).wrap_socket(raw, server_hostname="127.0.0.1")


def connect_plain(srv, timeout=HANG):
    return socket.create_connection(("127.0.0.1", srv.port), timeout=timeout)


def until_closed(s):
    data = b""
    while True:
        try:
            b = s.recv(65536)
        except (ConnectionResetError, ssl.SSLEOFError):
            return data
        except socket.timeout:
            pytest.fail(f"the connection was kept open; received {data[:200]!r}")
        if not b:
            return data
        data += b


def read_answer(s):
    """One answer with a Content-Length: (status, raw bytes)."""
    data = b""
    while b"\r\n\r\n" not in data:
        b = s.recv(65536)
        assert b, f"closed before an answer: {data!r}"
        data += b
    head, _, rest = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"(?im)^content-length: *(\d+)", head).group(1))
    while len(rest) < length:
        b = s.recv(65536)
        assert b, "closed inside the body"
        rest += b
    return int(head.split()[1]), head + b"\r\n\r\n" + rest


def without_date(raw):
    return re.sub(rb"(?im)^date: [^\r\n]*\r\n", b"", raw)


def served_certificate(srv):
    with connect_tls(srv) as s:
        return s.getpeercert(binary_form=True)


def certificate_der(path):
    return subprocess.run(["openssl", "x509", "-in", str(path), "-outform", "DER"], capture_output=True,
                          check=True).stdout


def wait_for(what, check):
    deadline = time.monotonic() + HANG
    while not check():
        assert time.monotonic() < deadline, what
        time.sleep(0.05)


# Requests sent as written, good and malformed, over both transports; each ends with one asking to close.
EXCHANGES = [
    b"GET /api/v1/places HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
    b"GET /api/v1/places HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\nConnection: close\r\n\r\n",
    b"GET /no/such/path HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
    b"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 5\r\n"
    b"Connection: close\r\n\r\n{bad}",
    b"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 9000\r\nConnection: close\r\n\r\n",
    b"GET /bad path HTTP/1.1\r\nHost: x\r\n\r\n",
    b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 5000 + b"\r\n\r\n",
    b"HEAD /trust/nookery-ca.crt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
    # Two on one connection, the second after the first's answer on the same keep-alive.
    b"GET /api/v1/tags HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n\r\n"
    b"GET /api/v1/things/0 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\nConnection: close\r\n\r\n",
]


@pytest.mark.parametrize("request_bytes", EXCHANGES, ids=lambda r: r.split(b"\r\n")[0].decode()[:40])
def test_every_answer_is_the_same_byte_for_byte_over_either_transport(secure, request_bytes):
    sent = request_bytes.replace(b"{token}", secure.token().encode())
    answers = []
    for connect in (connect_plain, connect_tls):
        with connect(secure) as s:
            s.sendall(sent)
            answers.append(without_date(until_closed(s)))
    assert answers[0].startswith(b"HTTP/1.1 "), answers[0][:100]
    assert answers[1] == answers[0]


def s_client(srv, *args):
    return subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{srv.tls_port}", "-CAfile",
                           str(srv.ca / "ca.crt"), "-verify_return_error", *args],
                          input="", capture_output=True, text=True, timeout=HANG)


# The client side is opened up (security level 0), so that only the server can refuse.
@pytest.mark.parametrize("args,accepted", [
    (["-tls1_3"], True),
    (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"], True),
    (["-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"], True),
    (["-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"], False),
    (["-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"], False),
    (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0"], False),  # CBC with SHA-1
    (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-SHA384:@SECLEVEL=0"], False),  # CBC
    (["-tls1_2", "-cipher", "AES128-GCM-SHA256:@SECLEVEL=0"], False),  # no forward secrecy
    (["-tls1_2", "-cipher", "ECDHE-ECDSA-NULL-SHA:@SECLEVEL=0"], False),  # no encryption
    (["-alpn", "h2"], False),
    (["-alpn", "h2,http/1.1"], True),
])
def test_only_tls_1_2_and_1_3_with_modern_ciphers(secure, args, accepted):
    r = s_client(secure, *args)
    out = r.stdout + r.stderr
    if accepted:
        assert r.returncode == 0 and "Verify return code: 0 (ok)" in out, out[-2000:]
        if "-alpn" in args:
            assert "ALPN protocol: http/1.1" in out, out[-2000:]
    else:
        assert r.returncode != 0 and "Cipher is (NONE)" in out, out[-2000:]


def test_a_silent_tls_client_is_cut_off_at_the_header_time_out(make_server, ca):
    srv = make_server(env=tls_env(ca, HTTP_HEADER_TIMEOUT="1"))
    srv.tls_port = int(srv.settings["APP_TLS_PORT"])
    silent = socket.create_connection(("127.0.0.1", srv.tls_port), timeout=HANG)
    # One that begins its handshake and stops halfway is cut off the same way.
    halfway = socket.create_connection(("127.0.0.1", srv.tls_port), timeout=HANG)
    halfway.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
    for s in (silent, halfway):
        assert until_closed(s) == b""
        s.close()
    # The header time-out counts from the accept over the handshake and the first request's head.
    srv.ca = ca
    s = connect_tls(srv)
    s.sendall(b"GET /api/v1/places HTTP/1.1\r\n")
    assert b"408" in until_closed(s).split(b"\r\n")[0]


def test_connections_of_one_address_are_counted_over_both_listeners(make_server, ca):
    srv = make_server(env=tls_env(ca, HTTP_MAX_CONNS_PER_ADDRESS="2"))
    srv.tls_port, srv.ca = int(srv.settings["APP_TLS_PORT"]), ca
    wait_for("the start-up probe's connection has ended", lambda: _served(srv))
    plain = connect_plain(srv)
    secured = connect_tls(srv)
    for s in (plain, secured):
        s.sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n\r\n")
        assert read_answer(s)[0] == 403
    # A third, on either port, is closed as soon as it is accepted.
    third = connect_plain(srv)
    try:
        third.sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n\r\n")
    except OSError:
        pass
    assert until_closed(third) == b""
    with pytest.raises((ssl.SSLError, OSError)):
        connect_tls(srv).sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n\r\n")
    for s in (plain, secured):  # the first two are still served
        s.sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n\r\n")
        assert read_answer(s)[0] == 403


def _served(srv):
    """True once a fresh plain connection gets an answer (and then ends)."""
    with connect_plain(srv) as s:
        s.sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        return until_closed(s).startswith(b"HTTP/1.1 403")


def renew_with_new_names(d):
    r = tls("-names", NAMES.replace("192.0.2.7/24", "192.0.2.9/24"), "tls", "renew", str(d))
    assert r.returncode == 0 and "new server certificate" in r.stdout, r.stdout + r.stderr


@pytest.mark.parametrize("how", ["SIGHUP", "the files changed"])
def test_a_new_pair_is_taken_up_while_a_kept_connection_stays_open(secure, how):
    first = certificate_der(secure.ca / "server.crt")
    assert served_certificate(secure) == first
    kept = connect_tls(secure)
    kept.sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_answer(kept)[0] == 403

    renew_with_new_names(secure.ca)
    second = certificate_der(secure.ca / "server.crt")
    assert second != first
    if how == "SIGHUP":
        secure.proc.send_signal(signal.SIGHUP)
    wait_for("the new certificate is served", lambda: served_certificate(secure) == second)
    assert secure.proc.poll() is None

    # The kept connection goes on over the session it began with.
    kept.sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_answer(kept)[0] == 403
    assert kept.getpeercert(binary_form=True) == first
    kept.close()


@pytest.mark.parametrize("damage", ["key of another pair", "not a certificate"])
def test_a_bad_new_pair_is_logged_and_the_old_one_kept(secure, damage):
    d = secure.ca
    first = certificate_der(d / "server.crt")
    if damage == "key of another pair":
        shutil.copy(d / "ca.key", d / "server.key")
        reason = f"TLS_KEY_FILE {d}/server.key does not match the certificate in TLS_CERT_FILE {d}/server.crt"
    else:
        (d / "server.crt").write_text("nothing here\n")
        reason = f"TLS_CERT_FILE {d}/server.crt: no PEM certificate in it"
    secure.proc.send_signal(signal.SIGHUP)
    line = "TLS: keeping the certificate in use: " + reason
    wait_for(f"the log says {line!r}", lambda: line in secure.read_stderr())
    assert secure.proc.poll() is None
    assert served_certificate(secure) == first


def test_the_key_files_are_never_served_over_either_transport(secure):
    d = secure.ca
    for path in ("/server.key", "/ca.key", "/trust/ca.key", "/trust/server.key", "/trust/../ca.key"):
        for connect in (connect_plain, connect_tls):
            with connect(secure) as s:
                s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
                answer = until_closed(s)
            assert answer.split(b" ")[1] in (b"400", b"404"), (path, answer[:100])
            assert b"PRIVATE KEY" not in answer
            assert (d / "server.key").read_bytes()[40:80] not in answer


def test_a_stop_closes_idle_tls_connections_and_ends(secure):
    idle = connect_tls(secure)
    idle.sendall(b"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_answer(idle)[0] == 403
    silent = socket.create_connection(("127.0.0.1", secure.tls_port), timeout=HANG)
    secure.proc.send_signal(signal.SIGTERM)
    assert secure.wait(timeout=HANG) == 0
    assert until_closed(idle) == b"" and until_closed(silent) == b""


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=60)


@pytest.fixture
def lan(tmp_path):
    """A network namespace joined to this one by a veth pair: 10.213.N.1 here, 10.213.N.2 there,
    addresses no other network on this machine uses. Yields (namespace, this side's address)."""
    if os.geteuid() != 0:
        pytest.skip("needs root: the non-loopback address is a veth pair into a network namespace of the test's own")
    for tool in ("ip", "certutil"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is missing (scripts/install-deps installs iproute2 and libnss3-tools)")
    used = run("ip", "-4", "addr").stdout + run("ip", "-4", "route").stdout
    n = next((n for n in range(77, 255) if f"10.213.{n}." not in used), None)
    assert n is not None, "no free 10.213.N.0/30 on this machine"
    tag = f"{os.getpid() % 100000}"
    ns, here, there = f"nk-https-{tag}", f"nkh{tag}", f"nkp{tag}"
    steps = [
        ["ip", "netns", "add", ns],
        ["ip", "link", "add", here, "type", "veth", "peer", "name", there],
        ["ip", "link", "set", there, "netns", ns],
        ["ip", "addr", "add", f"10.213.{n}.1/30", "dev", here],
        ["ip", "link", "set", here, "up"],
        ["ip", "netns", "exec", ns, "ip", "addr", "add", f"10.213.{n}.2/30", "dev", there],
        ["ip", "netns", "exec", ns, "ip", "link", "set", there, "up"],
        ["ip", "netns", "exec", ns, "ip", "link", "set", "lo", "up"],
    ]
    try:
        for step in steps:
            r = run(*step)
            assert r.returncode == 0, (step, r.stderr)
        yield ns, f"10.213.{n}.1"
    finally:
        run("ip", "netns", "del", ns)  # takes the pair with it
        run("ip", "link", "del", here)


def test_the_client_at_a_lan_address_in_chromium(make_server, lan, tmp_path):
    from conftest import ADMIN_PASSWORD, ROOT
    if not os.path.exists(os.path.join(ROOT, "web", "public", "sw.js")):
        pytest.fail("the web client is not built (scripts/build-web)")
    ns, address = lan
    d = tmp_path / "tls"
    r = tls("-names", f"localhost,127.0.0.1/8,{address}/30", "tls", "init", str(d))
    assert r.returncode == 0, r.stderr
    srv = make_server(env=tls_env(d))
    tls_port = srv.settings["APP_TLS_PORT"]

    # A throwaway profile home whose NSS database trusts the test CA, as a user's would.
    home = tmp_path / "home"
    nssdb = home / ".pki" / "nssdb"
    nssdb.mkdir(parents=True)
    for step in (["certutil", "-d", f"sql:{nssdb}", "-N", "--empty-password"],
                 ["certutil", "-d", f"sql:{nssdb}", "-A", "-t", "C,,", "-n", "Nookery test CA", "-i",
                  str(d / "ca.crt")]):
        r = run(*step)
        assert r.returncode == 0, (step, r.stderr)
    # The browser runs on the namespace's side: it reaches the service only at the veth address.
    chromium = tmp_path / "chromium-in-namespace"
    chromium.write_text(f'#!/bin/sh\nexec ip netns exec {ns} /usr/bin/chromium "$@"\n')
    chromium.chmod(0o755)

    env = {**os.environ, "NOOKERY_E2E_URL": f"https://{address}:{tls_port}/", "NOOKERY_E2E_USER": "admin",
           "NOOKERY_E2E_PASSWORD": ADMIN_PASSWORD, "NOOKERY_E2E_HTTPS_URL": f"https://{address}:{tls_port}/",
           "NOOKERY_E2E_PLAIN_URL": f"http://{address}:{srv.port}/", "NOOKERY_E2E_HOME": str(home),
           "NOOKERY_E2E_CHROMIUM": str(chromium)}
    e2e = subprocess.run([os.path.join(ROOT, "tests", "e2e", "run"), "https.test.mjs"], env=env,
                         capture_output=True, text=True, timeout=600)
    assert e2e.returncode == 0, e2e.stdout[-6000:] + e2e.stderr[-3000:]
    assert "# fail 0" in e2e.stdout and "# pass 2" in e2e.stdout, e2e.stdout[-3000:]
