#pragma once
// Place rows to answer records and to the tree, times shown in the client's zone.
#include <optional>
#include <unordered_map>
#include <vector>

#include "dto/place.hpp"
#include "models/place.hpp"

namespace nookery::mappers {

dto::PlaceResponse ConvertToPlaceResponseDTO(const Place& place, const Zone& zone);
// Sorted by title (byte order).
std::vector<dto::PlaceResponse> ConvertToPlacesResponseDTO(const std::vector<Place>& places,
                                                           const Zone& zone);
// The top-level places with everything below them; none at all gives nullopt. Places whose
// parent chain never reaches the top (orphans, cycles) are left out.
std::optional<std::vector<dto::PlaceTree>> ConvertToPlaceTreeResponseDTO(const std::vector<Place>& places,
                                                                         const Zone& zone);

// Fills `nested` of the tree and of every tree below it, each list sorted by title; walks with a
// stack of its own, so any depth is fine.
void recursiveFillNested(dto::PlaceTree& tree,
                         const std::unordered_map<std::int64_t, std::vector<const Place*>>& children,
                         const Zone& zone);

}  // namespace nookery::mappers
