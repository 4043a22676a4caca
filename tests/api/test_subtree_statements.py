"""The statements that walk a place subtree, read straight from the stores' sources, against the
texts they replaced, on random forests in the real PostgreSQL: the same rows, in the same order.
And their plans on a house of realistic size: probes of the indexes, never a whole table."""
import collections
import itertools
import os
import random
import re
from datetime import datetime, timedelta, timezone

import pytest
from psycopg2.extras import execute_values

from conftest import ROOT, Database

# The texts these statements had before they were rewritten: the reference for the rows.
REFERENCE = {
    "things": "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 UNION SELECT p.id, "
              "p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id )SELECT t.id, t.title, t.description, "
              "t.created_at, t.updated_at, pt.place_id FROM cte, place_thing pt, thing t WHERE pt.place_id = cte.id "
              "and t.id = pt.thing_id ORDER BY t.updated_at DESC",
    "tags": "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 UNION SELECT p.id, "
            "p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id )SELECT t.id, t.title, t.style, "
            "t.created_at, t.updated_at, tt.thing_id FROM cte, place_thing pt, thing_tag tt, tag t WHERE pt.place_id "
            "= cte.id AND tt.thing_id = pt.thing_id AND tt.tag_id = t.id ORDER BY t.updated_at DESC",
    "place_images": "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 UNION SELECT "
                    "p.id, p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id )SELECT pi.id, pi.image, "
                    "pi.place_id, pi.created_at FROM cte, place_image pi WHERE pi.place_id = cte.id ORDER BY "
                    "pi.created_at DESC",
    "thing_images": "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 UNION SELECT "
                    "p.id, p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id )SELECT ti.id, ti.image, "
                    "ti.thing_id, ti.created_at FROM cte, place_thing pt, thing_image ti WHERE pt.place_id = cte.id "
                    "AND pt.thing_id = ti.thing_id ORDER BY ti.created_at DESC",
    "in_subtree": "WITH RECURSIVE sub AS (SELECT id FROM place WHERE id = $1 UNION SELECT p.id FROM place p JOIN sub ON "
                  "p.parent_id = sub.id) SELECT 1 FROM sub WHERE id = $2",
}

# Where each statement lives now, and the column its ORDER BY sorts on (None: no order).
SOURCES = {
    "things": ("thing_repository.cpp", "kGetAllByPlaceID", 4),
    "tags": ("thing_tag_repository.cpp", "kGetByPlaceID", 4),
    "place_images": ("place_image_repository.cpp", "kGetByPlaceID", 3),
    "thing_images": ("thing_image_repository.cpp", "kGetByPlaceID", 3),
    "in_subtree": ("place_repository.cpp", "kInSubtree", None),
}


def source_text(file, name):
    """The value of `constexpr const char* name = "..." "...";` in src/repositories/file."""
    with open(os.path.join(ROOT, "src", "repositories", file), encoding="utf-8") as f:
        src = f.read()
    m = re.search(r"constexpr const char\* " + name + r"\s*=\s*((?:\s*\"(?:[^\"\\]|\\.)*\")+)\s*;", src)
    assert m, f"{name} not found in {file}"
    return "".join(bytes(s, "utf-8").decode("unicode_escape") for s in re.findall(r"\"((?:[^\"\\]|\\.)*)\"", m[1]))


CURRENT = {k: source_text(f, n) for k, (f, n, _) in SOURCES.items()}


def one_row_per_thing(rows):
    """The tags statement gives each tag once with the array of its things' ids; the store makes
    one row of each id, in the order of the tags and then of the ids."""
    return [row[:5] + (thing,) for row in rows for thing in row[5]]


# How the store reads a statement's rows into the rows of the text it replaced.
AS_BEFORE = {"tags": one_row_per_thing}


def same_rows(reference, got, key):
    """Raises unless got holds exactly the rows of reference in its order. Rows whose sort key is
    equal come in the database's order on either side, so within such a run only the multiset counts."""
    if key is None:
        assert collections.Counter(got) == collections.Counter(reference), (reference, got)
        return
    assert [r[key] for r in got] == [r[key] for r in reference], "rows missing, extra or out of order"
    for k, run in itertools.groupby(range(len(got)), key=lambda i: got[i][key]):
        idx = list(run)
        assert collections.Counter(got[i] for i in idx) == collections.Counter(reference[i] for i in idx), \
            f"different rows at sort key {k}"


