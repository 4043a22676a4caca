"""Adding accounts and changing one's own name or password, over HTTP against the real database."""
import os
import subprocess
import time

import pytest
import requests

from conftest import ADMIN_PASSWORD, BIN

USERS = "/api/v1/users"
REVOKED = '{"error":"Token is revoked"}'


def login(srv, name, password):
    return requests.post(srv.url("/api/v1/auth/login"), json={"username": name, "password": password}, timeout=60)


def bearer(token):
    return {"Authorization": "Bearer " + token}


def row(srv, name):
    """(id, password hash, created_at, updated_at) of the account, or None."""
    rows = srv.db.query('SELECT id, password, created_at, updated_at FROM "user" WHERE username = %s', (name,))
    return rows[0] if rows else None


def accounts(srv):
    return srv.db.query('SELECT id, username, password, created_at, updated_at FROM "user" ORDER BY id')


def test_add_trims_name_and_password(srv):
    r = srv.post(USERS, json={"username": "  anna  ", "password": "\t secret pw \n"})
    assert r.status_code == 200 and r.text == "{}"
    assert row(srv, "  anna  ") is None
    stored = row(srv, "anna")
    assert stored and stored[1].startswith("$2a$10$") and len(stored[1]) == 60
    assert login(srv, "anna", "secret pw").status_code == 200
    assert login(srv, "anna", "\t secret pw \n").status_code == 403


def test_add_trims_unicode_white_space(srv):
    r = srv.post(USERS, json={"username": "\u00a0\u2003bob\u3000", "password": "\u2028pw\u0085"})
    assert r.status_code == 200
    assert [a[1] for a in accounts(srv)] == ["admin", "bob"]
    assert login(srv, "bob", "pw").status_code == 200


def test_hashes_are_salted(srv):
    for name in ("one", "two"):
        assert srv.post(USERS, json={"username": name, "password": "same"}).status_code == 200
    assert row(srv, "one")[1] != row(srv, "two")[1]
    assert all(login(srv, n, "same").status_code == 200 for n in ("one", "two"))


@pytest.mark.parametrize("body,fields", [
    ({"username": "anna", "password": ""}, ["AddUserRequest.Password"]),
    ({"username": "anna"}, ["AddUserRequest.Password"]),
    ({"password": "pw"}, ["AddUserRequest.Username"]),
    ({}, ["AddUserRequest.Username", "AddUserRequest.Password"]),
    ({"username": None, "password": None}, ["AddUserRequest.Username", "AddUserRequest.Password"]),
])
def test_add_validation_report_stores_nothing(srv, body, fields):
    before = accounts(srv)
    r = srv.post(USERS, json=body)
    assert r.status_code == 400
    assert r.json() == [{"field": f, "tag": "required", "value": ""} for f in fields]
    assert accounts(srv) == before


def test_add_duplicate_name_is_refused_by_the_table(srv):
    r = srv.post(USERS, json={"username": " admin ", "password": "other"})
    assert r.status_code == 500 and "SQLSTATE 23505" in r.json()["error"]
    assert len(accounts(srv)) == 1
    assert login(srv, "admin", ADMIN_PASSWORD).status_code == 200


@pytest.mark.parametrize("method", ["POST", "PUT"])
def test_both_endpoints_need_a_token(srv, method):
    r = requests.request(method, srv.url(USERS), json={"username": "x", "password": "y"}, timeout=60)
    assert r.status_code == 403 and r.json() == {"error": "Missing or malformed JWT"}
    assert len(accounts(srv)) == 1


@pytest.mark.parametrize("method", ["POST", "PUT"])
def test_unreadable_bodies(srv, method):
    r = srv.request(method, USERS, data="{", headers={"Content-Type": "application/json"})
    assert r.status_code == 400 and r.json()["error"]
    r = srv.request(method, USERS, json={"username": 7})
    assert r.status_code == 400 and r.json()["error"]


