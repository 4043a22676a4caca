"""Login and token check over HTTP against the real database."""
import base64
import crypt
import json
import shutil
import subprocess
import time

import pytest
import requests

from conftest import ADMIN_PASSWORD, SECRET, make_token

LOGIN = "/api/v1/auth/login"
CHECK = "/api/v1/auth/check"


def login(srv, body, **kw):
    return requests.post(srv.url(LOGIN), json=body, timeout=60, **kw)


def check(srv, token):
    return requests.get(srv.url(CHECK), headers={"Authorization": "Bearer " + token}, timeout=60)


def segment(token, i):
    part = token.split(".")[i]
    return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))


def test_login_issues_a_token_that_check_accepts(srv):
    before = int(time.time())
    r = login(srv, {"username": "admin", "password": ADMIN_PASSWORD})
    after = int(time.time())
    assert r.status_code == 200 and r.headers["Content-Type"] == "application/json"
    assert list(r.json()) == ["token"]
    token = r.json()["token"]
    assert segment(token, 0) == b'{"alg":"HS256","typ":"JWT"}'
    claims_raw = segment(token, 1)
    claims = json.loads(claims_raw)
    assert list(claims) == ["exp", "name"] and claims["name"] == "admin"
    assert before + 3600 <= claims["exp"] <= after + 3600
    assert claims_raw == json.dumps(claims, separators=(",", ":")).encode()
    # Signed with the configured key: a token built here with the same claims is identical.
    assert token == make_token(claims)

    r = check(srv, token)
    assert r.status_code == 200 and r.text == '{"username":"admin"}'
    # Checking keeps nothing: the same token works again.
    assert check(srv, token).status_code == 200


def test_unknown_name_and_wrong_password_answer_alike(srv):
    answers = []
    for body in (
        {"username": "nobody", "password": ADMIN_PASSWORD},
        {"username": "admin", "password": "wrong"},
        {"username": "Admin", "password": ADMIN_PASSWORD},  # letter case counts
        {"username": "admin ", "password": ADMIN_PASSWORD},  # the name is not trimmed
        {"username": " admin", "password": ADMIN_PASSWORD},
        {"username": "admin", "password": ADMIN_PASSWORD + " "},  # nor the password
    ):
        r = login(srv, body)
        headers = {k: v for k, v in r.headers.items() if k.lower() != "date"}
        answers.append((r.status_code, r.content, sorted(headers.items())))
    assert answers[0][0] == 403 and answers[0][1] == b"{}"
    assert all(a == answers[0] for a in answers), answers


@pytest.mark.parametrize("body,fields", [
    ({"username": "anna"}, ["LoginRequest.Password"]),
    ({"password": "x"}, ["LoginRequest.Username"]),
    ({}, ["LoginRequest.Username", "LoginRequest.Password"]),
    ({"username": "", "password": ""}, ["LoginRequest.Username", "LoginRequest.Password"]),
])
def test_validation_report(srv, body, fields):
    r = login(srv, body)
    assert r.status_code == 400
    assert r.json() == [{"field": f, "tag": "required", "value": ""} for f in fields]


@pytest.mark.parametrize("data,ctype", [
    ("{", "application/json"),
    ('{"username": 5, "password": "x"}', "application/json"),
    ("", "application/json"),
])
def test_unreadable_bodies(srv, data, ctype):
    r = requests.post(srv.url(LOGIN), data=data, headers={"Content-Type": ctype}, timeout=60)
    assert r.status_code == 400 and set(r.json()) == {"error"} and r.json()["error"]


def test_form_bodies_use_the_declared_field_names(srv):
    r = requests.post(srv.url(LOGIN), data={"Username": "admin", "Password": ADMIN_PASSWORD}, timeout=60)
    assert r.status_code == 200 and "token" in r.json()


def test_login_needs_no_token_but_only_on_its_exact_path(srv):
    body = {"username": "admin", "password": ADMIN_PASSWORD}
    r = login(srv, body, headers={"Authorization": "Bearer not.a.token"})
    assert r.status_code == 200
    r = requests.post(srv.url(LOGIN + "/"), json=body, timeout=60)
    assert r.status_code == 403 and r.json() == {"error": "Missing or malformed JWT"}
    r = requests.get(srv.url(CHECK), timeout=60)
    assert r.status_code == 403 and r.json() == {"error": "Missing or malformed JWT"}


def test_zero_lifetime_tokens_are_refused_at_once(make_server):
    srv = make_server(env={"JWT_LIFETIME": "0"})
    r = login(srv, {"username": "admin", "password": ADMIN_PASSWORD})
    assert r.status_code == 200
    token = r.json()["token"]
    assert json.loads(segment(token, 1))["exp"] <= int(time.time())
    r = check(srv, token)
    assert r.status_code == 403 and r.json() == {"error": "Token is expired"}


# Published bcrypt vectors (Openwall crypt_blowfish tests); for keys of plain ASCII the three
# variants compute the same hash, so each vector serves under every label.
VECTORS = [
    ("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"),
    ("$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK", "U*U*"),
    ("$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a", "U*U*U"),
    ("$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui",
     "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are ignored"),
]


