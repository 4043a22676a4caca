-- GET /api/v1/things/place/{place}: ThingRepository.GetAllByPlaceID and
-- ThingTagRepository.GetByPlaceID. The service sends the two at once on two pooled connections;
-- here they run one after the other, the same work for the server at 64 clients.
-- bench/run passes the place with -D place=ID.
WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = :place UNION SELECT p.id, p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id ) SELECT t.id, t.title, t.description, t.created_at, t.updated_at, pt.place_id FROM place_thing pt JOIN thing t ON t.id = pt.thing_id WHERE pt.place_id = ANY (ARRAY(SELECT id FROM cte)) ORDER BY t.updated_at DESC;
WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = :place UNION SELECT p.id, p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id ) SELECT t.id, t.title, t.style, t.created_at, t.updated_at, tt.thing_id FROM thing_tag tt JOIN tag t ON t.id = tt.tag_id WHERE tt.thing_id = ANY (ARRAY(SELECT pt.thing_id FROM place_thing pt WHERE pt.place_id = ANY (ARRAY(SELECT id FROM cte)))) ORDER BY t.updated_at DESC;