@pytest.mark.parametrize("body", [
    {},
    {"username": None, "password": None},
    {"username": "", "password": ""},
    {"username": "  ", "password": "\t\n"},
    {"other": "keys are ignored"},
])
def test_update_with_nothing_to_change_answers_400_and_changes_nothing(srv, body):
    before = accounts(srv)
    r = srv.put(USERS, json=body)
    assert r.status_code == 400 and r.text == "{}"
    assert accounts(srv) == before


def test_update_password_only(srv):
    _, old_hash, created, updated = row(srv, "admin")
    time.sleep(0.01)
    r = srv.put(USERS, json={"password": "  new password  "})
    assert r.status_code == 200 and r.text == "{}"
    _, new_hash, created2, updated2 = row(srv, "admin")
    assert new_hash != old_hash and created2 == created and updated2 > updated
    assert login(srv, "admin", ADMIN_PASSWORD).status_code == 403
    assert login(srv, "admin", "new password").status_code == 200


def test_blank_name_with_a_password_changes_only_the_password(srv):
    r = srv.put(USERS, json={"username": "   ", "password": "fresh"})
    assert r.status_code == 200
    assert [a[1] for a in accounts(srv)] == ["admin"]
    assert login(srv, "admin", "fresh").status_code == 200


def test_rename_ends_the_old_tokens(srv):
    token = login(srv, "admin", ADMIN_PASSWORD).json()["token"]
    id_before, hash_before, created, _ = row(srv, "admin")
    r = requests.put(srv.url(USERS), json={"username": " root ", "password": None}, headers=bearer(token), timeout=60)
    assert r.status_code == 200 and r.text == "{}"
    assert row(srv, "admin") is None
    id_after, hash_after, created_after, _ = row(srv, "root")
    assert (id_after, hash_after, created_after) == (id_before, hash_before, created)

    # The old token is still correctly signed and unexpired, but names nobody now.
    r = requests.put(srv.url(USERS), json={"password": "x"}, headers=bearer(token), timeout=60)
    assert r.status_code == 403 and r.text == REVOKED
    r = requests.get(srv.url("/api/v1/auth/check"), headers=bearer(token), timeout=60)
    assert r.status_code == 403 and r.text == REVOKED
    assert login(srv, "root", "x").status_code == 403  # that refused change wrote nothing

    fresh = login(srv, "root", ADMIN_PASSWORD)
    assert fresh.status_code == 200
    r = requests.get(srv.url("/api/v1/auth/check"), headers=bearer(fresh.json()["token"]), timeout=60)
    assert r.json() == {"username": "root"}


def test_update_changes_only_the_callers_account(srv):
    srv.db.add_user("anna", "anna-pw")
    anna = row(srv, "anna")
    r = srv.put(USERS, json={"username": "boss", "password": "boss-pw"})  # the token is admin's
    assert r.status_code == 200
    assert row(srv, "anna") == anna
    assert login(srv, "boss", "boss-pw").status_code == 200


def test_rename_onto_an_existing_name_is_refused_by_the_table(srv):
    srv.db.add_user("anna", "anna-pw")
    before = accounts(srv)
    r = srv.put(USERS, json={"username": "anna"})
    assert r.status_code == 500 and "SQLSTATE 23505" in r.json()["error"]
    assert accounts(srv) == before


def test_update_by_a_token_whose_account_does_not_exist(srv):
    r = srv.put(USERS, json={"password": "x"}, headers={"Authorization": "Bearer " + srv.token("ghost")})
    assert r.status_code == 403 and r.text == REVOKED
    assert login(srv, "admin", ADMIN_PASSWORD).status_code == 200


def test_added_account_can_sign_in_and_add_the_next(srv):
    assert srv.post(USERS, json={"username": "anna", "password": "anna-pw"}).status_code == 200
    token = login(srv, "anna", "anna-pw").json()["token"]
    r = requests.post(srv.url(USERS), json={"username": "carl", "password": "carl-pw"}, headers=bearer(token),
                      timeout=60)
    assert r.status_code == 200
    assert [a[1] for a in accounts(srv)] == ["admin", "anna", "carl"]


