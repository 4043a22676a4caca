#include "mappers/tag.hpp"

#include <algorithm>

namespace nookery::mappers {

dto::TagResponse ConvertToTagResponseDTO(const Tag& tag, tz::Displayer& shown) {
  return dto::TagResponse{tag.ID, tag.Title, tag.Style, shown(tag.CreatedAt), shown(tag.UpdatedAt)};
}

dto::TagResponse ConvertToTagResponseDTO(const Tag& tag, const Zone& zone) {
  tz::Displayer shown(zone);
  return ConvertToTagResponseDTO(tag, shown);
}

dto::TagResponse ConvertThingTagToTagResponseDTO(const ThingTag& thingTag, tz::Displayer& shown) {
  return ConvertToTagResponseDTO(thingTag.tag, shown);
}

dto::TagResponse ConvertThingTagToTagResponseDTO(const ThingTag& thingTag, const Zone& zone) {
  return ConvertToTagResponseDTO(thingTag.tag, zone);
}

dto::TagsResponse ConvertToTagsResponseDTO(const std::vector<Tag>& tags, const Zone& zone) {
  // The rows are put in order before they are mapped, so that the sort moves pointers rather than
  // records; sorting the pointers from the rows' order makes the same moves the records would.
  // std::string compares as unsigned bytes: UTF-8 code-point order, upper case first.
  std::vector<const Tag*> order;
  order.reserve(tags.size());
  for (const auto& t : tags) order.push_back(&t);
  std::sort(order.begin(), order.end(), [](const Tag* a, const Tag* b) { return a->Title < b->Title; });
  tz::Displayer shown(zone);
  dto::TagsResponse out;
  out.Tags.reserve(tags.size());
  for (const Tag* t : order) out.Tags.push_back(ConvertToTagResponseDTO(*t, shown));
  return out;
}

}  // namespace nookery::mappers
