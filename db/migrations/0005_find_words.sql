-- The people's search (GET /api/v1/find) matches words, not substrings: every word of the query
-- must begin a word of a thing's title, description, tags or place path. Texts are compared
-- folded: lowered, without accents (ё as е, ü as u, ß as ss) and with every run of anything but
-- letters and digits as one space, so "WD-40", "wd 40" and "Wd40" differ only in their spaces.
--
-- Each thing's words, its tags' and its places' included, are kept in one row of thing_search,
-- weighted by where they stand (A title, B tags and path, C description), so that one GIN probe
-- finds the things that have every word somewhere, and the weights tell where. Triggers keep the
-- rows true on every write, whoever sends it; a rename of a place rewrites the rows of
-- everything below it. place_search does the same for places (A title, B the places above).
-- unaccent is a trusted extension: the database owner may create it.
CREATE EXTENSION IF NOT EXISTS unaccent;

-- Immutable so that indexes may use it; the dictionary is named with its schema so that the
-- function does not depend on the caller's search_path.
CREATE OR REPLACE FUNCTION nookery_fold(text) RETURNS text
  LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
  RETURN btrim(regexp_replace(lower(public.unaccent('public.unaccent'::regdictionary, $1)),
                              '[^[:alnum:]]+', ' ', 'g'));

-- The folded words as lexemes, for prefix matching through a GIN index.
CREATE OR REPLACE FUNCTION nookery_words(text) RETURNS tsvector
  LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
  RETURN to_tsvector('simple'::regconfig, nookery_fold($1));

-- The folded text without spaces: "WD-40" is "wd40", so a title is found by its letters and
-- digits in a row, however the query spaces or punctuates them.
CREATE OR REPLACE FUNCTION nookery_squash(text) RETURNS text
  LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
  RETURN replace(nookery_fold($1), ' ', '');

CREATE TABLE IF NOT EXISTS thing_search (
  thing_id       bigint PRIMARY KEY REFERENCES thing (id) ON DELETE CASCADE,
  words          tsvector NOT NULL,
  title_squashed text NOT NULL,
  title_folded   text NOT NULL,
  updated_at     timestamptz NOT NULL
);
CREATE INDEX IF NOT EXISTS thing_search_words_idx ON thing_search USING gin (words);
-- Letters and digits anywhere in a title ("wd40" in "Spray WD-40"), and titles that look alike.
CREATE INDEX IF NOT EXISTS thing_search_squashed_trgm_idx ON thing_search USING gin (title_squashed gin_trgm_ops);
CREATE INDEX IF NOT EXISTS thing_search_folded_trgm_idx ON thing_search USING gin (title_folded gin_trgm_ops);

CREATE TABLE IF NOT EXISTS place_search (
  place_id       bigint PRIMARY KEY REFERENCES place (id) ON DELETE CASCADE,
  words          tsvector NOT NULL,
  title_squashed text NOT NULL,
  title_folded   text NOT NULL,
  updated_at     timestamptz NOT NULL
);
CREATE INDEX IF NOT EXISTS place_search_words_idx ON place_search USING gin (words);
CREATE INDEX IF NOT EXISTS place_search_squashed_trgm_idx ON place_search USING gin (title_squashed gin_trgm_ops);
CREATE INDEX IF NOT EXISTS place_search_folded_trgm_idx ON place_search USING gin (title_folded gin_trgm_ops);

-- How many places of a path count for matching: the place and the ones nearest above it. A
-- household's tree is a handful of levels deep; the bound keeps every row's words, and the work
-- of writing them, in proportion to it on a tree of any depth.
CREATE OR REPLACE FUNCTION nookery_path_depth() RETURNS int LANGUAGE sql IMMUTABLE PARALLEL SAFE RETURN 16;

-- The words of a place and of the places above it, up to nookery_path_depth() of them; the bound
-- also ends the walk on a cycle.
CREATE OR REPLACE FUNCTION nookery_path_words(bigint) RETURNS tsvector
  LANGUAGE sql STABLE PARALLEL SAFE
  RETURN (WITH RECURSIVE up (id, parent_id, title, depth) AS (
            SELECT id, parent_id, title, 1 FROM place WHERE id = $1
            UNION ALL SELECT p.id, p.parent_id, p.title, up.depth + 1 FROM place p JOIN up ON p.id = up.parent_id
            WHERE up.depth < nookery_path_depth())
          SELECT coalesce(nookery_words(string_agg(title, ' ')), ''::tsvector) FROM up);

CREATE OR REPLACE FUNCTION nookery_refresh_thing_search(ids bigint[]) RETURNS void
  LANGUAGE sql VOLATILE
BEGIN ATOMIC
  INSERT INTO thing_search (thing_id, words, title_squashed, title_folded, updated_at)
  SELECT t.id,
         setweight(nookery_words(t.title), 'A')
           || setweight(coalesce((SELECT nookery_words(string_agg(g.title, ' ')) FROM thing_tag tt
                                  JOIN tag g ON g.id = tt.tag_id WHERE tt.thing_id = t.id), ''::tsvector), 'B')
           || setweight(coalesce((SELECT nookery_path_words(pt.place_id) FROM place_thing pt
                                  WHERE pt.thing_id = t.id), ''::tsvector), 'B')
           || setweight(nookery_words(t.description), 'C'),
         nookery_squash(t.title), nookery_fold(t.title), t.updated_at
  FROM thing t WHERE t.id = ANY (ids)
  ON CONFLICT (thing_id) DO UPDATE SET words = EXCLUDED.words, title_squashed = EXCLUDED.title_squashed,
    title_folded = EXCLUDED.title_folded, updated_at = EXCLUDED.updated_at;
