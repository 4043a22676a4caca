/*
 * Turns the findings of a search into the answer record, copying the totals and the fuzzy mark and
 * giving each hit its path. Paths of things and places are both looked up in findings.pathPlaces,
 * so that map must stay intact while the hits are moved out.
 */
#include "mappers/find.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "mappers/place.hpp"
#include "mappers/thing.hpp"

namespace nookery::mappers {
namespace {

using PlaceSteps = std::unordered_map<std::int64_t, PlaceStep>;

std::vector<dto::PathStepResponse> PathFrom(std::optional<std::int64_t> start, const PlaceSteps& places) {
  std::vector<dto::PathStepResponse> path;
  std::unordered_set<std::int64_t> seen;
  for (auto id = start; id;) {
    auto it = places.find(*id);
    // The insert fails for an id already walked: with 5 under 7 and 7 under 5, a walk from 5
    // collects 5 and 7, then ends instead of looping forever. An absent start gives an empty path.
    if (it == places.end() || !seen.insert(*id).second) break;
    path.push_back({it->second.ID, it->second.Title});
    id = it->second.ParentID;
  }
  // Steps were collected from the hit upward, the answer wants the top first.
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace

dto::FindResponse ConvertToFindResponseDTO(inventory::Findings findings, const Zone& zone) {
  dto::FindResponse out;
  out.TotalThings = findings.things.total;
  out.TotalPlaces = findings.places.total;
  out.Fuzzy = findings.fuzzy;

  // Only the hits are given away here; the tags and pathPlaces are still read in place.
  auto things = ConvertToThingsExtResponseDTO(std::move(findings.things.hits), findings.tags, zone);
  out.Things.reserve(things.size());
  for (auto& t : things) {
    auto path = PathFrom(t.PlaceID, findings.pathPlaces);
    out.Things.push_back({t.ID, t.PlaceID, std::move(t.Title), std::move(t.Description), t.CreatedAt, t.UpdatedAt,
                          std::move(t.Tags), std::move(path)});
  }
  out.Places.reserve(findings.places.hits.size());
  for (const auto& p : findings.places.hits) {
    auto shown = ConvertToPlaceResponseDTO(p, zone);
    out.Places.push_back({shown.ID, shown.ParentID, std::move(shown.Title), shown.CreatedAt, shown.UpdatedAt,
                          PathFrom(p.ParentID, findings.pathPlaces)});
  }
  return out;
}

}  // namespace nookery::mappers
