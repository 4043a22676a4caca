#pragma once
// Search findings to the answer record, times shown in the client's zone.
#include "dto/find.hpp"
#include "inventory/finder.hpp"
#include "timezone/zone.hpp"

namespace nookery::mappers {

// Hits in the order found. A path runs from the top down to the hit's place (for a place, to
// its parent); it stops below a place that is missing or that closes a loop.
dto::FindResponse ConvertToFindResponseDTO(inventory::Findings findings, const Zone& zone);

}  // namespace nookery::mappers
