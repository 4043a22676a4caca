"""What the web client reads of the configuration: the public address printed QR labels carry."""
import pytest


@pytest.mark.parametrize("setting,answer", [
    (None, ""),                                             # unset: the client uses the page's address
    ("https://home.example/nookery", "https://home.example/nookery/"),
    ("http://192.168.1.20:8080/", "http://192.168.1.20:8080/"),
])
def test_the_public_address_is_given_to_signed_in_clients(make_server, setting, answer):
    srv = make_server(env={} if setting is None else {"PUBLIC_URL": setting})
    r = srv.get("/api/v1/settings")
    assert r.status_code == 200
    assert r.text == '{"public_url":"' + answer + '","https_port":0}'
    assert srv.get("/api/v1/settings", token=False).status_code == 403


def test_a_public_address_that_is_not_one_stops_the_start(make_server):
    srv = make_server(env={"PUBLIC_URL": "home.example/nookery"}, start=False)
    srv.start(wait=False)
    assert srv.wait(30) != 0
    assert "'PUBLIC_URL' must be an absolute http or https address" in srv.read_stderr()
