-- GET /api/v1/places: PlaceRepository.GetAll.
SELECT id, parent_id, title, created_at, updated_at FROM place;
