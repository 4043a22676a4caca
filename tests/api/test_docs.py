"""The API description under /docs/: the redirect, the document and how it matches the route
table, the viewer's own files, the address prefix, and the viewer in a real browser."""
import json
import os
import re
import subprocess

import pytest
import requests

from conftest import ROOT

# The route table: method, path as registered, tag, summary, input, success record, error codes.
ROUTES = [
    ("POST", "/api/v1/auth/login", "Auth", "Log in user", "LoginRequest", "LoginResponse", (400, 403, 500)),
    ("GET", "/api/v1/auth/check", "Auth", "Check auth", None, "UserResponse", (403, 500)),
    ("GET", "/api/v1/places", "Places", "Get places list", None, "PlacesResponse", (500,)),
    ("GET", "/api/v1/places/tree", "Places", "Get places tree", None, "PlaceTreeResponse", (500,)),
    ("GET", "/api/v1/places/:placeId<int>", "Places", "Get one place", None, "PlaceResponse", (400, 404, 500)),
    ("GET", "/api/v1/places/:parentPlaceId<int>/nested", "Places", "Get nested places by parent ID", None,
     "PlacesResponse", (400, 500)),
    ("POST", "/api/v1/places", "Places", "Add place", "AddPlaceRequest", "PlaceResponse", (400, 500)),
    ("PUT", "/api/v1/places/:placeId<int>", "Places", "Update place", "UpdatePlaceRequest", "PlaceResponse",
     (400, 500)),
    ("DELETE", "/api/v1/places/:placeId<int>", "Places", "Delete place", None, "EmptyResponse", (400, 500)),
    ("GET", "/api/v1/things/:thingId<int>", "Things", "Get one thing", None, "ThingResponse", (400, 404, 500)),
    ("GET", "/api/v1/things/search/:search", "Things", "Search things", None, "ThingResponse", (400, 500)),
    ("GET", "/api/v1/things/place/:placeId<int>", "Things", "Get things by place ID", None, "ThingsExtResponse",
     (400, 500)),
    ("POST", "/api/v1/things", "Things", "Add thing", "AddThingRequest", "ThingResponse", (400, 500)),
    ("PUT", "/api/v1/things/:thingId<int>", "Things", "Update thing", "UpdateThingRequest", "ThingResponse",
     (400, 500)),
    ("DELETE", "/api/v1/things/:thingId<int>", "Things", "Delete thing", None, "EmptyResponse", (400, 500)),
    ("GET", "/api/v1/images/place/:placeId<int>", "Images", "Get images by place ID (with child places)", None,
     "ImagesResponse", (400, 500)),
    ("GET", "/api/v1/images/thing/:thingId<int>", "Images", "Get images by thing ID", None, "ImagesResponse",
     (400, 500)),
    ("POST", "/api/v1/images", "Images", "Add images", "form", "EmptyResponse", (400, 500)),
    ("DELETE", "/api/v1/images/place/:imageId<int>", "Images", "Delete image", None, "EmptyResponse", (400, 500)),
    ("DELETE", "/api/v1/images/thing/:imageId<int>", "Images", "Delete image", None, "EmptyResponse", (400, 500)),
    ("GET", "/api/v1/tags", "Tags", "Get tags", None, "TagsResponse", (400, 500)),
    ("GET", "/api/v1/tags/:tagId<int>", "Tags", "Get one tag", None, "TagResponse", (400, 404, 500)),
    ("GET", "/api/v1/tags/thing/:thingId<int>", "Tags", "Get thing tags", None, "TagsResponse", (400, 500)),
    ("POST", "/api/v1/tags", "Tags", "Add tag", "AddTagRequest", "TagResponse", (400, 500)),
    ("POST", "/api/v1/tags/:tagId<int>/thing/:thingId<int>", "Tags", "Add thing tag", None, "TagResponse",
     (400, 500)),
    ("PUT", "/api/v1/tags/:tagId<int>", "Tags", "Update tag", "UpdateTagRequest", "TagResponse", (400, 500)),
    ("DELETE", "/api/v1/tags/:tagId<int>", "Tags", "Delete tag", None, "EmptyResponse", (400, 500)),
    ("DELETE", "/api/v1/tags/:tagId<int>/thing/:thingId<int>", "Tags", "Delete thing tag", None, "EmptyResponse",
     (400, 500)),
    ("GET", "/api/v1/things/notifications/:thingId<int>", "Notifications", "Get thing notification", None,
     "ThingNotificationResponse", (400, 404, 409, 500)),
    ("GET", "/api/v1/things/notifications/expired", "Notifications", "Get expired thing notifications", None,
     "ThingNotificationsExtResponse", (400, 500)),
    ("POST", "/api/v1/things/notifications", "Notifications", "Add thing notification",
     "AddThingNotificationRequest", "ThingNotificationResponse", (400, 500)),
    ("PUT", "/api/v1/things/notifications/:thingId<int>", "Notifications", "Update thing notification",
     "UpdateThingNotificationRequest", "ThingNotificationResponse", (400, 500)),
    ("DELETE", "/api/v1/things/notifications/:thingId<int>", "Notifications", "Delete thing notification", None,
     "EmptyResponse", (400, 500)),
    ("POST", "/api/v1/users", "Users", "Add user", "AddUserRequest", "EmptyResponse", (400, 500)),
    ("PUT", "/api/v1/users", "Users", "Update user", "UpdateUserRequest", "EmptyResponse", (400, 500)),
    ("PUT", "/api/v1/users/password", "Users", "Change password", "ChangePasswordRequest", "LoginResponse",
     (400, 403, 500)),
    ("GET", "/api/v1/settings", "Settings", "Get client settings", None, "SettingsResponse", ()),
    ("GET", "/api/v1/find", "Find", "Find things and places", None, "FindResponse", (400, 500)),
    ("GET", "/api/v1/reminders/coming", "Reminders", "Get coming reminders", None, "ComingRemindersResponse",
     (400, 500)),
    ("GET", "/api/v1/reminders/delivery", "Reminders", "Get reminder delivery", None, "ReminderDeliveryResponse",
     (403, 500)),
    ("PUT", "/api/v1/reminders/delivery/mail", "Reminders", "Set reminder mail", "ReminderMailRequest",
     "ReminderDeliveryResponse", (400, 403, 500)),
    ("DELETE", "/api/v1/reminders/delivery/mail", "Reminders", "Stop reminder mail", None,
     "ReminderDeliveryResponse", (403, 500)),
    ("POST", "/api/v1/reminders/delivery/calendar", "Reminders", "Make a calendar address", None,
     "ReminderCalendarResponse", (403, 500)),
    ("DELETE", "/api/v1/reminders/delivery/calendar", "Reminders", "Revoke the calendar address", None,
     "ReminderDeliveryResponse", (403, 500)),
    ("GET", "/api/v1/reminders/:thingId<int>", "Reminders", "Get reminder with repeat", None, "ReminderResponse",
     (400, 404, 500)),
    ("PUT", "/api/v1/reminders/:thingId<int>/repeat", "Reminders", "Set reminder repeat", "ReminderRepeatRequest",
     "ReminderResponse", (400, 404, 500)),
    ("DELETE", "/api/v1/reminders/:thingId<int>/repeat", "Reminders", "Stop reminder repeat", None,
     "ReminderResponse", (400, 404, 500)),
    ("POST", "/api/v1/reminders/:thingId<int>/done", "Reminders", "Done reminder", None, "ReminderDoneResponse",
     (400, 404, 500)),
    ("POST", "/api/v1/reminders/:thingId<int>/snooze", "Reminders", "Snooze reminder", "SnoozeReminderRequest",
     "ReminderResponse", (400, 404, 500)),
    ("GET", "/api/v1/stock/low", "Stock", "Get things running low", None, "LowStocksResponse", (500,)),
    ("GET", "/api/v1/stock/place/:placeId<int>", "Stock", "Get stocks by place ID (with child places)", None,
     "StocksResponse", (400, 500)),
    ("GET", "/api/v1/stock/things/:thingId<int>", "Stock", "Get thing stock", None, "StockResponse",
     (400, 404, 500)),
    ("PUT", "/api/v1/stock/things/:thingId<int>", "Stock", "Set thing stock", "SetStockRequest", "StockResponse",
     (400, 404, 500)),
    ("DELETE", "/api/v1/stock/things/:thingId<int>", "Stock", "Delete thing stock", None, "EmptyResponse",
     (400, 500)),
    ("POST", "/api/v1/stock/things/:thingId<int>/adjust", "Stock", "Adjust thing stock", "AdjustStockRequest",
     "StockResponse", (400, 404, 409, 500)),
    ("GET", "/api/v1/stock/things/:thingId<int>/changes", "Stock", "Get thing stock changes", None,
     "StockChangesResponse", (400, 500)),
]
# Operations that read the query string, with its parameters as the document lists them.
QUERY_PARAMS = {
    "/api/v1/find": [
        {"type": "string", "description": "The text to find: at most 200 characters and 10 words, at least one "
         "letter or digit", "name": "q", "in": "query", "required": True},
        {"type": "integer", "description": "Hits per list, 1 to 100 (30 when not given)", "name": "limit",
         "in": "query"},
        {"type": "integer", "description": "Hits of each list to skip (0 when not given)", "name": "offset",
         "in": "query"},
    ],
    "/api/v1/reminders/coming": [
        {"type": "string", "description": "RFC 3339 date and time: the earliest date listed (none when not given)",
         "name": "from", "in": "query"},
        {"type": "string", "description": "RFC 3339 date and time: dates before it are listed (30 days from now "
         "when not given)", "name": "to", "in": "query"},
    ],
}
REASONS = {200: "OK", 400: "Bad Request", 403: "Forbidden", 404: "Not Found", 409: "Conflict", 500: "Internal Server Error"}
PARAM_DESCRIPTIONS = {"placeId": "Place ID", "parentPlaceId": "Place ID", "thingId": "Thing ID", "tagId": "Tag ID",
                      "imageId": "Image ID", "search": "Search string"}
