"""The people's search, GET /api/v1/find, over one small household: which things and places each
query finds, in which order, with their tags and paths."""
import pytest

from conftest import place

# Things by key: (title, description, place key, tag keys). Listed oldest change first: each
# later one is changed a minute after the one before, so "newest first" ties are known.
THINGS = {
    "wd40": ("WD-40", "spray can", "shelf", []),
    "wd40spray": ("Spray WD-40 Specialist", "", "toolbox", []),
    "aa": ("AA batteries", "Duracell", "shelf", ["electric"]),
    "aa_ru": ("батарейки AA", "8 штук", "cupboard", ["electric"]),
    "aardvark": ("Aardvark toy", "", "garage", []),
    "sewing": ("Набор для шитья", "иголки и нитки", "cupboard", ["clothes"]),
    "scarf": ("Шарф", "шерсть", "cupboard", ["clothes"]),
    "screwdriver": ("Отвёртка крестовая", "PH2", "toolbox", []),
    "blender": ("Blender", "Müller crème brûlée", "kitchen", []),
    "percent": ("100% cotton 50_50 a\\b", "", "garage", []),
    "usbc": ("USB-C cable", "", "shelf", []),
    "m4": ("M4 screws", "box of 100", "toolbox", []),
    "yolka": ("Ёлочные игрушки", "", "attic", []),
}
# Places by key: (title, parent key).
PLACES = {
    "kitchen": ("Кухня", None),
    "cupboard": ("Шкаф у окна", "kitchen"),
    "shelf": ("Полка верхняя", "cupboard"),
    "garage": ("Garage", None),
    "toolbox": ("Toolbox", "garage"),
    "attic": ("Чердак", None),
}
TAGS = {"electric": "Электрика", "clothes": "Одежда"}


@pytest.fixture(scope="module")
def house(server):
    ids = {}
    for key, (title, parent) in PLACES.items():
        ids[key] = place(server, title, ids[parent] if parent else None)
    tags = {}
    for key, title in TAGS.items():
        r = server.post("/api/v1/tags", json={"title": title, "style": "red"})
        assert r.status_code == 200, r.text
        tags[key] = r.json()["id"]
    for n, (key, (title, description, where, tag_keys)) in enumerate(THINGS.items()):
        r = server.post("/api/v1/things", json={"place_id": ids[where], "title": title, "description": description})
        assert r.status_code == 200, r.text
        ids[key] = r.json()["id"]
        server.db.execute("UPDATE thing SET updated_at = timestamptz '2026-01-01 00:00:00+00' + %s * interval '1 minute' "
                          "WHERE id = %s", (n, ids[key]))
        for t in tag_keys:
            assert server.post(f"/api/v1/tags/{tags[t]}/thing/{ids[key]}").status_code == 200
    for n, key in enumerate(PLACES):
        server.db.execute("UPDATE place SET updated_at = timestamptz '2026-01-01 00:00:00+00' + %s * interval '1 minute' "
                          "WHERE id = %s", (n, ids[key]))
    return {"ids": ids, "tags": tags}


def find(srv, q, **params):
    r = srv.get("/api/v1/find", params={"q": q, **params})
    assert r.status_code == 200, (q, r.text)
    return r.json()


def keys(house, items, table=THINGS):
    by_id = {v: k for k, v in house["ids"].items() if k in table}
    return [by_id[i["id"]] for i in items]


# Query, the things found (best first), the places found (best first), whether only by typos.
CASES = [
    # Punctuation: all spellings find the title's letters and digits in a row.
    ("WD-40", ["wd40", "wd40spray"], [], False),
    ("wd 40", ["wd40", "wd40spray"], [], False),
    ("wd40", ["wd40", "wd40spray"], [], False),
    ("usb-c", ["usbc"], [], False),
    ("USB C", ["usbc"], [], False),
    # Accents and ё compare as their plain letters, in the query and in the texts.
    ("crème", ["blender"], [], False),
    ("creme brulee", ["blender"], [], False),
    ("MULLER", ["blender"], [], False),
    ("елочные", ["yolka"], [], False),
    ("Ёлоч", ["yolka"], [], False),
    ("отвертка", ["screwdriver"], [], False),
    # One or two letters: a whole word when alone, the start of a word beside another word.
    ("AA", ["aa", "aa_ru"], [], False),
    ("aa батар", ["aa_ru"], [], False),
    ("M4", ["m4"], [], False),
    ("a", ["percent"], [], False),  # the whole word "a" of "a\\b"
    # Any word order; every word must match somewhere.
    ("шитья набор", ["sewing"], [], False),
    # Each word is somewhere, but no thing has both: only the typo fallback finds one.
    ("батарейки duracell", ["aa_ru"], [], True),
    # Tags and place paths count: a thing in a shelf of the kitchen is in the kitchen.
    ("одежда", ["scarf", "sewing"], [], False),
    ("электрика шкаф", ["aa_ru", "aa"], [], False),
    ("кухня", ["usbc", "blender", "scarf", "sewing", "aa_ru", "aa", "wd40"], ["kitchen", "shelf", "cupboard"], False),
    ("garage spray", ["wd40spray"], [], False),
    ("шкаф полка", ["usbc", "aa", "wd40"], ["shelf"], False),
    # Descriptions rank after titles, tags and paths.
    ("box", ["m4"], ["toolbox"], False),
    ("screw", ["m4"], [], False),
    ("нитки", ["sewing"], [], False),
    # Title equal, then starting with the query, then the words in the title, then elsewhere.
    ("spray", ["wd40spray", "wd40"], [], False),
    ("toolbox", ["m4", "screwdriver", "wd40spray"], ["toolbox"], False),
    # %, _ and \ are no wildcards: they only separate words.
    ("100%", ["percent", "m4"], [], False),
    ("%", None, None, None),
    ("50_50", ["percent"], [], False),
    ("_", None, None, None),
    ("a\\b", ["percent", "aa"], [], False),
    ("\\", None, None, None),
    # Nothing has these words: titles that look alike, said so.
    ("blendr", ["blender"], [], True),
    ("отвретка", ["screwdriver"], [], True),
    ("Garadge", [], ["garage"], True),
    ("zzzzqqq", [], [], False),
]


