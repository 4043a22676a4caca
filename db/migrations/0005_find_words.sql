-- The people's search (GET /api/v1/find) matches words, not substrings: every word of the query
-- must begin a word of a thing's title, description, tags or place path. Texts are compared
-- folded: lowered, without accents (ё as е, ü as u, ß as ss) and with every run of anything but
-- letters and digits as one space, so "WD-40", "wd 40" and "Wd40" differ only in their spaces.
-- The folded forms are stored beside the texts (generated columns, kept by PostgreSQL itself):
-- ranking compares them for every hit, and computing them again per row costs more than the
-- search itself. unaccent is a trusted extension: the database owner may create it.
CREATE EXTENSION IF NOT EXISTS unaccent;

-- Immutable so that generated columns and indexes may use it; the dictionary is named with its
-- schema so that the function does not depend on the caller's search_path.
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

ALTER TABLE thing
  ADD COLUMN IF NOT EXISTS title_words tsvector GENERATED ALWAYS AS (nookery_words(title)) STORED,
  ADD COLUMN IF NOT EXISTS description_words tsvector GENERATED ALWAYS AS (nookery_words(description)) STORED,
  ADD COLUMN IF NOT EXISTS title_folded text GENERATED ALWAYS AS (nookery_fold(title)) STORED,
  ADD COLUMN IF NOT EXISTS title_squashed text GENERATED ALWAYS AS (nookery_squash(title)) STORED;
CREATE INDEX IF NOT EXISTS thing_title_words_idx ON thing USING gin (title_words);
CREATE INDEX IF NOT EXISTS thing_description_words_idx ON thing USING gin (description_words);
-- Letters and digits anywhere in a title ("wd40" in "Spray WD-40"), and the typo fallback.
CREATE INDEX IF NOT EXISTS thing_title_squashed_trgm_idx ON thing USING gin (title_squashed gin_trgm_ops);
CREATE INDEX IF NOT EXISTS thing_title_folded_words_trgm_idx ON thing USING gin (title_folded gin_trgm_ops);

ALTER TABLE place
  ADD COLUMN IF NOT EXISTS title_words tsvector GENERATED ALWAYS AS (nookery_words(title)) STORED,
  ADD COLUMN IF NOT EXISTS title_folded text GENERATED ALWAYS AS (nookery_fold(title)) STORED,
  ADD COLUMN IF NOT EXISTS title_squashed text GENERATED ALWAYS AS (nookery_squash(title)) STORED;
CREATE INDEX IF NOT EXISTS place_title_words_idx ON place USING gin (title_words);
CREATE INDEX IF NOT EXISTS place_title_squashed_trgm_idx ON place USING gin (title_squashed gin_trgm_ops);
CREATE INDEX IF NOT EXISTS place_title_folded_trgm_idx ON place USING gin (title_folded gin_trgm_ops);

-- A household has tens of tags: they are read whole, the words computed once on write.
ALTER TABLE tag
  ADD COLUMN IF NOT EXISTS title_words tsvector GENERATED ALWAYS AS (nookery_words(title)) STORED;
