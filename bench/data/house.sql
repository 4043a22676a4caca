-- Benchmark data: one house of six levels (house, floors, rooms, cupboards, boxes, pouches).
-- Run with psql -v scale=N on a database that has the schema; scale 1 gives 10,000 places,
-- 100,000 things with 3 tags each and 1,000 reminders, scale 10 ten times as many places and
-- things. Every subtree has the same shape at any scale:
--   a box holds 100 things (about a third in the box itself, the rest in its first 8 pouches),
--   a cupboard 10 boxes = 1,000 things, a room 10 cupboards = 10,000 things.
-- Ids are fixed, so the bench knows them: box b (0-based) has id box_base + b, and so on;
-- bench/run reads them back from the bench_ids view below.
\set ON_ERROR_STOP 1
SET client_min_messages = warning;

BEGIN;
-- CASCADE: the search's own tables (where the schema has them) go with their things and places.
TRUNCATE thing_notification, thing_tag, thing_image, place_image, place_thing, thing, tag, place
  RESTART IDENTITY CASCADE;
-- The search's rows are written once after the load rather than by the triggers, row by row.
ALTER TABLE thing DISABLE TRIGGER USER;
ALTER TABLE place DISABLE TRIGGER USER;
ALTER TABLE place_thing DISABLE TRIGGER USER;
ALTER TABLE tag DISABLE TRIGGER USER;
ALTER TABLE thing_tag DISABLE TRIGGER USER;

-- The trigram and foreign-key lookup indexes are built once after the load, which is far quicker
-- than keeping them up to date row by row; bench/run applies db/schema.sql again afterwards
-- (with psql: the file is safe to apply twice), which creates them exactly as it defines them,
-- and then the migration of the search's folded trigram indexes.
DROP INDEX IF EXISTS thing_title_trgm_idx, thing_description_trgm_idx, place_thing_place_id_idx,
  thing_tag_tag_id_idx, place_parent_id_idx, thing_title_folded_trgm_idx, thing_description_folded_trgm_idx;

CREATE TEMP TABLE dims AS
SELECT :scale::int AS scale,
       2 * :scale AS floors,
       10 * :scale AS rooms,
       100 * :scale AS cupboards,
       1000 * :scale AS boxes,
       10000 * :scale AS places,
       100000 * :scale AS things;

CREATE TEMP TABLE base AS
SELECT 2 AS floor_base,
       2 + floors AS room_base,
       2 + floors + rooms AS cupboard_base,
       2 + floors + rooms + cupboards AS box_base,
       2 + floors + rooms + cupboards + boxes AS pouch_base,
       places - (1 + floors + rooms + cupboards + boxes) AS pouches
FROM dims;

INSERT INTO place (id, parent_id, title, created_at, updated_at)
SELECT 1, NULL, 'House', now() - interval '400 days', now() - interval '400 days';

INSERT INTO place (id, parent_id, title, created_at, updated_at)
SELECT floor_base + f, 1, 'Floor ' || (f + 1), now() - interval '399 days', now() - interval '399 days'
FROM base, dims, generate_series(0, floors - 1) AS f;

INSERT INTO place (id, parent_id, title, created_at, updated_at)
SELECT room_base + r, floor_base + r / 5, 'Room ' || (r + 1),
       now() - interval '398 days' + r * interval '1 minute', now() - interval '398 days' + r * interval '1 minute'
FROM base, dims, generate_series(0, rooms - 1) AS r;

INSERT INTO place (id, parent_id, title, created_at, updated_at)
SELECT cupboard_base + c, room_base + c / 10, 'Cupboard ' || (c + 1),
       now() - interval '397 days' + c * interval '1 minute', now() - interval '397 days' + c * interval '1 minute'
FROM base, dims, generate_series(0, cupboards - 1) AS c;

INSERT INTO place (id, parent_id, title, created_at, updated_at)
SELECT box_base + b, cupboard_base + b / 10, 'Box ' || (b + 1),
       now() - interval '396 days' + b * interval '1 second', now() - interval '396 days' + b * interval '1 second'
FROM base, dims, generate_series(0, boxes - 1) AS b;

-- Pouch k lies in box k mod boxes, so every box gets at least 8 of them.
INSERT INTO place (id, parent_id, title, created_at, updated_at)
SELECT pouch_base + k, box_base + k % boxes, 'Pouch ' || (k + 1),
       now() - interval '395 days' + k * interval '1 second', now() - interval '395 days' + k * interval '1 second'
FROM base, dims, generate_series(0, pouches - 1) AS k;

