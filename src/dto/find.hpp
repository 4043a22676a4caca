#pragma once
// The answer records of the people's search (GET /api/v1/find), with their field tables.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dto/record.hpp"
#include "dto/tag.hpp"
#include "timezone/display_text.hpp"

namespace nookery::dto {

// One place of a path.
struct PathStepResponse {
  std::int64_t ID = 0;
  std::string Title;
  static constexpr std::string_view Name = "PathStepResponse";
  template <class V>
  static void Fields(V& v) {
    v("ID", "id", &PathStepResponse::ID);
    v("Title", "title", &PathStepResponse::Title);
  }
};

// A thing as the subtree listing gives it, then the place it lies in and every place above,
// top first.
struct FoundThingResponse {
  std::int64_t ID = 0;
  std::int64_t PlaceID = 0;
  std::string Title;
  std::string Description;
  tz::DisplayText CreatedAt;
  tz::DisplayText UpdatedAt;
  std::optional<std::vector<TagResponse>> Tags;  // null when the thing has none
  std::vector<PathStepResponse> Path;
  static constexpr std::string_view Name = "FoundThingResponse";
  template <class V>
  static void Fields(V& v) {
    v("ID", "id", &FoundThingResponse::ID);
    v("PlaceID", "place_id", &FoundThingResponse::PlaceID);
    v("Title", "title", &FoundThingResponse::Title);
    v("Description", "description", &FoundThingResponse::Description);
    v("CreatedAt", "created_at", &FoundThingResponse::CreatedAt);
    v("UpdatedAt", "updated_at", &FoundThingResponse::UpdatedAt);
    v("Tags", "tags", &FoundThingResponse::Tags);
    v("Path", "path", &FoundThingResponse::Path);
  }
};

// A place as the place reads give it, then every place above it, top first (empty for a
// top-level place).
struct FoundPlaceResponse {
  std::int64_t ID = 0;
  std::optional<std::int64_t> ParentID;
  std::string Title;
  tz::DisplayText CreatedAt;
  tz::DisplayText UpdatedAt;
  std::vector<PathStepResponse> Path;
  static constexpr std::string_view Name = "FoundPlaceResponse";
  template <class V>
  static void Fields(V& v) {
    v("ID", "id", &FoundPlaceResponse::ID);
    v("ParentID", "parent_id", &FoundPlaceResponse::ParentID);
    v("Title", "title", &FoundPlaceResponse::Title);
    v("CreatedAt", "created_at", &FoundPlaceResponse::CreatedAt);
    v("UpdatedAt", "updated_at", &FoundPlaceResponse::UpdatedAt);
    v("Path", "path", &FoundPlaceResponse::Path);
  }
};

// One page of each list, the number of hits in all, and whether the hits are only alike
// (typos) because nothing matched the words.
struct FindResponse {
  std::vector<FoundThingResponse> Things;  // always an array
  std::vector<FoundPlaceResponse> Places;  // always an array
  std::int64_t TotalThings = 0;
  std::int64_t TotalPlaces = 0;
  bool Fuzzy = false;
  static constexpr std::string_view Name = "FindResponse";
  template <class V>
  static void Fields(V& v) {
    v("Things", "things", &FindResponse::Things);
    v("Places", "places", &FindResponse::Places);
    v("TotalThings", "total_things", &FindResponse::TotalThings);
    v("TotalPlaces", "total_places", &FindResponse::TotalPlaces);
    v("Fuzzy", "fuzzy", &FindResponse::Fuzzy);
  }
};

}  // namespace nookery::dto
