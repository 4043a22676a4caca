"""Internal failures: the 500 envelope, the log line and the operator's mail over real SMTP."""
import json
import os
import re
import subprocess
import time

import pytest

from conftest import free_port

SUPPORT = os.path.join(os.path.dirname(__file__), "..", "support", "smtp_server.py")


@pytest.fixture
def smtp(tmp_path):
    port = free_port()
    out = tmp_path / "mail.jsonl"
    proc = subprocess.Popen(["/usr/bin/python3", SUPPORT, "--port", str(port), "--out", str(out),
                             "--auth-user", "robot@example.org", "--auth-password", "mail-pass"],
                            stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "ready"

    class Smtp:
        def messages(self):
            if not out.exists():
                return []
            return [json.loads(line) for line in out.read_text().splitlines() if line.strip()]

    s = Smtp()
    s.port = port
    yield s
    proc.terminate()
    proc.wait(timeout=10)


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
    msgs = smtp.messages()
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
    time.sleep(0.2)
    assert smtp.messages() == [] and srv.read_stderr() == ""


def test_unreachable_mail_server_still_answers(make_server):
    srv = make_server(env={"SMTP_HOST": "127.0.0.1", "SMTP_PORT": str(free_port()), "SMTP_USER": "a@b",
                           "SMTP_PASSWORD": "p", "ERRORS_EMAIL": "ops@example.org"})
    break_places(srv)
    r = srv.get("/api/v1/places")
    assert r.status_code == 500 and "does not exist" in r.json()["error"]
