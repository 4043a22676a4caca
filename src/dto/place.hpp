#pragma once
// Request and answer records of places and of the place tree, with their field tables.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/tree.hpp"
#include "dto/record.hpp"
#include "timezone/display_text.hpp"

namespace nookery::dto {

struct AddPlaceRequest {
  std::optional<std::int64_t> ParentID;
  std::string Title;
  static constexpr std::string_view Name = "AddPlaceRequest";
  template <class V>
  static void Fields(V& v) {
    v("ParentID", "parent_id", &AddPlaceRequest::ParentID);
    v("Title", "title", &AddPlaceRequest::Title, Required);
  }
};

struct UpdatePlaceRequest {
  std::optional<std::int64_t> ParentID;
  std::string Title;
  static constexpr std::string_view Name = "UpdatePlaceRequest";
  template <class V>
  static void Fields(V& v) {
    v("ParentID", "parent_id", &UpdatePlaceRequest::ParentID);
    v("Title", "title", &UpdatePlaceRequest::Title, Required);
  }
};

struct PlaceResponse {
  std::int64_t ID = 0;
  std::optional<std::int64_t> ParentID;
  std::string Title;
  tz::DisplayText CreatedAt;
  tz::DisplayText UpdatedAt;
  static constexpr std::string_view Name = "PlaceResponse";
  template <class V>
  static void Fields(V& v) {
    v("ID", "id", &PlaceResponse::ID);
    v("ParentID", "parent_id", &PlaceResponse::ParentID);
    v("Title", "title", &PlaceResponse::Title);
    v("CreatedAt", "created_at", &PlaceResponse::CreatedAt);
    v("UpdatedAt", "updated_at", &PlaceResponse::UpdatedAt);
  }
};

struct PlacesResponse {
  std::vector<PlaceResponse> Places;  // always an array
  static constexpr std::string_view Name = "PlacesResponse";
  template <class V>
  static void Fields(V& v) {
    v("Places", "places", &PlacesResponse::Places);
  }
};

// A place with everything inside it, as deep as the places go: it is written and destroyed with
// a stack on the heap (the compiler's destructor would call itself once per level), and it is
// moved, never copied.
struct PlaceTree {
  PlaceResponse Place;
  std::optional<std::vector<PlaceTree>> Nested;  // null for a leaf
  static constexpr std::string_view Name = "PlaceTree";
  static constexpr auto Children = &PlaceTree::Nested;
  template <class V>
  static void Fields(V& v) {
    v("Place", "place", &PlaceTree::Place);
    v("Nested", "nested", &PlaceTree::Nested);
  }

  PlaceTree() = default;
  PlaceTree(PlaceResponse place, std::optional<std::vector<PlaceTree>> nested = std::nullopt)
      : Place(std::move(place)), Nested(std::move(nested)) {}
  PlaceTree(PlaceTree&&) noexcept = default;
  PlaceTree& operator=(PlaceTree&&) noexcept = default;
  ~PlaceTree() {
    if (Nested && !Nested->empty()) tree::Dismantle(std::move(*Nested), Children);
  }
};

struct PlaceTreeResponse {
  std::optional<std::vector<PlaceTree>> Places;  // null when there is no top-level place
  static constexpr std::string_view Name = "PlaceTreeResponse";
  template <class V>
  static void Fields(V& v) {
    v("Places", "places", &PlaceTreeResponse::Places);
  }
};

}  // namespace nookery::dto