@pytest.mark.parametrize("q,things,places,fuzzy", CASES, ids=[c[0] for c in CASES])
def test_what_a_query_finds_and_in_which_order(server, house, q, things, places, fuzzy):
    if things is None:
        r = server.get("/api/v1/find", params={"q": q})
        assert r.status_code == 400 and r.json() == {"error": "q has no letters or digits to find"}, r.text
        return
    got = find(server, q)
    assert (keys(house, got["things"]), keys(house, got["places"], PLACES), got["fuzzy"]) == (things, places, fuzzy)
    assert (got["total_things"], got["total_places"]) == (len(things), len(places))


def test_the_answer_carries_tags_paths_and_times_in_the_clients_zone(server, house):
    ids = house["ids"]
    r = server.get("/api/v1/find", params={"q": "батарейки"}, headers={**server.auth(), "Timezone": "Asia/Tokyo"})
    assert r.status_code == 200, r.text
    got = r.json()
    assert list(got) == ["things", "places", "total_things", "total_places", "fuzzy"]
    [t] = got["things"]
    listed = [x for x in server.get(f"/api/v1/things/place/{ids['cupboard']}",
                                    headers={**server.auth(), "Timezone": "Asia/Tokyo"}).json()["things"]
              if x["id"] == ids["aa_ru"]]
    # The thing as the subtree listing shows it, tags and zone included, then its path.
    assert {k: v for k, v in t.items() if k != "path"} == listed[0]
    assert t["updated_at"] == "2026-01-01 09:03:00"
    assert t["path"] == [{"id": ids["kitchen"], "title": "Кухня"}, {"id": ids["cupboard"], "title": "Шкаф у окна"}]

    got = find(server, "полка")
    [p] = got["places"]
    assert list(p) == ["id", "parent_id", "title", "created_at", "updated_at", "path"]
    assert p["path"] == [{"id": ids["kitchen"], "title": "Кухня"}, {"id": ids["cupboard"], "title": "Шкаф у окна"}]
    assert find(server, "кухня")["places"][0]["path"] == []
    assert find(server, "spray")["things"][1]["tags"] is None


def test_pages_are_stable_and_complete(server, house):
    whole = find(server, "кухня")
    seen = []
    for offset in range(0, 9, 2):
        page = find(server, "кухня", limit=2, offset=offset)
        assert page["total_things"] == whole["total_things"] and page["total_places"] == whole["total_places"]
        seen += page["things"]
    assert seen == whole["things"]
    past = find(server, "кухня", limit=5, offset=100)
    assert past["things"] == [] and past["places"] == [] and past["total_things"] == 7


@pytest.mark.parametrize("params,message", [
    ({}, "q is required: the text to find"),
    ({"q": ""}, "q has no letters or digits to find"),
    ({"q": "   "}, "q has no letters or digits to find"),
    ({"q": "я" * 201}, "q is too long: at most 200 characters"),
    ({"q": " ".join(["ab"] * 11)}, "q has too many words: at most 10"),
    ({"q": "lamp", "limit": "0"}, "limit must be a whole number from 1 to 100"),
    ({"q": "lamp", "limit": "101"}, "limit must be a whole number from 1 to 100"),
    ({"q": "lamp", "limit": "ten"}, "limit must be a whole number from 1 to 100"),
    ({"q": "lamp", "offset": "-1"}, "offset must be a whole number of at least 0"),
    ({"q": "lamp", "offset": "99999999999999999999"}, "offset must be a whole number of at least 0"),
])
def test_bad_queries_are_refused_with_what_to_change(server, params, message):
    r = server.get("/api/v1/find", params=params)
    assert (r.status_code, r.json()) == (400, {"error": message})


def test_the_longest_query_and_raw_bytes(server, house):
    # 200 characters and 10 words are taken.
    assert find(server, "я" * 200)["things"] == []
    assert find(server, " ".join(["шарф"] * 10))["things"][0]["id"] == house["ids"]["scarf"]
    # Invalid UTF-8 and a NUL byte never reach the database as such.
    r = server.get("/api/v1/find?q=%ff%fe")
    assert (r.status_code, r.json()) == (400, {"error": "q is not valid UTF-8"})
    assert keys(house, find(server, "шарф\x00")["things"]) == ["scarf"]


def test_needs_a_sign_in(server):
    r = server.get("/api/v1/find", params={"q": "lamp"}, token=False)
    assert r.status_code == 403