class Statements:
    """Both texts of every statement, prepared on one session the way the service runs them."""

    def __init__(self, db):
        self.cur = db.conn.cursor()
        self.cur.execute("DEALLOCATE ALL")
        # As the service's sessions: after a few runs a statement may keep one plan for all values.
        self.cur.execute("SET plan_cache_mode = auto")
        for name in SOURCES:
            self.cur.execute(f"PREPARE ref_{name} AS {REFERENCE[name]}")
            self.cur.execute(f"PREPARE cur_{name} AS {CURRENT[name]}")

    def run(self, which, name, *args):
        self.cur.execute(f"EXECUTE {which}_{name} ({', '.join(['%s'] * len(args))})", args)
        return self.cur.fetchall()


@pytest.fixture(scope="module")
def db():
    d = Database()
    yield d
    d.drop()


T0 = datetime(2026, 3, 1, tzinfo=timezone.utc)
MAX_PLACES = 600


def at(rnd, spread):
    """A time from few enough values that equal sort keys are common."""
    return T0 + timedelta(seconds=rnd.randrange(spread))


def build_forest(db, rnd):
    """Random trees of random depth and fan-out, things, tags and pictures in them, then a few
    cycles written with SQL. Returns the place ids, the places on or below a cycle first."""
    db.execute("TRUNCATE thing_stock_change, thing_stock, thing_notification, thing_tag, thing_image, place_image, place_thing, thing, tag, place "
               "RESTART IDENTITY")
    places, children = [], collections.defaultdict(list)  # (id, parent)

    def grow(parent, depth):
        if len(places) >= MAX_PLACES:
            return
        pid = len(places) + 1
        places.append((pid, parent))
        if parent is not None:
            children[parent].append(pid)
        if depth > 0:
            for _ in range(rnd.choice([0, 1, 2, 3, 5, 8])):
                grow(pid, depth - 1)

    for _ in range(rnd.randint(2, 5)):
        grow(None, rnd.randint(0, 6))
    with db.conn.cursor() as cur:
        execute_values(cur, "INSERT INTO place (id, parent_id, title) VALUES %s",
                       [(i, p, f"place {i}") for i, p in places])
        things = []  # (thing id, place id)
        for pid, _ in places:
            for _ in range(rnd.choice([0, 0, 1, 2, 3, 7])):
                things.append((len(things) + 1, pid))
        execute_values(cur, "INSERT INTO thing (id, title, description, created_at, updated_at) VALUES %s",
                       [(t, f"thing {t}", "", T0, at(rnd, 40)) for t, _ in things])
        execute_values(cur, "INSERT INTO place_thing (thing_id, place_id) VALUES %s", things)
        tags = list(range(1, 13))
        execute_values(cur, "INSERT INTO tag (id, title, style, updated_at) VALUES %s",
                       [(g, f"tag {g}", "", at(rnd, 5)) for g in tags])
        execute_values(cur, "INSERT INTO thing_tag (thing_id, tag_id) VALUES %s",
                       [(t, g) for t, _ in things for g in rnd.sample(tags, rnd.choice([0, 1, 3]))])
        execute_values(cur, "INSERT INTO place_image (place_id, image, created_at) VALUES %s",
                       [(pid, f"/files/p{pid}-{k}.jpg", at(rnd, 20)) for pid, _ in places
                        for k in range(rnd.choice([0, 0, 1, 2]))])
        execute_values(cur, "INSERT INTO thing_image (thing_id, image, created_at) VALUES %s",
                       [(t, f"/files/t{t}-{k}.jpg", at(rnd, 20)) for t, _ in things
                        for k in range(rnd.choice([0, 0, 1, 3]))])

        def below(pid):
            out, todo = [], [pid]
            while todo:
                n = todo.pop()
                out.append(n)
                todo.extend(children[n])
            return out

        looped = []
        deep = [pid for pid, _ in places if len(below(pid)) > 1]
        for pid in rnd.sample(deep, min(3, len(deep))):
            under = below(pid)
            if pid in looped or any(n in looped for n in under):
                continue
            # The place now lies below one of its own descendants, or in itself.
            target = rnd.choice(under)
            cur.execute("UPDATE place SET parent_id = %s WHERE id = %s", (target, pid))
            looped.extend(under)
    db.execute("ANALYZE place, thing, place_thing, tag, thing_tag, place_image, thing_image")
    ids = [pid for pid, _ in places]
    return looped + [i for i in ids if i not in looped]


