#include "mappers/thing.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

#include "mappers/tag.hpp"
#include "timezone/zone.hpp"

namespace nookery::mappers {
namespace {

dto::ThingResponse Map(Thing&& thing, tz::Displayer& shown) {
  return dto::ThingResponse{thing.ID,
                            thing.PlaceID,
                            std::move(thing.Title),
                            std::move(thing.Description),
                            shown(thing.CreatedAt),
                            shown(thing.UpdatedAt)};
}

bool SameTime(const Time& a, const Time& b) {
  return a.instant == b.instant && a.zone.tz == b.zone.tz && a.zone.offsetSeconds == b.zone.offsetSeconds;
}

// Rows of one tag read in one statement are the same row; compared anyway, so that a mapped
// tag is only reused for an identical one.
bool SameTag(const Tag& a, const Tag& b) {
  return a.ID == b.ID && a.Title == b.Title && a.Style == b.Style && SameTime(a.CreatedAt, b.CreatedAt) &&
         SameTime(a.UpdatedAt, b.UpdatedAt);
}

}  // namespace

dto::ThingResponse ConvertToThingResponseDTO(const Thing& thing, const Zone& zone) {
  tz::Displayer shown(zone);
  return Map(Thing(thing), shown);
}

std::vector<dto::ThingResponse> ConvertToThingsResponseDTO(std::vector<Thing> things, const Zone& zone) {
  tz::Displayer shown(zone);
  std::vector<dto::ThingResponse> out;
  out.reserve(things.size());
  for (auto& t : things) out.push_back(Map(std::move(t), shown));
  return out;
}

std::vector<dto::ThingExtResponse> ConvertToThingsExtResponseDTO(std::vector<Thing> things,
                                                                 const std::vector<ThingTag>& thingTags,
                                                                 const Zone& zone) {
  tz::Displayer shown(zone);
  // Tag rows grouped by thing in one flat array (counted, then placed in input order) rather
  // than a list per thing: a large subtree has tens of thousands of rows.
  // Thing id to the number of its group: a flat table, since a node per thing would be an
  // allocation each.
  boost::unordered_flat_map<std::int64_t, std::uint32_t> group;
  group.reserve(thingTags.size());   // at most one entry per row
  std::vector<std::uint32_t> start;  // per group: its first index in byGroup, after the prefix sums
  std::vector<std::uint32_t> of(thingTags.size());
  for (std::size_t i = 0; i < thingTags.size(); ++i) {
    auto [it, added] = group.try_emplace(thingTags[i].ThingID, static_cast<std::uint32_t>(start.size()));
    if (added) start.push_back(0);
    of[i] = it->second;
    ++start[it->second];
  }
  std::uint32_t sum = 0;
  for (auto& s : start) sum += std::exchange(s, sum);
  start.push_back(sum);
  std::vector<const ThingTag*> byGroup(thingTags.size());
  {
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < thingTags.size(); ++i) byGroup[next[of[i]]++] = &thingTags[i];
  }

  // A listing holds few distinct tags many times over: each is mapped once and copied after.
  std::unordered_map<std::int64_t, std::pair<const Tag*, dto::TagResponse>> mapped;
  auto converted = [&mapped, &shown](const ThingTag& tt) -> const dto::TagResponse& {
    auto [it, added] = mapped.try_emplace(tt.tag.ID, &tt.tag, dto::TagResponse{});
    if (added || !SameTag(*it->second.first, tt.tag)) {
      it->second = {&tt.tag, ConvertThingTagToTagResponseDTO(tt, shown)};
    }
    return it->second.second;
  };

  std::vector<dto::ThingExtResponse> out;
  out.reserve(things.size());
  for (auto& t : things) {
    auto& ext =
        out.emplace_back(dto::ThingExtResponse{t.ID, t.PlaceID, std::move(t.Title), std::move(t.Description),
                                               shown(t.CreatedAt), shown(t.UpdatedAt), std::nullopt});
    if (const auto found = group.find(t.ID); found != group.end()) {
      const std::uint32_t g = found->second;
      const auto first = byGroup.begin() + start[g];
      const auto last = byGroup.begin() + start[g + 1];
      std::sort(first, last,
                [](const ThingTag* a, const ThingTag* b) { return a->tag.Title < b->tag.Title; });
      auto& tags = ext.Tags.emplace();
      tags.reserve(static_cast<std::size_t>(last - first));
      for (auto p = first; p != last; ++p) tags.push_back(converted(**p));
    }
  }
  return out;
}

}  // namespace nookery::mappers
