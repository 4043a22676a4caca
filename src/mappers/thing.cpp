#include "mappers/thing.hpp"

#include <algorithm>
#include <unordered_map>

#include "mappers/tag.hpp"
#include "timezone/zone.hpp"

namespace nookery::mappers {

dto::ThingResponse ConvertToThingResponseDTO(const Thing& thing) {
  return dto::ThingResponse{thing.ID,
                            thing.PlaceID,
                            thing.Title,
                            thing.Description,
                            tz::Display(thing.CreatedAt),
                            tz::Display(thing.UpdatedAt)};
}

std::vector<dto::ThingResponse> ConvertToThingsResponseDTO(const std::vector<Thing>& things) {
  std::vector<dto::ThingResponse> out;
  out.reserve(things.size());
  for (const auto& t : things) out.push_back(ConvertToThingResponseDTO(t));
  return out;
}

std::vector<dto::ThingExtResponse> ConvertToThingsExtResponseDTO(const std::vector<Thing>& things,
                                                                 const std::vector<ThingTag>& thingTags) {
  std::unordered_map<std::int64_t, std::vector<dto::TagResponse>> byThing;
  for (const auto& tt : thingTags) byThing[tt.ThingID].push_back(ConvertThingTagToTagResponseDTO(tt));

  std::vector<dto::ThingExtResponse> out;
  out.reserve(things.size());
  for (const auto& t : things) {
    auto r = ConvertToThingResponseDTO(t);
    dto::ThingExtResponse ext{r.ID,
                              r.PlaceID,
                              std::move(r.Title),
                              std::move(r.Description),
                              std::move(r.CreatedAt),
                              std::move(r.UpdatedAt),
                              std::nullopt};
    if (auto it = byThing.find(t.ID); it != byThing.end()) {
      auto& tags = it->second;
      std::sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.Title < b.Title; });
      ext.Tags = tags;
    }
    out.push_back(std::move(ext));
  }
  return out;
}

}  // namespace nookery::mappers