@pytest.mark.parametrize("seed", range(6))
def test_rewritten_subtree_statements_give_the_rows_they_gave_before(db, seed):
    rnd = random.Random(seed)
    ids = build_forest(db, rnd)
    st = Statements(db)
    missing = [0, -1, max(ids) + 1]
    chosen = ids[:12] + rnd.sample(ids, min(len(ids), 60)) + missing
    nonempty = collections.Counter()
    for name, (_, _, key) in SOURCES.items():
        if name == "in_subtree":
            continue
        for pid in chosen:
            ref = st.run("ref", name, pid)
            same_rows(ref, AS_BEFORE.get(name, list)(st.run("cur", name, pid)), key)
            nonempty[name] += bool(ref)
    pairs = [(a, b) for a in chosen for b in rnd.sample(ids, min(len(ids), 8)) + [a] + missing]
    inside = 0
    for a, b in pairs:
        ref = st.run("ref", "in_subtree", a, b)
        same_rows(ref, st.run("cur", "in_subtree", a, b), None)
        inside += bool(ref)
    # The forest gave every statement something to list (and every answer to the subtree test).
    assert all(nonempty[n] > 0 for n in SOURCES if n != "in_subtree"), nonempty
    assert 0 < inside < len(pairs)


# A row of every listing, and what a faulty rewrite would make of the rows.
MUTATIONS = {
    "drops a row": lambda rows: rows[1:],
    "duplicates a row": lambda rows: rows + rows[-1:],
    "reorders rows": lambda rows: rows[::-1],
    "changes a row": lambda rows: [rows[0][:1] + ("other",) + rows[0][2:]] + rows[1:],
}


def test_the_grouped_tag_rows_read_back_as_one_row_per_thing():
    t1, t2 = T0 + timedelta(seconds=2), T0 + timedelta(seconds=1)
    grouped = [(5, "red", "", T0, t1, [3, 1]), (6, "blue", "#00f", T0, t2, [1])]
    assert one_row_per_thing(grouped) == [(5, "red", "", T0, t1, 3), (5, "red", "", T0, t1, 1),
                                          (6, "blue", "#00f", T0, t2, 1)]
    reference = [(5, "red", "", T0, t1, 1), (5, "red", "", T0, t1, 3), (6, "blue", "#00f", T0, t2, 1)]
    same_rows(reference, one_row_per_thing(grouped), 4)
    with pytest.raises(AssertionError):  # a thing lost from a tag's array
        same_rows(reference, one_row_per_thing([grouped[0][:5] + ([3],), grouped[1]]), 4)


@pytest.mark.parametrize("mutation", MUTATIONS)
def test_the_comparison_catches_a_faulty_rewrite(mutation):
    rows = [(1, "a", T0 + timedelta(seconds=2)), (2, "b", T0 + timedelta(seconds=1)),
            (3, "c", T0 + timedelta(seconds=1)), (4, "d", T0)]
    same_rows(rows, [rows[0], rows[2], rows[1], rows[3]], 2)  # equal keys in another order: the same rows
    with pytest.raises(AssertionError):
        same_rows(rows, MUTATIONS[mutation](rows), 2)


