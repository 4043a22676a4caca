#include "mappers/tag.hpp"

#include <algorithm>

#include "timezone/zone.hpp"

namespace nookery::mappers {

dto::TagResponse ConvertToTagResponseDTO(const Tag& tag, const Zone& zone) {
  return dto::TagResponse{tag.ID, tag.Title, tag.Style, tz::Display(tz::In(tag.CreatedAt, zone)),
                          tz::Display(tz::In(tag.UpdatedAt, zone))};
}

dto::TagResponse ConvertThingTagToTagResponseDTO(const ThingTag& thingTag, const Zone& zone) {
  return ConvertToTagResponseDTO(thingTag.tag, zone);
}

dto::TagsResponse ConvertToTagsResponseDTO(const std::vector<Tag>& tags, const Zone& zone) {
  dto::TagsResponse out;
  out.Tags.reserve(tags.size());
  for (const auto& t : tags) out.Tags.push_back(ConvertToTagResponseDTO(t, zone));
  // std::string compares as unsigned bytes: UTF-8 code-point order, upper case first.
  std::sort(out.Tags.begin(), out.Tags.end(), [](const auto& a, const auto& b) { return a.Title < b.Title; });
  return out;
}

}  // namespace nookery::mappers
