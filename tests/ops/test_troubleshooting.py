"""Every fatal start-up message of the README's troubleshooting table, produced for real by the
installed service run as its unit says, and no row the service cannot produce."""
import os
import re

import pytest

from conftest import PG, readme_section, port


def readme_messages():
    """The messages of the table's first column, as patterns: … stands for any text."""
    rows = re.findall(r"^\| ``?(.+?)``? \|", readme_section("Troubleshooting"), re.M)
    return {row: re.compile(".*?".join(re.escape(part) for part in row.split("…"))) for row in rows if row != "Message"}


def set_key(key, value):
    def change(inst):
        inst.settings[key] = value() if callable(value) else value
        inst.write_env()
    return change


def append(line):
    def change(inst):
        inst.write_env()
        with open(inst.env_path, "a") as f:
            f.write(line + "\n")
    return change


def unreadable(inst):
    inst.write_env()
    os.chown(inst.env_path, 0, 0)
    os.chmod(inst.env_path, 0o600)


def missing(inst):
    os.remove(inst.env_path)


CASES = {
    "no file": missing,
    "unreadable": unreadable,
    "bad line": append("APP_PORT 8080"),
    "open quote": append('SMTP_HOST="mail.example.org'),
    "not an integer": set_key("DB_MAX_OPEN_CONNS", "ten"),
    "no secret": set_key("JWT_SECRET_KEY", ""),
    "database down": set_key("DB_PORT", lambda: str(port())),
    "wrong password": set_key("DB_PASSWORD", "not-the-password"),
    "no database": set_key("DB_NAME", "nookery_missing"),
    "no host": set_key("DB_HOST", ""),
    "port taken": set_key("APP_PORT", str(PG["port"])),
    "low port": set_key("APP_PORT", "80"),
    "not a port": set_key("APP_PORT", "http"),
    "proxy by name": set_key("TRUSTED_PROXIES", "127.0.0.1,nginx"),
}


def fatal_line(inst, change):
    change(inst)
    service = inst.service()
    with pytest.raises(RuntimeError, match="exited with 1"):
        service.start()
    first = service.read_log().splitlines()[0]
    m = re.fullmatch(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)", first)
    assert m, first
    return m.group(1).replace(inst.prefix, "/opt/nookery")


def test_each_message_of_the_table_is_what_the_service_says(install):
    messages = readme_messages()
    matched = {}
    for name, change in CASES.items():
        try:
            line = fatal_line(install(migrate=False, admin=False), change)
        except BaseException as e:
            raise AssertionError(f"case {name!r}: {e}") from e
        rows = [row for row, pattern in messages.items() if pattern.fullmatch(line)]
        assert len(rows) == 1, (name, line, rows)
        matched[rows[0]] = name
    # Every row is a message the service really writes.
    assert sorted(matched) == sorted(messages)
