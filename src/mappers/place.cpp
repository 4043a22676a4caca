#include "mappers/place.hpp"

#include <algorithm>

#include "timezone/zone.hpp"

namespace nookery::mappers {
namespace {

// Byte order of the UTF-8 titles: code-point order, upper case before lower case. The places
// are put in order as pointers before they are mapped: sorting pointers from the rows' order
// makes the same moves a sort of the mapped records would, without moving the records.
bool ByTitle(const Place* a, const Place* b) {
  return a->Title < b->Title;
}

dto::PlaceResponse Map(const Place& place, tz::Displayer& shown) {
  return dto::PlaceResponse{place.ID, place.ParentID, place.Title, shown(place.CreatedAt),
                            shown(place.UpdatedAt)};
}

}  // namespace

dto::PlaceResponse ConvertToPlaceResponseDTO(const Place& place, const Zone& zone) {
  tz::Displayer shown(zone);
  return Map(place, shown);
}

std::vector<dto::PlaceResponse> ConvertToPlacesResponseDTO(const std::vector<Place>& places,
                                                           const Zone& zone) {
  std::vector<const Place*> order;
  order.reserve(places.size());
  for (const auto& p : places) order.push_back(&p);
  std::sort(order.begin(), order.end(), ByTitle);
  tz::Displayer shown(zone);
  std::vector<dto::PlaceResponse> out;
  out.reserve(places.size());
  for (const Place* p : order) out.push_back(Map(*p, shown));
  return out;
}

std::optional<std::vector<dto::PlaceTree>> ConvertToPlaceTreeResponseDTO(const std::vector<Place>& places,
                                                                         const Zone& zone) {
  std::unordered_map<std::int64_t, std::vector<const Place*>> children;
  children.reserve(places.size());
  std::vector<const Place*> topPlaces;
  for (const auto& p : places) {
    if (p.ParentID) {
      children[*p.ParentID].push_back(&p);
    } else {
      topPlaces.push_back(&p);
    }
  }
  if (topPlaces.empty()) return std::nullopt;
  std::sort(topPlaces.begin(), topPlaces.end(), ByTitle);
  tz::Displayer shown(zone);
  std::vector<dto::PlaceTree> top;
  top.reserve(topPlaces.size());
  for (const Place* p : topPlaces) top.emplace_back(Map(*p, shown));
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
  tz::Displayer shown(zone);
  std::vector<const Place*> order;  // one child list at a time, put in order
  // Gives a tree its sorted child list; null for a leaf.
  auto fill = [&children, &shown, &order](dto::PlaceTree& t) -> std::vector<dto::PlaceTree>* {
    auto it = children.find(t.Place.ID);
    if (it == children.end()) return nullptr;
    order.assign(it->second.begin(), it->second.end());
    std::sort(order.begin(), order.end(), ByTitle);
    std::vector<dto::PlaceTree> nested;
    nested.reserve(order.size());
    for (const Place* child : order) nested.emplace_back(Map(*child, shown));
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