VIEWER_FILES = {
    "swagger-ui-bundle.js": "text/javascript; charset=utf-8",
    "swagger-ui.css": "text/css; charset=utf-8",
    "index.css": "text/css; charset=utf-8",
    "favicon-32x32.png": "image/png",
    "favicon-16x16.png": "image/png",
    "oauth2-redirect.html": "text/html; charset=utf-8",
    "oauth2-redirect.js": "text/javascript; charset=utf-8",
}
PARAM = re.compile(r":(\w+)(<int>)?")


def doc_path(registered):
    """ "/v1/places/:placeId<int>" as the document writes it, with the integer parameters."""
    return PARAM.sub(r"{\1}", registered), {m[0]: bool(m[1]) for m in PARAM.findall(registered)}


def ref(name):
    return {"$ref": "#/definitions/dto." + name}


@pytest.fixture(scope="module")
def doc(server):
    r = requests.get(server.url("/docs/doc.json"), timeout=30)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "application/json"
    return r.json()


@pytest.mark.parametrize("path", ["/docs", "/docs/", "/DOCS//"])
@pytest.mark.parametrize("method", ["GET", "HEAD"])
def test_docs_redirects_to_the_viewer_without_a_token(server, method, path):
    r = requests.request(method, server.url(path), allow_redirects=False, timeout=30)
    assert r.status_code == 301
    assert r.headers["Location"] == "/docs/index.html"


