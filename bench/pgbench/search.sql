-- GET /api/v1/things/search/{text}: ThingRepository.Search with "%text%" in both parameters.
-- bench/run passes the pattern with -D pattern=%text%.
SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t JOIN place_thing p ON p.thing_id = t.id WHERE translate(lower(t.title), 'ё', 'е') LIKE translate(lower(:pattern), 'ё', 'е') OR translate(lower(t.description), 'ё', 'е') LIKE translate(lower(:pattern), 'ё', 'е') ORDER BY t.updated_at DESC;
