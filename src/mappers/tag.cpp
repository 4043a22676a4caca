#include "mappers/tag.hpp"

#include <algorithm>

#include "timezone/zone.hpp"

namespace nookery::mappers {

dto::TagResponse ConvertToTagResponseDTO(const Tag& tag) {
  return dto::TagResponse{tag.ID, tag.Title, tag.Style, tz::Display(tag.CreatedAt),
                          tz::Display(tag.UpdatedAt)};
}

dto::TagResponse ConvertThingTagToTagResponseDTO(const ThingTag& thingTag) {
  return ConvertToTagResponseDTO(thingTag.tag);
}

dto::TagsResponse ConvertToTagsResponseDTO(const std::vector<Tag>& tags) {
  dto::TagsResponse out;
  out.Tags.reserve(tags.size());
  for (const auto& t : tags) out.Tags.push_back(ConvertToTagResponseDTO(t));
  // std::string compares as unsigned bytes: UTF-8 code-point order, upper case first.
  std::sort(out.Tags.begin(), out.Tags.end(), [](const auto& a, const auto& b) { return a.Title < b.Title; });
  return out;
}

}  // namespace nookery::mappers
