/*
 * Searches things and places with the same query and page, falls back to look-alike titles, then
 * loads the tags and the places above for just the hits found.
 */
#include "inventory/finder.hpp"

namespace nookery::inventory {

Result<Findings> Finder::Find(const std::string& query, FindPage page) const {
  Findings out;
  auto things = store_.Things(query, page);
  if (!things) return fail(things.error());
  auto places = store_.Places(query, page);
  if (!places) return fail(places.error());
  // Both totals must be zero: a single matching place is enough to keep look-alike things out.
  if (things->total == 0 && places->total == 0) {
    // Nothing has these words: a typo is likelier than a thing that is not there.
    things = store_.ThingsLike(query, page);
    if (!things) return fail(things.error());
    places = store_.PlacesLike(query, page);
    if (!places) return fail(places.error());
    out.fuzzy = things->total > 0 || places->total > 0;
  }
  out.things = std::move(*things);
  out.places = std::move(*places);

  std::vector<std::int64_t> thingIds, pathStarts;
  for (const auto& t : out.things.hits) {
    thingIds.push_back(t.ID);
    pathStarts.push_back(t.PlaceID);
  }
  for (const auto& p : out.places.hits) {
    if (p.ParentID) pathStarts.push_back(*p.ParentID);
  }
  auto tags = store_.TagsOf(thingIds);
  if (!tags) return fail(tags.error());
  out.tags = std::move(*tags);
  auto steps = store_.WithAncestors(pathStarts);
  if (!steps) return fail(steps.error());
  for (auto& s : *steps) {
    // The key is copied first, so that it does not refer into the s being moved; emplace keeps the
    // first entry should an id come twice.
    const auto id = s.ID;
    out.pathPlaces.emplace(id, std::move(s));
  }
  return out;
}

}  // namespace nookery::inventory
