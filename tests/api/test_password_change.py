"""PUT /api/v1/users/password: the caller's own password, given the current one; every other
sign-in of the account ends, and the caller goes on with the new token it is given."""
import pytest
import requests

CHANGE = "/api/v1/users/password"
CHECK = "/api/v1/auth/check"
REVOKED = '{"error":"Token is revoked"}'


def login(srv, name, password):
    return requests.post(srv.url("/api/v1/auth/login"), json={"username": name, "password": password}, timeout=60)


def token(srv, name, password):
    r = login(srv, name, password)
    assert r.status_code == 200, r.text
    return r.json()["token"]


def call(srv, method, path, tok, **kw):
    return requests.request(method, srv.url(path), headers={"Authorization": "Bearer " + tok}, timeout=60, **kw)


def hash_of(srv, name):
    return srv.db.query('SELECT password FROM "user" WHERE username = %s', (name,))[0][0]


def test_the_right_current_password_changes_it_and_ends_every_other_sign_in(srv):
    srv.db.add_user("dora", "old-pw")
    phone, laptop = token(srv, "dora", "old-pw"), token(srv, "dora", "old-pw")
    r = call(srv, "PUT", CHANGE, phone, json={"current_password": "old-pw", "password": "  new pw  "})
    assert r.status_code == 200, r.text
    assert list(r.json()) == ["token"]
    fresh = r.json()["token"]
    # The laptop, and the phone's own old token, are signed out; the new token works.
    for old in (phone, laptop):
        assert (call(srv, "GET", CHECK, old).status_code, call(srv, "GET", CHECK, old).text) == (403, REVOKED)
    assert call(srv, "GET", CHECK, fresh).json() == {"username": "dora"}
    assert call(srv, "GET", "/api/v1/places", fresh).status_code == 200
    # The new password is trimmed, as PUT /api/v1/users trims it; the old one is gone.
    assert login(srv, "dora", "new pw").status_code == 200
    assert login(srv, "dora", "old-pw").status_code == 403


@pytest.mark.parametrize("body, status, text", [
    ({"current_password": "wrong", "password": "new"}, 403, "{}"),
    ({"current_password": "old-pw ", "password": "new"}, 403, "{}"),  # taken as sent, as a sign-in takes it
    ({"current_password": "old-pw", "password": "   "}, 400, "{}"),
    ({"current_password": "old-pw", "password": "ё" * 37}, 400, None),  # 74 bytes: bcrypt reads 72
    ({"password": "new"}, 400, None),
    ({"current_password": "old-pw"}, 400, None),
])
def test_a_refused_change_changes_nothing_and_signs_nobody_out(srv, body, status, text):
    srv.db.add_user("emil", "old-pw")
    tok = token(srv, "emil", "old-pw")
    before = hash_of(srv, "emil")
    r = call(srv, "PUT", CHANGE, tok, json=body)
    assert r.status_code == status, r.text
    if text is not None:
        assert r.text == text
    if "current_password" not in body or "password" not in body:
        field = "CurrentPassword" if "current_password" not in body else "Password"
        assert any(e.get("field") == f"ChangePasswordRequest.{field}" for e in r.json()), r.text
    assert hash_of(srv, "emil") == before
    assert call(srv, "GET", CHECK, tok).json() == {"username": "emil"}


def test_the_account_changed_is_the_token_holders_and_no_token_is_refused(srv):
    srv.db.add_user("fay", "fay-pw")
    srv.db.add_user("gus", "gus-pw")
    gus = token(srv, "gus", "gus-pw")
    before = hash_of(srv, "fay")
    # Fay's password does not open Gus's account, and Fay's account is not touched.
    assert call(srv, "PUT", CHANGE, gus, json={"current_password": "fay-pw", "password": "x"}).status_code == 403
    assert hash_of(srv, "fay") == before
    r = requests.put(srv.url(CHANGE), json={"current_password": "gus-pw", "password": "x"}, timeout=60)
    assert r.status_code in (401, 403) and hash_of(srv, "gus") != ""


def test_put_users_still_answers_as_before_and_ends_no_sign_in(srv):
    srv.db.add_user("hal", "hal-pw")
    tok = token(srv, "hal", "hal-pw")
    r = call(srv, "PUT", "/api/v1/users", tok, json={"password": "other"})
    assert (r.status_code, r.text) == (200, "{}")
    assert call(srv, "GET", CHECK, tok).json() == {"username": "hal"}
