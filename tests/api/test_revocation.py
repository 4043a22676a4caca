"""A token ends with the account it named: renamed, taken over, removed and signed-out accounts."""
import os
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import psycopg2
import pytest
import requests

from conftest import ADMIN_PASSWORD, BIN, PG, bcrypt_hash, make_token

ADMIN = os.environ.get("NOOKERY_ADMIN_BIN", os.path.join(os.path.dirname(BIN), "nookery-admin"))
REVOKED = '{"error":"Token is revoked"}'
USERS = "/api/v1/users"
CHECK = "/api/v1/auth/check"


@pytest.fixture
def srv(make_server):
    """A server whose guard remembers an account for a millisecond: a removal or a sign-out by
    nookery-admin, which it would otherwise see within a second, shows at once."""
    return make_server(env={"ACCOUNT_CACHE_MS": "1"})


def login(srv, name, password):
    r = requests.post(srv.url("/api/v1/auth/login"), json={"username": name, "password": password}, timeout=60)
    assert r.status_code == 200, (name, r.status_code, r.text)
    return r.json()["token"]


def call(srv, method, path, token, **kw):
    return requests.request(method, srv.url(path), headers={"Authorization": "Bearer " + token}, timeout=60, **kw)


def admin(srv, *args):
    # Run where the service runs, so ../../.env is found as the service finds it.
    return subprocess.run([ADMIN, *args], capture_output=True, text=True, cwd=srv.bindir, timeout=120)


def test_a_name_taken_over_does_not_carry_the_old_holders_token(srv):
    srv.db.add_user("bob", "bob-pw")
    srv.db.add_user("alice", "alice-pw")
    bob_old = login(srv, "bob", "bob-pw")
    alice_old = login(srv, "alice", "alice-pw")
    assert call(srv, "PUT", USERS, bob_old, json={"username": "robert"}).status_code == 200
    assert call(srv, "PUT", USERS, alice_old, json={"username": "bob"}).status_code == 200

    # Signed, unexpired and naming "bob", who is alice now: refused everywhere, and it cannot
    # change her password.
    for method, path, body in (("GET", CHECK, None), ("GET", "/api/v1/places", None),
                               ("PUT", USERS, {"password": "taken"})):
        r = call(srv, method, path, bob_old, json=body)
        assert (r.status_code, r.text) == (403, REVOKED), (method, path)
    assert call(srv, "GET", CHECK, alice_old).text == REVOKED  # "alice" names nobody now

    # Both sign in under their new names at once, and their tokens work.
    alice = login(srv, "bob", "alice-pw")
    bob = login(srv, "robert", "bob-pw")
    assert call(srv, "GET", CHECK, alice).json() == {"username": "bob"}
    assert call(srv, "GET", CHECK, bob).json() == {"username": "robert"}
    r = requests.post(srv.url("/api/v1/auth/login"), json={"username": "bob", "password": "taken"}, timeout=60)
    assert r.status_code == 403  # the refused change wrote nothing


def test_a_new_account_on_a_given_up_name_does_not_take_its_tokens(srv):
    srv.db.add_user("carl", "carl-pw")
    carl_old = login(srv, "carl", "carl-pw")
    assert call(srv, "PUT", USERS, carl_old, json={"username": "karl"}).status_code == 200
    assert srv.post(USERS, json={"username": "carl", "password": "new-carl"}).status_code == 200
    r = call(srv, "PUT", USERS, carl_old, json={"password": "mine"})
    assert (r.status_code, r.text) == (403, REVOKED)
    assert call(srv, "GET", CHECK, login(srv, "carl", "new-carl")).json() == {"username": "carl"}


@pytest.mark.parametrize("offset,status", [(-60, 403), (-1, 403), (0, 403), (1, 200), (60, 200)])
def test_the_second_of_a_rename_is_judged_on_the_safe_side(srv, offset, status):
    """A token issued in the very second the account took its name may be the old holder's."""
    srv.db.add_user("dora", "dora-pw")
    assert call(srv, "PUT", USERS, login(srv, "dora", "dora-pw"), json={"username": "dot"}).status_code == 200
    taken = int(srv.db.scalar("""SELECT floor(extract(epoch FROM name_taken_at)) FROM "user" WHERE username = 'dot'"""))
    token = make_token({"exp": taken + offset + 3600, "name": "dot"})  # issued = exp - JWT_LIFETIME
    assert call(srv, "GET", CHECK, token).status_code == status


def test_a_login_in_the_second_of_a_rename_waits_for_the_next_one(srv):
    srv.db.add_user("emil", "emil-pw")
    token = login(srv, "emil", "emil-pw")
    for i in range(1, 4):
        assert call(srv, "PUT", USERS, token, json={"username": f"emil{i}"}).status_code == 200
        token = login(srv, f"emil{i}", "emil-pw")
        assert call(srv, "GET", CHECK, token).json() == {"username": f"emil{i}"}


# What each command says, and whether it removes the account or leaves its password.
ACCOUNT_ENDS = [
    ("remove-user", 'account "ida" removed', True),
    ("sign-out", 'every token of "ida" is refused from now on', False),
]