def test_store_failures_answer_500(srv):
    srv.db.execute('ALTER TABLE "user" RENAME TO user_gone')
    for method, body in (("POST", {"username": "a", "password": "b"}), ("PUT", {"password": "b"})):
        r = srv.request(method, USERS, json=body)
        assert r.status_code == 500
        assert r.json() == {"error": 'ERROR: relation "user" does not exist (SQLSTATE 42P01)'}


# bcrypt reads the first 72 bytes of a password; a new password longer than that would sign in
# with any tail, so it is refused wherever passwords are set.
PASSWORD_72 = "ж" * 36  # 72 bytes of UTF-8
PASSWORD_73 = "ж" * 36 + "a"
TOO_LONG = "a password may be at most 72 bytes long"
ADMIN = os.environ.get("NOOKERY_ADMIN_BIN", os.path.join(os.path.dirname(BIN), "nookery-admin"))


def set_by_api_add(srv, name, password):
    r = srv.post(USERS, json={"username": name, "password": password})
    return r.status_code, r.text


def set_by_api_change(srv, name, password):
    srv.db.add_user(name, "before")
    r = srv.put(USERS, token=False, headers=bearer(srv.token(name)), json={"password": password})
    return r.status_code, r.text


def admin(srv, command, name, password):
    # Run where the service runs, so ../../.env is found as the service finds it.
    r = subprocess.run([ADMIN, command, name], input=password + "\n", capture_output=True, text=True,
                       cwd=srv.bindir, timeout=120)
    return r.returncode, r.stderr


def set_by_admin_add(srv, name, password):
    return admin(srv, "add-user", name, password)


def set_by_admin_reset(srv, name, password):
    srv.db.add_user(name, "before")
    return admin(srv, "set-password", name, password)


ACCEPTED = {set_by_api_add: (200, "{}"), set_by_api_change: (200, "{}"),
            set_by_admin_add: (0, None), set_by_admin_reset: (0, None)}
REFUSED = {set_by_api_add: (400, '{"error":"%s"}' % TOO_LONG), set_by_api_change: (400, '{"error":"%s"}' % TOO_LONG),
           set_by_admin_add: (1, "nookery-admin: %s; nothing was changed\n" % TOO_LONG),
           set_by_admin_reset: (1, "nookery-admin: %s; nothing was changed\n" % TOO_LONG)}


@pytest.mark.parametrize("way", list(ACCEPTED), ids=lambda f: f.__name__)
@pytest.mark.parametrize("sent,signs_in_with", [
    pytest.param(PASSWORD_72, PASSWORD_72, id="72-bytes-cyrillic"),
    pytest.param("ab" * 36, "ab" * 36, id="72-bytes-latin"),
    pytest.param(PASSWORD_73, None, id="73-bytes"),
    pytest.param("ж" * 37, None, id="37-cyrillic-letters"),
    pytest.param("x" * 1000, None, id="1000-bytes"),
    # The API trims white space before it counts; nookery-admin takes the line as it is.
    pytest.param("  " + PASSWORD_72 + " ", "api", id="72-bytes-in-blanks"),
])
def test_new_passwords_longer_than_bcrypt_reads_are_refused(srv, way, sent, signs_in_with):
    api = way in (set_by_api_add, set_by_api_change)
    if signs_in_with == "api":
        signs_in_with = PASSWORD_72 if api else None
    status, text = way(srv, "lena", sent)
    if signs_in_with is None:
        assert (status, text) == REFUSED[way]
        # Nothing changed: no account, or the old password.
        expected = 403 if way in (set_by_api_add, set_by_admin_add) else 200
        assert login(srv, "lena", "before").status_code == expected
        assert login(srv, "lena", sent).status_code == 403
    else:
        assert status == ACCEPTED[way][0] and (ACCEPTED[way][1] is None or text == ACCEPTED[way][1]), text
        assert login(srv, "lena", signs_in_with).status_code == 200
        assert login(srv, "lena", signs_in_with[:-1]).status_code == 403