def other_hashes(password):
    """Hashes of password made outside the service, labelled by who made them."""
    made = {
        "python crypt $2b$ cost 4": crypt.crypt(password, crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 4)),
        "python crypt $2b$ cost 10": crypt.crypt(password, crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10)),
    }
    try:
        import bcrypt  # pyca/bcrypt, a separate implementation
        made["pyca $2a$"] = bcrypt.hashpw(password.encode(), bcrypt.gensalt(4, prefix=b"2a")).decode()
        made["pyca $2b$"] = bcrypt.hashpw(password.encode(), bcrypt.gensalt(5, prefix=b"2b")).decode()
    except ImportError:
        pass
    if shutil.which("htpasswd"):  # Apache's APR bcrypt writes "$2y$"
        out = subprocess.run(["htpasswd", "-niB", "-C", "4", "u"], input=password + "\n",
                             capture_output=True, text=True, check=True).stdout
        made["htpasswd $2y$"] = out.strip().split(":", 1)[1]
    return made


def test_hashes_from_other_implementations(srv):
    cases = []
    for h, pw in VECTORS:
        for variant in "aby":
            cases.append((f"vector ${variant}$ {pw[:6]}", h[:2] + variant + h[3:], pw))
    for label, h in other_hashes("correct horse").items():
        cases.append((label, h, "correct horse"))
    assert any(c[1].startswith("$2y$") for c in cases) and any(c[1].startswith("$2b$") for c in cases)
    for i, (label, h, pw) in enumerate(cases):
        name = f"u{i}"
        srv.db.execute('INSERT INTO "user" (username, password) VALUES (%s, %s)', (name, h))
        ok = login(srv, {"username": name, "password": pw})
        assert ok.status_code == 200, label
        assert check(srv, ok.json()["token"]).json() == {"username": name}
        bad = login(srv, {"username": name, "password": chr(ord(pw[0]) ^ 1) + pw[1:]})
        assert bad.status_code == 403 and bad.text == "{}", label


@pytest.mark.parametrize("stored", [
    "plain-password",  # a password written in clear into the table
    "$2a$10$short",
    "$2x$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",  # variant not accepted
    "$2a$03$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",  # cost below 4
    "",
])
def test_stored_texts_that_are_no_bcrypt_hash_never_match(srv, stored):
    srv.db.execute('INSERT INTO "user" (username, password) VALUES (%s, %s)', ("odd", stored))
    for pw in ("plain-password", "U*U", "x"):
        r = login(srv, {"username": "odd", "password": pw})
        assert r.status_code == 403 and r.text == "{}"


def test_accounts_with_passwords_past_72_bytes_keep_signing_in(srv):
    # Set before such passwords were refused, or by another program: bcrypt read the first 72
    # bytes, and sign-in still reads them alike.
    long = "ж" * 40  # 80 bytes of UTF-8
    srv.db.execute('INSERT INTO "user" (username, password) VALUES (%s, %s)',
                   ("long", crypt.crypt(long, crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 4))))
    for pw, status in ((long, 200), ("ж" * 36 + "other tail", 200), ("ж" * 36, 200), ("ж" * 35 + "ab", 403)):
        assert login(srv, {"username": "long", "password": pw}).status_code == status, pw


def test_names_with_html_characters_are_escaped_in_the_token(srv):
    srv.db.add_user("a<b&c>", "pw")
    r = login(srv, {"username": "a<b&c>", "password": "pw"})
    assert r.status_code == 200
    claims = segment(r.json()["token"], 1)
    assert b'"name":"a\\u003cb\\u0026c\\u003e"' in claims
    assert check(srv, r.json()["token"]).json() == {"username": "a<b&c>"}


REVOKED = '{"error":"Token is revoked"}'


def test_check_refuses_a_valid_token_of_a_vanished_account(make_server):
    # The guard remembers an account for a millisecond: a rename behind the service's back (which
    # it would otherwise see within a second) shows at once.
    srv = make_server(env={"ACCOUNT_CACHE_MS": "1"})
    token = login(srv, {"username": "admin", "password": ADMIN_PASSWORD}).json()["token"]
    assert check(srv, token).status_code == 200
    srv.db.execute("""UPDATE "user" SET username = 'renamed' WHERE username = 'admin'""")
    r = check(srv, token)
    assert r.status_code == 403 and r.text == REVOKED
    r = check(srv, make_token({"exp": int(time.time()) + 60, "name": "never-existed"}))
    assert r.status_code == 403 and r.text == REVOKED


@pytest.mark.parametrize("extra", [{}, {"name": 5}, {"name": None}, {"name": ["admin"]}])
def test_check_with_a_signed_token_without_a_text_name_fails_inside(srv, extra):
    r = check(srv, make_token({"exp": int(time.time()) + 60, **extra}, SECRET))
    assert r.status_code == 500 and "name" in r.json()["error"]


def test_store_failures_answer_500_with_the_database_text(srv):
    token = srv.token()
    srv.db.execute('ALTER TABLE "user" RENAME TO user_gone')
    for r in (login(srv, {"username": "admin", "password": ADMIN_PASSWORD}), check(srv, token)):
        assert r.status_code == 500
        assert r.json() == {"error": 'ERROR: relation "user" does not exist (SQLSTATE 42P01)'}


def test_many_logins_at_once(srv):
    from concurrent.futures import ThreadPoolExecutor
    bodies = [{"username": "admin", "password": ADMIN_PASSWORD if i % 2 else "wrong"} for i in range(32)]
    with ThreadPoolExecutor(16) as pool:
        statuses = list(pool.map(lambda b: login(srv, b).status_code, bodies))
    assert statuses == [200 if i % 2 else 403 for i in range(32)]
