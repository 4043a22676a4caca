-- GET /api/v1/things/search/{text}: ThingRepository.Search with "%text%" in both parameters.
-- bench/run passes the pattern with -D pattern=%text%.
SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t JOIN place_thing p ON p.thing_id = t.id WHERE t.title ILIKE :pattern OR t.description ILIKE :pattern ORDER BY t.updated_at DESC;
