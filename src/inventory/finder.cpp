#include "inventory/finder.hpp"

namespace nookery::inventory {

Result<Findings> Finder::Find(const std::string& query, FindPage page) const {
  Findings out;
  // Each pair of reads runs at once, the places on a second connection.
  auto pendingPlaces = store_.SendPlaces(query, page);
  auto things = store_.Things(query, page);
  if (!things) return fail(things.error());
  auto places = pendingPlaces.Get();
  if (!places) return fail(places.error());
  if (things->total == 0 && places->total == 0) {
    // Nothing has these words: a typo is likelier than a thing that is not there.
    auto pendingLike = store_.SendPlacesLike(query, page);
    things = store_.ThingsLike(query, page);
    if (!things) return fail(things.error());
    places = pendingLike.Get();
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
  std::optional<Later<std::vector<ThingTag>>> pendingTags;
  if (!thingIds.empty()) pendingTags.emplace(store_.SendTagsOf(thingIds));
  if (!pathStarts.empty()) {
    auto steps = store_.WithAncestors(pathStarts);
    if (!steps) return fail(steps.error());
    for (auto& s : *steps) {
      const auto id = s.ID;
      out.pathPlaces.emplace(id, std::move(s));
    }
  }
  if (pendingTags) {
    auto tags = pendingTags->Get();
    if (!tags) return fail(tags.error());
    out.tags = std::move(*tags);
  }
  return out;
}

}  // namespace nookery::inventory