# A house of 5,111 places and 50,000 things: a room of 10 cupboards, each of 10 boxes, each box
# with 4 pouches; 10 things in a box and 10 in each of its pouches.
HOUSE = """
INSERT INTO place (id, parent_id, title) SELECT 1, NULL, 'house';
INSERT INTO place (id, parent_id, title) SELECT 1 + r, 1, 'room' FROM generate_series(1, 10) r;
INSERT INTO place (id, parent_id, title) SELECT 11 + c, 2 + (c - 1) / 10, 'cupboard' FROM generate_series(1, 100) c;
INSERT INTO place (id, parent_id, title) SELECT 111 + b, 12 + (b - 1) / 10, 'box' FROM generate_series(1, 1000) b;
INSERT INTO place (id, parent_id, title) SELECT 1111 + k, 112 + (k - 1) / 4, 'pouch' FROM generate_series(1, 4000) k;
INSERT INTO thing (id, title, updated_at)
  SELECT i, 'thing ' || i, now() - i * interval '1 second' FROM generate_series(1, 50000) i;
INSERT INTO place_thing (thing_id, place_id)
  SELECT i, CASE WHEN (i - 1) % 50 < 10 THEN 112 + (i - 1) / 50 ELSE 1112 + ((i - 1) / 50) * 4 + ((i - 1) % 50 - 10) / 10 END
  FROM generate_series(1, 50000) i;
INSERT INTO tag (id, title, style) SELECT g, 'tag ' || g, '' FROM generate_series(1, 20) g;
INSERT INTO thing_tag (thing_id, tag_id) SELECT i, (i + o) % 20 + 1 FROM generate_series(1, 50000) i, (VALUES (0), (7)) v(o);
INSERT INTO place_image (place_id, image) SELECT 112 + b, '/files/b' || b || '.jpg' FROM generate_series(0, 999) b;
INSERT INTO thing_image (thing_id, image) SELECT i, '/files/t' || i || '.jpg' FROM generate_series(1, 50000, 5) i;
ANALYZE place, thing, place_thing, tag, thing_tag, place_image, thing_image;
"""
BOX = 112
# Tables too large to read whole for one box's listing.
LARGE = ("place", "thing", "place_thing", "thing_tag", "thing_image", "place_image")


@pytest.fixture(scope="module")
def house():
    d = Database()  # default planner settings, as the test cluster has them
    d.execute(HOUSE)
    yield d
    d.drop()


# The plan made for one place, and the one a session may keep for every place.
@pytest.mark.parametrize("mode", ["force_custom_plan", "force_generic_plan"])
@pytest.mark.parametrize("name", [n for n in SOURCES if n != "in_subtree"])
def test_a_box_listing_probes_indexes_and_reads_no_table_whole(house, name, mode):
    cur = house.conn.cursor()
    cur.execute(f"SET plan_cache_mode = {mode}")
    cur.execute("DEALLOCATE ALL")
    cur.execute(f"PREPARE plan_{name} AS {CURRENT[name]}")
    cur.execute(f"EXPLAIN EXECUTE plan_{name} ({BOX})")
    plan = "\n".join(r[0] for r in cur.fetchall())
    scanned = set(re.findall(r"Seq Scan on (\w+)", plan))
    assert not scanned & set(LARGE), plan
    assert "place_parent_id_idx" in plan, plan
    # A plan costed high enough to be compiled first would spend more on that than on the rows.
    assert "JIT" not in plan, plan
    # And the listing gives the box's rows: 50 things (10 in the box, 40 in its pouches), with
    # two tags each.
    if name == "things":
        cur.execute(f"EXECUTE plan_{name} ({BOX})")
        assert len(cur.fetchall()) == 50
    if name == "tags":
        cur.execute(f"EXECUTE plan_{name} ({BOX})")
        assert len(one_row_per_thing(cur.fetchall())) == 100


def test_the_subtree_test_walks_up_from_the_candidate(house):
    cur = house.conn.cursor()
    cur.execute(f"PREPARE plan_in AS {CURRENT['in_subtree']}")
    for a, b, inside in [(1, 1111 + 4000, True), (2, 1112, True), (3, 1112, False), (1112, 112, False)]:
        cur.execute("EXECUTE plan_in (%s, %s)", (a, b))
        assert bool(cur.fetchall()) == inside, (a, b)
    cur.execute("EXPLAIN EXECUTE plan_in (1, 5111)")
    plan = "\n".join(r[0] for r in cur.fetchall())
    # Up through the primary key, not down through the children of place 1 (the whole house).
    assert "Seq Scan on place" not in plan and "place_pkey" in plan, plan
    assert "place_parent_id_idx" not in plan, plan
