"""Internal failures: the 500 envelope, the log line and the operator's mail over real SMTP. The
mail leaves through a queue of its own: a slow, silent or overrun mail server delays no answer."""
import json
import os
import re
import subprocess
import sys
import threading
import time

import pytest
import requests

from conftest import free_port

SUPPORT_DIR = os.path.join(os.path.dirname(__file__), "..", "support")
SUPPORT = os.path.join(SUPPORT_DIR, "smtp_server.py")
sys.path.insert(0, SUPPORT_DIR)
from silent_server import Staller  # noqa: E402


@pytest.fixture
def make_smtp(tmp_path):
    """Factory: a real SMTP server (aiosmtpd) with extra options of tests/support/smtp_server.py."""
    procs = []

    def make(*extra):
        port = free_port()
        out = tmp_path / f"mail-{port}.jsonl"
        proc = subprocess.Popen(["/usr/bin/python3", SUPPORT, "--port", str(port), "--out", str(out),
                                 "--auth-user", "robot@example.org", "--auth-password", "mail-pass", *extra],
                                stdout=subprocess.PIPE, text=True)
        procs.append(proc)
        assert proc.stdout.readline().strip() == "ready"

        class Smtp:
            def messages(self):
                if not out.exists():
                    return []
                return [json.loads(line) for line in out.read_text().splitlines() if line.strip()]

            def wait_for(self, n, timeout=30):
                """The messages once n have arrived (or whatever arrived within the timeout)."""
                deadline = time.monotonic() + timeout
                while len(self.messages()) < n and time.monotonic() < deadline:
                    time.sleep(0.05)
                return self.messages()

        s = Smtp()
        s.port = port
        return s

    yield make
    for proc in procs:
        proc.terminate()
        proc.wait(timeout=10)


@pytest.fixture
def smtp(make_smtp):
    return make_smtp()


@pytest.fixture
def staller():
    s = Staller()
    yield s
    s.close()


def mail_env(smtp, to="ops@example.org"):
    return {"SMTP_HOST": "127.0.0.1", "SMTP_PORT": str(smtp.port), "SMTP_USER": "robot@example.org",
            "SMTP_PASSWORD": "mail-pass", "ERRORS_EMAIL": to}


def break_places(srv):
    srv.db.execute("ALTER TABLE place RENAME TO place_gone")


