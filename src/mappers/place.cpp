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

dto::PlaceResponse ConvertToPlaceResponseDTO(const Place& place, const Zone& zone) {
  return dto::PlaceResponse{place.ID, place.ParentID, place.Title, tz::Display(tz::In(place.CreatedAt, zone)),
                            tz::Display(tz::In(place.UpdatedAt, zone))};
}

std::vector<dto::PlaceResponse> ConvertToPlacesResponseDTO(const std::vector<Place>& places,
                                                           const Zone& zone) {
  std::vector<dto::PlaceResponse> out;
  out.reserve(places.size());
  for (const auto& p : places) out.push_back(ConvertToPlaceResponseDTO(p, zone));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Title < b.Title; });
  return out;
}

std::optional<std::vector<dto::PlaceTree>> ConvertToPlaceTreeResponseDTO(const std::vector<Place>& places,
                                                                         const Zone& zone) {
  std::unordered_map<std::int64_t, std::vector<const Place*>> children;
  children.reserve(places.size());
  std::vector<dto::PlaceTree> top;
  for (const auto& p : places) {
    if (p.ParentID) {
      children[*p.ParentID].push_back(&p);
    } else {
      top.emplace_back(ConvertToPlaceResponseDTO(p, zone));
    }
  }
  if (top.empty()) return std::nullopt;
  std::sort(top.begin(), top.end(), ByTitle);
  for (auto& t : top) recursiveFillNested(t, children, zone);
  return top;
}

// Fills the given tree to full depth, depth first. The open levels are kept on a list of our own
// rather than on the call stack, since the tree is as deep as the places go. A child list is
// complete and sorted before anything below it is filled, and is not changed after, so the
// pointers into it stay valid.
void recursiveFillNested(dto::PlaceTree& tree,
                         const std::unordered_map<std::int64_t, std::vector<const Place*>>& children,
                         const Zone& zone) {
  // Gives a tree its sorted child list; null for a leaf.
  auto fill = [&children, &zone](dto::PlaceTree& t) -> std::vector<dto::PlaceTree>* {
    auto it = children.find(t.Place.ID);
    if (it == children.end()) return nullptr;
    std::vector<dto::PlaceTree> nested;
    nested.reserve(it->second.size());
    for (const Place* child : it->second) nested.emplace_back(ConvertToPlaceResponseDTO(*child, zone));
    std::sort(nested.begin(), nested.end(), ByTitle);
    t.Nested = std::move(nested);
    return &*t.Nested;
  };
  struct Level {
    std::vector<dto::PlaceTree>* list;
    std::size_t next;
  };
  std::vector<Level> open;
  if (auto* list = fill(tree)) open.push_back({list, 0});
  while (!open.empty()) {
    Level& top = open.back();
    if (top.next == top.list->size()) {
      open.pop_back();
      continue;
    }
    dto::PlaceTree& t = (*top.list)[top.next++];
    if (auto* list = fill(t)) open.push_back({list, 0});
  }
}

}  // namespace nookery::mappers