@pytest.mark.parametrize("command,said,removed", ACCOUNT_ENDS, ids=[c[0] for c in ACCOUNT_ENDS])
def test_an_account_command_ends_every_token_of_the_account(srv, command, said, removed):
    srv.db.add_user("ida", "ida-pw")
    phone, laptop = login(srv, "ida", "ida-pw"), login(srv, "ida", "ida-pw")
    others = srv.token("admin")
    for _ in range(5):  # a token in use: the guard remembers it as verified
        assert call(srv, "GET", "/api/v1/places", phone).status_code == 200
    r = admin(srv, command, "ida")
    assert r.returncode == 0, r.stderr
    assert said in r.stderr
    for token in (phone, laptop):
        for path in (CHECK, "/api/v1/places", "/api/v1/tags"):
            r = call(srv, "GET", path, token)
            assert (r.status_code, r.text) == (403, REVOKED), path
    assert call(srv, "GET", CHECK, others).status_code == 200  # other accounts stay signed in
    r = requests.post(srv.url("/api/v1/auth/login"), json={"username": "ida", "password": "ida-pw"}, timeout=60)
    if removed:
        assert (r.status_code, r.text) == (403, "{}")
        assert srv.db.scalar("""SELECT count(*) FROM "user" WHERE username = 'ida'""") == 0
    else:
        # The password still holds. Right after the sign-out, mostly still in its second, the
        # sign-in waits for the next one, so that its token counts.
        assert r.status_code == 200, r.text
        assert call(srv, "GET", "/api/v1/places", r.json()["token"]).status_code == 200


@pytest.mark.parametrize("command", ["remove-user", "sign-out"])
def test_account_commands_name_an_existing_account(srv, command):
    before = srv.db.query('SELECT id, username, tokens_revoked_at FROM "user" ORDER BY id')
    r = admin(srv, command, "nobody")
    assert r.returncode == 1 and 'no account is named "nobody"' in r.stderr, r.stderr
    r = admin(srv, command, "")
    assert r.returncode == 1 and "the user name is empty" in r.stderr, r.stderr
    r = admin(srv, command)
    assert r.returncode == 2 and f"{command} takes 1 argument, got 0" in r.stderr, r.stderr
    assert srv.db.query('SELECT id, username, tokens_revoked_at FROM "user" ORDER BY id') == before
    assert login(srv, "admin", ADMIN_PASSWORD)


def test_a_token_in_use_expires_on_time(make_server):
    """The guard remembers tokens it has verified; their expiry is still judged on every use."""
    srv = make_server(env={"JWT_LIFETIME": "2"})
    srv.db.add_user("hugo", "hugo-pw")
    token = login(srv, "hugo", "hugo-pw")
    for _ in range(5):
        assert call(srv, "GET", "/api/v1/places", token).status_code == 200
    time.sleep(3.1)  # past "exp", whichever second it fell in
    for path in (CHECK, "/api/v1/places"):
        r = call(srv, "GET", path, token)
        assert (r.status_code, r.json()) == (403, {"error": "Token is expired"}), path


# The statements the service sends for a rename and a password change.
RENAME = 'UPDATE "user" SET updated_at = %s, username = %s WHERE id = %s'
NEW_PASSWORD = 'UPDATE "user" SET updated_at = %s, password = %s WHERE id = %s'


def waits_on_a_lock(db):
    return db.scalar("""SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()
                        AND backend_type = 'client backend' AND wait_event_type = 'Lock'""") > 0


# What a second session does to Bob's account (ids bob and alice) while Bob signs in, how it
# ends, and the sign-in's answer.
CHANGES_DURING_SIGN_IN = {
    # Bob renames himself and Alice takes his name: the password checked was Bob's.
    "name-taken": ([(RENAME, ("robert", "bob")), (RENAME, ("bob", "alice"))], "COMMIT", 403),
    # The name went away and came back: not the holding that was checked.
    "renamed-and-back": ([(RENAME, ("robert", "bob")), (RENAME, ("bob", "bob"))], "COMMIT", 403),
    # The password checked is no longer the account's.
    "password-changed": ([(NEW_PASSWORD, (None, "bob"))], "COMMIT", 403),
    # Nothing changed in the end: the sign-in goes through, as Bob.
    "rolled-back": ([(RENAME, ("robert", "bob")), (RENAME, ("bob", "alice"))], "ROLLBACK", 200),
}


@pytest.mark.parametrize("case", CHANGES_DURING_SIGN_IN)
def test_a_sign_in_gets_no_token_for_an_account_changed_while_it_checked(srv, case):
    changes, end, status = CHANGES_DURING_SIGN_IN[case]
    ids = {"bob": srv.db.add_user("bob", "bob-pw"), "alice": srv.db.add_user("alice", "alice-pw")}
    wrong = requests.post(srv.url("/api/v1/auth/login"), json={"username": "bob", "password": "wrong"}, timeout=60)
    # The change is under way (its row locks held, not yet committed) from before the sign-in
    # reads the account until the sign-in has checked the password and looks again: it must
    # wait for the change to end, and then see it.
    other = psycopg2.connect(**{**PG, "dbname": srv.db.name})
    try:
        with other.cursor() as cur:
            for sql, (value, account) in changes:
                cur.execute(sql, ("NOW()", value or bcrypt_hash("new-pw"), ids[account]))
            with ThreadPoolExecutor(1) as pool:
                signing_in = pool.submit(requests.post, srv.url("/api/v1/auth/login"),
                                         json={"username": "bob", "password": "bob-pw"}, timeout=60)
                deadline = time.monotonic() + 30
                while not signing_in.done() and not waits_on_a_lock(srv.db):
                    assert time.monotonic() < deadline, "the sign-in neither ended nor waited"
                    time.sleep(0.01)
                cur.execute(end)
                r = signing_in.result()
    finally:
        other.close()
    if status == 403:
        # Answered as a wrong password is.
        assert (r.status_code, r.content) == (wrong.status_code, wrong.content) == (403, b"{}")
    else:
        assert r.status_code == 200
        assert call(srv, "GET", CHECK, r.json()["token"]).json() == {"username": "bob"}
        assert srv.db.scalar("""SELECT id FROM "user" WHERE username = 'bob'""") == ids["bob"]