-- Titles combine 25 colours and 40 nouns: each pair appears once in every 1,000 things, so a
-- search for one pair ("amber lantern") finds 100 things per 100,000.
CREATE TEMP TABLE colour (n int PRIMARY KEY, w text);
INSERT INTO colour
SELECT ord - 1, w FROM unnest(ARRAY['amber','azure','beige','black','bronze','copper','coral','cream',
  'crimson','emerald','golden','grey','indigo','ivory','jade','khaki','lilac','maroon','navy','olive',
  'orange','pink','silver','violet','white']) WITH ORDINALITY AS u(w, ord);
CREATE TEMP TABLE noun (n int PRIMARY KEY, w text);
INSERT INTO noun
SELECT ord - 1, w FROM unnest(ARRAY['lantern','hammer','blanket','candle','teapot','scarf','drill',
  'kettle','ladder','mirror','pillow','basket','bucket','camera','charger','cushion','glove','helmet',
  'jar','kite','lamp','mug','napkin','padlock','pliers','radio','ruler','saw','shovel','sponge',
  'stapler','suitcase','tape','thermos','torch','towel','tray','umbrella','vase','wrench'])
  WITH ORDINALITY AS u(w, ord);

INSERT INTO thing (id, title, description, created_at, updated_at)
SELECT i + 1,
       c.w || ' ' || n.w || ' ' || (i + 1),
       'Bought in ' || (1990 + i % 35) || ', item number ' || (i + 1),
       now() - interval '390 days' + i * interval '100 ms',
       now() - interval '390 days' + i * interval '100 ms' + (i % 97) * interval '1 minute'
FROM dims, generate_series(0, things - 1) AS i
JOIN colour c ON c.n = i % 25
JOIN noun n ON n.n = (i / 25) % 40;

-- Thing i: box i / 100; of its 100, those with j mod 12 < 8 lie in pouch j mod 12 of that box.
INSERT INTO place_thing (place_id, thing_id, created_at, updated_at)
SELECT CASE WHEN (i % 100) % 12 < 8
            THEN pouch_base + (i / 100) + ((i % 100) % 12) * boxes
            ELSE box_base + i / 100 END,
       i + 1,
       now() - interval '390 days' + i * interval '100 ms',
       now() - interval '390 days' + i * interval '100 ms'
FROM base, dims, generate_series(0, things - 1) AS i;

INSERT INTO tag (id, title, style, created_at, updated_at)
SELECT t, 'tag ' || t, '#' || lpad(to_hex((t * 2654435761) % 16777216), 6, '0'),
       now() - interval '391 days' + t * interval '1 hour', now() - interval '391 days' + t * interval '1 hour'
FROM generate_series(1, 30) AS t;

-- Three different tags per thing: offsets 0, 11 and 23 never meet modulo 30.
INSERT INTO thing_tag (thing_id, tag_id)
SELECT i + 1, (i + o) % 30 + 1
FROM dims, generate_series(0, things - 1) AS i, (VALUES (0), (11), (23)) AS off(o);

-- 1,000 reminders spread over the things, half of them due.
INSERT INTO thing_notification (thing_id, notification_date, created_at, updated_at)
SELECT k * (things / 1000) + 1, now() + ((k % 40) - 20) * interval '1 day',
       now() - interval '30 days', now() - interval '30 days'
FROM dims, generate_series(0, 999) AS k;

ALTER TABLE thing ENABLE TRIGGER USER;
ALTER TABLE place ENABLE TRIGGER USER;
ALTER TABLE place_thing ENABLE TRIGGER USER;
ALTER TABLE tag ENABLE TRIGGER USER;
ALTER TABLE thing_tag ENABLE TRIGGER USER;
DO $$
BEGIN
  IF to_regproc('nookery_refresh_thing_search') IS NOT NULL THEN
    PERFORM nookery_refresh_place_search(ARRAY(SELECT id FROM place));
    PERFORM nookery_refresh_thing_search(ARRAY(SELECT id FROM thing));
  END IF;
END
$$;

SELECT setval(pg_get_serial_sequence('place', 'id'), (SELECT max(id) FROM place));
SELECT setval(pg_get_serial_sequence('thing', 'id'), (SELECT max(id) FROM thing));
SELECT setval(pg_get_serial_sequence('tag', 'id'), (SELECT max(id) FROM tag));

-- The places the benchmark rows read: the first room, cupboard and box, and a search text.
DROP TABLE IF EXISTS bench_ids;
CREATE TABLE bench_ids AS
SELECT room_base AS room, cupboard_base AS cupboard, box_base AS box FROM base;
COMMIT;
