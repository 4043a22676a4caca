-- The thing search treats е and ё as one letter: it compares lowered titles and descriptions
-- with every ё written as е. These trigram indexes are on exactly the expressions it compares,
-- so its LIKE '%text%' still avoids a full scan.
-- The plain trigram indexes of the schema stay while an older release may still be serving.
CREATE INDEX IF NOT EXISTS thing_title_folded_trgm_idx
  ON thing USING gin (translate(lower(title), 'ё', 'е') gin_trgm_ops);
CREATE INDEX IF NOT EXISTS thing_description_folded_trgm_idx
  ON thing USING gin (translate(lower(description), 'ё', 'е') gin_trgm_ops);