END;

CREATE OR REPLACE FUNCTION nookery_refresh_place_search(ids bigint[]) RETURNS void
  LANGUAGE sql VOLATILE
BEGIN ATOMIC
  INSERT INTO place_search (place_id, words, title_squashed, title_folded, updated_at)
  SELECT p.id,
         setweight(nookery_words(p.title), 'A')
           || setweight(coalesce(nookery_path_words(p.parent_id), ''::tsvector), 'B'),
         nookery_squash(p.title), nookery_fold(p.title), p.updated_at
  FROM place p WHERE p.id = ANY (ids)
  ON CONFLICT (place_id) DO UPDATE SET words = EXCLUDED.words, title_squashed = EXCLUDED.title_squashed,
    title_folded = EXCLUDED.title_folded, updated_at = EXCLUDED.updated_at;
END;

-- A place and what lies below it, as far as its words reach into their paths: its own row, the
-- rows of those places and of every thing in any of them.
CREATE OR REPLACE FUNCTION nookery_refresh_subtree(root bigint) RETURNS void
  LANGUAGE plpgsql VOLATILE AS $$
DECLARE
  places bigint[];
BEGIN
  WITH RECURSIVE down (id, depth) AS (
    SELECT root, 1 UNION SELECT c.id, down.depth + 1 FROM place c JOIN down ON c.parent_id = down.id
    WHERE down.depth <= nookery_path_depth())
  SELECT array_agg(DISTINCT id) INTO places FROM down;
  PERFORM nookery_refresh_place_search(places);
  PERFORM nookery_refresh_thing_search(ARRAY(SELECT thing_id FROM place_thing WHERE place_id = ANY (places)));
END
$$;

CREATE OR REPLACE FUNCTION nookery_search_on_thing() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM nookery_refresh_thing_search(ARRAY[NEW.id]);
  RETURN NULL;
END
$$;
DROP TRIGGER IF EXISTS thing_search_on_thing ON thing;
CREATE TRIGGER thing_search_on_thing AFTER INSERT OR UPDATE OF title, description, updated_at ON thing
  FOR EACH ROW EXECUTE FUNCTION nookery_search_on_thing();

CREATE OR REPLACE FUNCTION nookery_search_on_placement() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM nookery_refresh_thing_search(ARRAY[NEW.thing_id]);
  RETURN NULL;
END
$$;
DROP TRIGGER IF EXISTS thing_search_on_placement ON place_thing;
CREATE TRIGGER thing_search_on_placement AFTER INSERT OR UPDATE OF place_id ON place_thing
  FOR EACH ROW EXECUTE FUNCTION nookery_search_on_placement();

CREATE OR REPLACE FUNCTION nookery_search_on_thing_tag() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'DELETE' THEN
    PERFORM nookery_refresh_thing_search(ARRAY[OLD.thing_id]);
  ELSE
    PERFORM nookery_refresh_thing_search(ARRAY[NEW.thing_id]);
  END IF;
  RETURN NULL;
END
$$;
DROP TRIGGER IF EXISTS thing_search_on_thing_tag ON thing_tag;
CREATE TRIGGER thing_search_on_thing_tag AFTER INSERT OR DELETE ON thing_tag
  FOR EACH ROW EXECUTE FUNCTION nookery_search_on_thing_tag();

CREATE OR REPLACE FUNCTION nookery_search_on_tag() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM nookery_refresh_thing_search(ARRAY(SELECT thing_id FROM thing_tag WHERE tag_id = NEW.id));
  RETURN NULL;
END
$$;
DROP TRIGGER IF EXISTS thing_search_on_tag ON tag;
CREATE TRIGGER thing_search_on_tag AFTER UPDATE OF title ON tag
  FOR EACH ROW WHEN (OLD.title IS DISTINCT FROM NEW.title) EXECUTE FUNCTION nookery_search_on_tag();

CREATE OR REPLACE FUNCTION nookery_search_on_place() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    PERFORM nookery_refresh_place_search(ARRAY[NEW.id]);
  ELSIF OLD.title IS DISTINCT FROM NEW.title OR OLD.parent_id IS DISTINCT FROM NEW.parent_id THEN
    PERFORM nookery_refresh_subtree(NEW.id);
  ELSE
    PERFORM nookery_refresh_place_search(ARRAY[NEW.id]);
  END IF;
  RETURN NULL;
END
$$;
DROP TRIGGER IF EXISTS place_search_on_place ON place;
CREATE TRIGGER place_search_on_place AFTER INSERT OR UPDATE OF title, parent_id, updated_at ON place
  FOR EACH ROW EXECUTE FUNCTION nookery_search_on_place();

-- The rows of what is stored already.
SELECT nookery_refresh_place_search(ARRAY(SELECT id FROM place));
SELECT nookery_refresh_thing_search(ARRAY(SELECT id FROM thing));
