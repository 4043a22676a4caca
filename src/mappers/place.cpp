#include "mappers/place.hpp"

#include <algorithm>

#include "timezone/zone.hpp"

namespace nookery::mappers {
namespace {

// Byte order of the UTF-8 titles: code-point order, upper case before lower case.
bool ByTitle(const dto::PlaceTree& a, const dto::PlaceTree& b) {
  return a.Place.Title < b.Place.Title;
}

}  // namespace

dto::PlaceResponse ConvertToPlaceResponseDTO(const Place& place) {
  return dto::PlaceResponse{place.ID, place.ParentID, place.Title, tz::Display(place.CreatedAt),
                            tz::Display(place.UpdatedAt)};
}

std::vector<dto::PlaceResponse> ConvertToPlacesResponseDTO(const std::vector<Place>& places) {
  std::vector<dto::PlaceResponse> out;
  out.reserve(places.size());
  for (const auto& p : places) out.push_back(ConvertToPlaceResponseDTO(p));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Title < b.Title; });
  return out;
}

std::optional<std::vector<dto::PlaceTree>> ConvertToPlaceTreeResponseDTO(const std::vector<Place>& places) {
  std::unordered_map<std::int64_t, std::vector<const Place*>> children;
  children.reserve(places.size());
  std::vector<dto::PlaceTree> top;
  for (const auto& p : places) {
    if (p.ParentID) {
      children[*p.ParentID].push_back(&p);
    } else {
      top.push_back(dto::PlaceTree{ConvertToPlaceResponseDTO(p), std::nullopt});
    }
  }
  if (top.empty()) return std::nullopt;
  std::sort(top.begin(), top.end(), ByTitle);
  for (auto& t : top) recursiveFillNested(t, children);
  return top;
}

void recursiveFillNested(dto::PlaceTree& tree,
                         const std::unordered_map<std::int64_t, std::vector<const Place*>>& children) {
  auto it = children.find(tree.Place.ID);
  if (it == children.end()) return;
  std::vector<dto::PlaceTree> nested;
  nested.reserve(it->second.size());
  for (const Place* child : it->second) {
    dto::PlaceTree sub{ConvertToPlaceResponseDTO(*child), std::nullopt};
    recursiveFillNested(sub, children);
    nested.push_back(std::move(sub));
  }
  std::sort(nested.begin(), nested.end(), ByTitle);
  tree.Nested = std::move(nested);
}

}  // namespace nookery::mappers