def test_the_head_is_filled_from_the_registration_record(doc):
    assert list(doc) == ["schemes", "swagger", "info", "host", "basePath", "paths", "definitions",
                         "securityDefinitions"]
    assert doc["schemes"] == [] and doc["swagger"] == "2.0"
    assert doc["info"] == {"description": "", "title": "Nookery API", "contact": {}, "version": "1.0"}
    assert doc["host"] == "" and doc["basePath"] == ""
    assert doc["securityDefinitions"] == {"APIKey": {"type": "apiKey", "name": "Authorization", "in": "header"}}


def test_the_served_document_is_the_repository_template(doc):
    # The binary carries a copy of docs/swagger.json made at build time: a stale copy shows here.
    with open(os.path.join(ROOT, "docs", "swagger.json"), encoding="utf-8") as f:
        template = json.load(f)
    assert template["schemes"] == "{{schemes}}" and template["info"]["title"] == "{{title}}"
    template.update(schemes=[], host="", basePath="")
    template["info"].update(description="", title="Nookery API", version="1.0")
    assert doc == template


def test_the_document_lists_exactly_the_operations_of_the_route_table(doc):
    documented = {(m.upper(), p) for p, item in doc["paths"].items() for m in item}
    assert documented == {(m, doc_path(p)[0]) for m, p, *_ in ROUTES}
    assert len(documented) == 56


@pytest.mark.parametrize("method,path,tag,summary,body,success,errors", ROUTES,
                         ids=[f"{r[0]} {r[1]}" for r in ROUTES])
