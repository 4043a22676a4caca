#include "mappers/thing.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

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

// Thing id to the number of its group of tag rows, in one array probed in turn (open
// addressing): a listing has one entry per thing, and a node per entry would be an allocation each.
class GroupOfThing {
 public:
  explicit GroupOfThing(std::size_t entries) {
    std::size_t size = 16;
    while (size < 2 * entries) size *= 2;
    slots_.assign(size, Slot{});
  }

  // The thing's group, and whether it was added now with the number `next`.
  std::pair<std::uint32_t, bool> find_or_add(std::int64_t id, std::uint32_t next) {
    for (std::size_t i = start(id);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.group == kEmpty) {
        s = Slot{id, next};
        return {next, true};
      }
      if (s.id == id) return {s.group, false};
    }
  }
  std::optional<std::uint32_t> find(std::int64_t id) const {
    for (std::size_t i = start(id);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.group == kEmpty) return std::nullopt;
      if (s.id == id) return s.group;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::int64_t id = 0;
    std::uint32_t group = kEmpty;
  };
  std::size_t start(std::int64_t id) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> 32) &
           (slots_.size() - 1);
  }
  std::vector<Slot> slots_;
};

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
  GroupOfThing group(thingTags.size());  // at most one entry per row
  std::vector<std::uint32_t> start;      // per group: its first index in byGroup, after the prefix sums
  std::vector<std::uint32_t> of(thingTags.size());
  for (std::size_t i = 0; i < thingTags.size(); ++i) {
    auto [g, added] = group.find_or_add(thingTags[i].ThingID, static_cast<std::uint32_t>(start.size()));
    if (added) start.push_back(0);
    of[i] = g;
    ++start[g];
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
    if (const auto g = group.find(t.ID)) {
      const auto first = byGroup.begin() + start[*g];
      const auto last = byGroup.begin() + start[*g + 1];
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
