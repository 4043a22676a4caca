#pragma once
// Thing rows to answer records, times shown in the client's zone.
#include <vector>

#include "dto/thing.hpp"
#include "models/tag.hpp"
#include "models/thing.hpp"

namespace nookery::mappers {

dto::ThingResponse ConvertToThingResponseDTO(const Thing& thing, const Zone& zone);
// In input order. The things are taken by value, so that a caller done with them can move them
// in and their texts are moved rather than copied.
std::vector<dto::ThingResponse> ConvertToThingsResponseDTO(std::vector<Thing> things, const Zone& zone);
// The things in input order, each with its tags sorted by title (byte order), or null when it
// has none. Tag rows of things not in the list are dropped.
std::vector<dto::ThingExtResponse> ConvertToThingsExtResponseDTO(std::vector<Thing> things,
                                                                 const std::vector<ThingTag>& thingTags,
                                                                 const Zone& zone);

}  // namespace nookery::mappers