def test_store_failure_is_logged_and_mailed(make_server, smtp):
    srv = make_server(env=mail_env(smtp))
    break_places(srv)
    r = srv.get("/api/v1/places")
    assert r.status_code == 500
    text = r.json()["error"]
    assert 'relation "place" does not exist' in text and "SQLSTATE 42P01" in text
    log = srv.read_stderr()
    assert re.search(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d " + re.escape(text) + "$", log, re.M), log
    msgs = smtp.wait_for(1)
    assert len(msgs) == 1
    m = msgs[0]
    assert m["mail_from"] == "robot@example.org" and m["rcpt_tos"] == ["ops@example.org"]
    assert m["data"].startswith("To: ops@example.org\r\nFrom: robot@example.org\r\n"
                                "Subject: AUTO - Nookery error\r\n"
                                "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n" + text)


def test_without_error_mail_nothing_is_logged_or_sent(make_server, smtp):
    env = mail_env(smtp)
    env["ERRORS_EMAIL"] = ""
    srv = make_server(env=env)
    break_places(srv)
    r = srv.get("/api/v1/places")
    assert r.status_code == 500 and "does not exist" in r.json()["error"]
    assert srv.read_stderr() == ""
    assert smtp.messages() == []


def test_client_errors_and_empty_messages_are_not_mailed(make_server, smtp):
    srv = make_server(env=mail_env(smtp))
    assert srv.get("/api/v1/places/12345").status_code == 404
    assert srv.post("/api/v1/places", json={}).status_code == 400
    assert srv.get("/api/v1/nothing").status_code == 404
    # Mails leave one at a time in the order of their errors: once a later internal error's
    # mail is in, any mail of the answers above would be in too.
    break_places(srv)
    text = srv.get("/api/v1/places").json()["error"]
    assert [m["data"] for m in smtp.wait_for(1)] == [mail_header(text)]
    log = srv.read_stderr().splitlines()
    assert len(log) == 1 and log[0].endswith(" " + text), log


def test_unreachable_mail_server_still_answers(make_server):
    srv = make_server(env={"SMTP_HOST": "127.0.0.1", "SMTP_PORT": str(free_port()), "SMTP_USER": "a@b",
                           "SMTP_PASSWORD": "p", "ERRORS_EMAIL": "ops@example.org"})
    break_places(srv)
    r = srv.get("/api/v1/places")
    assert r.status_code == 500 and "does not exist" in r.json()["error"]


def mail_header(text):
    return ("To: ops@example.org\r\nFrom: robot@example.org\r\nSubject: AUTO - Nookery error\r\n"
            "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n" + text + "\r\n")


def timed_get(srv, path, timeout=10):
    t0 = time.monotonic()
    r = requests.get(srv.url(path), headers=srv.auth(), timeout=timeout)
    return r, time.monotonic() - t0


def test_a_silent_mail_server_delays_no_answer(make_server, staller):
    srv = make_server(env={**mail_env(staller), "SMTP_TIMEOUT": "30"})
    break_places(srv)
    out = []
    lock = threading.Lock()

    def failing():
        try:
            r, took = timed_get(srv, "/api/v1/places")
            result = (r.status_code, took)
        except requests.RequestException as e:
            result = (repr(e), None)
        with lock:
            out.append(result)

    threads = [threading.Thread(target=failing) for _ in range(40)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert staller.accepted.acquire(timeout=10), "no mail was tried"
    # Every failure answered at once, although the mail server holds the first mail's connection.
    assert [status for status, _ in out] == [500] * 40, out
    assert max(took for _, took in out) < 5
    # And the rest of the service goes on.
    for path in ("/", "/api/v1/auth/check"):
        r, took = timed_get(srv, path)
        assert r.status_code == 200 and took < 2
    assert staller.total == 1, "one conversation at a time"
    assert srv.read_stderr().count('relation "place" does not exist') == 40


def test_a_full_mail_queue_drops_each_further_mail_with_one_log_line(make_server, staller):
    srv = make_server(env={**mail_env(staller), "SMTP_TIMEOUT": "30", "MAIL_QUEUE": "2"})
    break_places(srv)
    for _ in range(10):
        r, took = timed_get(srv, "/api/v1/places")
        assert r.status_code == 500 and took < 5
    log = srv.read_stderr()
    drops = re.findall(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d mail: queue full \(2 waiting\), error mail dropped$", log, re.M)
    # One mail is with the stalled server, two wait; a second one may still have been queued when
    # the first had not yet left.
    assert len(drops) in (7, 8), log
    # An orderly stop tries the queued mail for a short while, then gives it up with one line.
    t0 = time.monotonic()
    srv.stop()
    assert srv.proc.returncode == 0
    assert time.monotonic() - t0 < 15
    with open(srv.stderr_path) as f:
        log = f.read()
    assert re.search(r" mail: stopping, error mails not sent within 5000 ms: [23]$", log, re.M), log


def test_a_slow_mail_server_gets_the_exact_message_while_the_answer_does_not_wait(make_server, make_smtp):
    smtp = make_smtp("--reply-delay", "0.4")  # about 4 s for a whole conversation
    srv = make_server(env={**mail_env(smtp), "SMTP_TIMEOUT": "3"})
    break_places(srv)
    r, took = timed_get(srv, "/api/v1/places")
    assert r.status_code == 500 and took < 2
    text = r.json()["error"]
    assert smtp.messages() == []
    msgs = smtp.wait_for(1)
    assert len(msgs) == 1
    assert msgs[0]["data"] == mail_header(text)
    assert msgs[0]["mail_from"] == "robot@example.org" and msgs[0]["rcpt_tos"] == ["ops@example.org"]


def test_queued_mail_goes_out_at_an_orderly_stop(make_server, make_smtp):
    smtp = make_smtp("--reply-delay", "0.1")
    srv = make_server(env=mail_env(smtp))
    break_places(srv)
    texts = []
    for i in range(3):
        r = srv.get(f"/api/v1/places?n={i}")
        assert r.status_code == 500
        texts.append(r.json()["error"])
    srv.stop()
    assert srv.proc.returncode == 0
    msgs = smtp.messages()
    assert [m["data"] for m in msgs] == [mail_header(t) for t in texts]

