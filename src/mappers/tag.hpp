#pragma once
// Tag rows to answer records, times shown in the client's zone.
#include <vector>

#include "dto/tag.hpp"
#include "models/tag.hpp"
#include "timezone/zone.hpp"

namespace nookery::mappers {

dto::TagResponse ConvertToTagResponseDTO(const Tag& tag, const Zone& zone);
// The embedded tag; the thing id is dropped.
dto::TagResponse ConvertThingTagToTagResponseDTO(const ThingTag& thingTag, const Zone& zone);
// The same with the zone's displayer of a whole answer.
dto::TagResponse ConvertToTagResponseDTO(const Tag& tag, tz::Displayer& shown);
dto::TagResponse ConvertThingTagToTagResponseDTO(const ThingTag& thingTag, tz::Displayer& shown);
// Sorted by title (byte order).
dto::TagsResponse ConvertToTagsResponseDTO(const std::vector<Tag>& tags, const Zone& zone);

}  // namespace nookery::mappers
