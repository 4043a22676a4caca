-- The subtree listings walk place.parent_id downwards and then read place_thing by place_id.
-- From its sampled statistics the planner takes a household's few large places (a room holding
-- a hundred places, a shelf holding a thousand things) as the size of every group, and then
-- plans a box of ten things as a scan of all places and all placements. These two columns are
-- declared to hold small groups (two rows per distinct value on average) whatever the sample
-- shows, so that a walk is always planned as probes of their indexes and costs in proportion
-- to the subtree it visits. A statement that reads a whole large group still gets it from the
-- index.
ALTER TABLE place ALTER COLUMN parent_id SET (n_distinct = -0.5);
ALTER TABLE place_thing ALTER COLUMN place_id SET (n_distinct = -0.5);
-- The declared values count from the next ANALYZE on.
ANALYZE place, place_thing;
