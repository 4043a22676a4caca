-- GET /api/v1/things/place/{place}: ThingRepository.GetAllByPlaceID, then
-- ThingTagRepository.GetByPlaceID, each on its own pooled connection as the service sends them.
-- bench/run passes the place with -D place=ID.
WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = :place UNION SELECT p.id, p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id )SELECT t.id, t.title, t.description, t.created_at, t.updated_at, pt.place_id FROM cte, place_thing pt, thing t WHERE pt.place_id = cte.id and t.id = pt.thing_id ORDER BY t.updated_at DESC;
WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = :place UNION SELECT p.id, p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id )SELECT t.id, t.title, t.style, t.created_at, t.updated_at, tt.thing_id FROM cte, place_thing pt, thing_tag tt, tag t WHERE pt.place_id = cte.id AND tt.thing_id = pt.thing_id AND tt.tag_id = t.id ORDER BY t.updated_at DESC;
