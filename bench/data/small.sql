-- The small set: a flat house of 50 places in three levels, 200 things, a few tags.
-- For the rows that read whole tables (GET /api/v1/places), whose answer would otherwise grow
-- with the large set.
\set ON_ERROR_STOP 1
SET client_min_messages = warning;
BEGIN;
TRUNCATE thing_notification, thing_tag, thing_image, place_image, place_thing, thing, tag, place
  RESTART IDENTITY CASCADE;
INSERT INTO place (id, parent_id, title) VALUES (1, NULL, 'Flat');
INSERT INTO place (id, parent_id, title) SELECT 1 + r, 1, 'Room ' || r FROM generate_series(1, 7) AS r;
INSERT INTO place (id, parent_id, title)
SELECT 8 + k, 2 + k % 7, 'Shelf ' || k FROM generate_series(1, 42) AS k;
INSERT INTO thing (id, title, description)
SELECT i, 'thing ' || i, 'small set item ' || i FROM generate_series(1, 200) AS i;
INSERT INTO place_thing (place_id, thing_id) SELECT 1 + i % 50, i FROM generate_series(1, 200) AS i;
INSERT INTO tag (id, title, style) SELECT t, 'tag ' || t, '#0a0b0c' FROM generate_series(1, 5) AS t;
INSERT INTO thing_tag (thing_id, tag_id) SELECT i, 1 + i % 5 FROM generate_series(1, 200) AS i;
SELECT setval(pg_get_serial_sequence('place', 'id'), 50);
SELECT setval(pg_get_serial_sequence('thing', 'id'), 200);
SELECT setval(pg_get_serial_sequence('tag', 'id'), 5);
COMMIT;