def test_each_operation_is_described_as_the_route_table_says(doc, method, path, tag, summary, body, success,
                                                             errors):
    p, params = doc_path(path)
    op = doc["paths"][p][method.lower()]
    assert op["tags"] == [tag]
    assert op["summary"] == summary
    assert op["consumes"] == (["multipart/form-data"] if body == "form" else ["application/json"])
    assert op["produces"] == ["application/json"]
    if path.startswith("/api/v1/auth/"):
        assert "security" not in op
    else:
        assert op["security"] == [{"APIKey": []}]

    want = [{"type": "integer" if is_int else "string", "description": PARAM_DESCRIPTIONS[name], "name": name,
             "in": "path", "required": True} for name, is_int in params.items()]
    if body == "form":
        # OpenAPI 2.0 has no array of files: one file field, under which several may be sent, as
        # the operation's description says.
        assert "each as its own part named files" in op["description"]
        want += [{"type": "integer", "description": "Place ID", "name": "place_id", "in": "formData"},
                 {"type": "integer", "description": "Thing ID", "name": "thing_id", "in": "formData"},
                 {"type": "file", "description": "Files", "name": "files", "in": "formData", "required": True}]
    elif body:
        want.append({"description": "Request body", "name": "data", "in": "body", "required": True,
                     "schema": ref(body)})
    want += QUERY_PARAMS.get(path, [])
    assert op.get("parameters", []) == want

    responses = {"200": {"description": "OK", "schema": ref(success)}}
    for code in errors:
        responses[str(code)] = {"description": REASONS[code],
                                "schema": ref("EmptyResponse" if code == 404 else "ErrorResponse")}
    assert op["responses"] == responses


def test_every_registered_route_is_documented(doc):
    with open(os.path.join(ROOT, "src", "app", "routes.cpp"), encoding="utf-8") as f:
        registered = [(m, "/api" + p) for m, p in re.findall(r'\.add\("([A-Z]+)",\s*"([^"]+)"', f.read())]
    assert registered, "no route found in routes.cpp"
    table = {(m, p) for m, p, *_ in ROUTES}
    for method, path in registered:
        assert (method, path) in table, f"{method} {path} is not in the route table"
        p, params = doc_path(path)
        op = doc["paths"][p][method.lower()]
        types = {q["name"]: q["type"] for q in op.get("parameters", []) if q["in"] == "path"}
        assert types == {n: "integer" if i else "string" for n, i in params.items()}, f"{method} {path}"


def test_every_registered_route_answers_at_its_documented_path(server, doc):
    with open(os.path.join(ROOT, "src", "app", "routes.cpp"), encoding="utf-8") as f:
        registered = [(m, "/api" + p) for m, p in re.findall(r'\.add\("([A-Z]+)",\s*"([^"]+)"', f.read())]
    for method, path in registered:
        concrete = re.sub(r"\{(\w+)\}", lambda m: "box" if m[1] == "search" else "987654", doc_path(path)[0])
        r = server.request(method, concrete, json={})
        # The router's own answers for a path it does not know.
        assert r.status_code != 405, f"{method} {concrete}"
        assert r.text != json.dumps({"error": f"Cannot {method} {concrete}"}, separators=(",", ":")), concrete


def test_definitions_are_objects_and_every_reference_resolves(doc):
    defs = doc["definitions"]
    assert all(name.startswith("dto.") and d["type"] == "object" for name, d in defs.items())
    for name, d in defs.items():
        assert set(d.get("required", [])) <= set(d.get("properties", {})), name
    refs = set(re.findall(r'"#/definitions/([^"]+)"', json.dumps(doc)))
    assert refs <= set(defs)
    # Records no operation names as its answer: the validation report item and the search list.
    assert set(defs) - refs == {"dto.ValidateErrorResponse", "dto.ThingsResponse"}
    dates = {(n, k) for n, d in defs.items() for k, v in d.get("properties", {}).items() if "format" in v}
    assert dates == {("dto.AddThingNotificationRequest", "notification_date"),
                     ("dto.UpdateThingNotificationRequest", "notification_date")}
    assert all(defs[n]["properties"][k]["format"] == "date-time" for n, k in dates)


def test_the_viewer_page_loads_the_document(server):
    r = requests.get(server.url("/docs/index.html"), timeout=30)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "text/html; charset=utf-8"
    assert 'url: "/docs/doc.json"' in r.text
    assert '<script src="swagger-ui-bundle.js"' in r.text


@pytest.mark.parametrize("name,content_type", VIEWER_FILES.items())
def test_the_viewer_files_are_the_npm_packages_own(server, name, content_type):
    with open(os.path.join(ROOT, "docs", "node_modules", "swagger-ui-dist", name), "rb") as f:
        shipped = f.read()
    r = requests.get(server.url("/docs/" + name), timeout=30)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == content_type
    assert r.content == shipped
    h = requests.head(server.url("/docs/" + name), timeout=30)
    assert h.status_code == 200 and h.content == b""
    assert int(h.headers["Content-Length"]) == len(shipped)


@pytest.mark.parametrize("path", ["/docs/nope.js", "/docs/swagger-ui-bundle.js.map", "/docs/index.html/x",
                                  "/docs/Index.html", "/docs/swagger-initializer.js", "/docs/doc.json.bak"])
def test_other_names_get_the_not_found_answer(server, path):
    r = requests.get(server.url(path), timeout=30)
    assert r.status_code == 404
    assert r.json() == {"error": f"Cannot GET {path}"}


def test_other_methods_on_docs_get_405(server):
    r = server.post("/docs/index.html", json={})
    assert r.status_code == 405
    assert r.headers["Allow"] == "GET, HEAD"
    assert r.json() == {"error": "Method Not Allowed"}


# X-Forwarded-Prefix values that are plain paths, and the prefix they give.
GOOD_PREFIXES = [
    ("/nook", "/nook"),
    ("/nook/", "/nook"),
    ("/a/b-c/d.e_f~g/", "/a/b-c/d.e_f~g"),
    ("/" + "p" * 199, "/" + "p" * 199),
    ("/", ""),
    ("", ""),
]
# Values that are not: each is answered as if no header had been sent.
HOSTILE_PREFIXES = [
    "/\\evil.example",
    "\\evil.example",
    "//evil.example",
    "//evil.example/",
    "/nook//x",
    "https://evil.example",
    "/x:y",
    "evil.example",
    "nook",
    "/nook?x=1",
    "/nook#x",
    "/%2f%2fevil.example",
    "/n o o k",
    "/no\tok",
    "/<script>",
    '/"onload="x',
    "/caf\u00e9",
    "/" + "p" * 200,
]


def docs_addresses(srv, prefix):
    headers = {} if prefix is None else {"X-Forwarded-Prefix": prefix}
    r = requests.get(srv.url("/docs/"), headers=headers, allow_redirects=False, timeout=30)
    assert r.status_code == 301
    page = requests.get(srv.url("/docs/index.html"), headers=headers, timeout=30)
    assert page.status_code == 200
    m = re.search(r'url: "([^"]*)"', page.text)
    assert m, page.text
    return r.headers["Location"], m.group(1)


@pytest.mark.parametrize("prefix,want", GOOD_PREFIXES, ids=[g[0] or "empty" for g in GOOD_PREFIXES])
def test_a_plain_forwarded_prefix_goes_in_front_of_the_addresses(server, prefix, want):
    assert docs_addresses(server, prefix) == (f"{want}/docs/index.html", f"{want}/docs/doc.json")


@pytest.mark.parametrize("prefix", HOSTILE_PREFIXES)
def test_any_other_forwarded_prefix_counts_as_none(server, prefix):
    assert docs_addresses(server, prefix.encode("utf-8").decode("latin-1")) == (
        "/docs/index.html", "/docs/doc.json")


def test_each_request_has_its_own_prefix(make_server):
    srv = make_server()
    # A hostile first request fixes nothing for the visitors after it...
    assert docs_addresses(srv, "/\\evil.example") == ("/docs/index.html", "/docs/doc.json")
    assert docs_addresses(srv, None) == ("/docs/index.html", "/docs/doc.json")
    # ...and neither does a good one: each request is answered with its own prefix, or none.
    assert docs_addresses(srv, "/nook") == ("/nook/docs/index.html", "/nook/docs/doc.json")
    assert docs_addresses(srv, None) == ("/docs/index.html", "/docs/doc.json")
    assert docs_addresses(srv, "/other/") == ("/other/docs/index.html", "/other/docs/doc.json")
    assert docs_addresses(srv, "//evil.example") == ("/docs/index.html", "/docs/doc.json")
    # The prefix changes only addresses the service hands out: it still serves /docs/.
    assert requests.get(srv.url("/docs/doc.json"), headers={"X-Forwarded-Prefix": "/nook"},
                        timeout=30).status_code == 200


def run_browser_tests(srv, test_file, extra_env=None):
    """tests/docs/run (Node: the OpenAPI validator, Playwright with Debian's Chromium) against srv."""
    env = {**os.environ, "NOOKERY_DOCS_URL": srv.url(""), "NOOKERY_DOCS_TOKEN": srv.token(), **(extra_env or {})}
    p = subprocess.run([os.path.join(ROOT, "tests", "docs", "run"), test_file], cwd=os.path.join(ROOT, "tests", "docs"),
                       env=env, capture_output=True, text=True, timeout=600)
    assert p.returncode == 0, p.stdout[-6000:] + p.stderr[-3000:]
    assert re.search(r"^# fail 0$", p.stdout, re.M) and not re.search(r"^# pass 0$", p.stdout, re.M), p.stdout


def test_the_document_validates_and_the_viewer_shows_it_in_a_browser(make_server):
    run_browser_tests(make_server(), "viewer.test.mjs")
