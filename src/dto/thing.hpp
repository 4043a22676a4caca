/*
 * Describes things as clients send and receive them, with two forms of answer: the plain thing,
 * and the thing together with its tags. Each form has its own list record, and both lists use the
 * key "things", so only the elements tell them apart. Members reach the wire through the Fields
 * tables, where the requests mark the place and the title as Required.
 */
#pragma once
// Request and answer records of things, with their field tables.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dto/record.hpp"
#include "dto/tag.hpp"
#include "timezone/display_text.hpp"

namespace nookery::dto {

struct AddThingRequest {
  std::int64_t PlaceID = 0;
  std::string Title;
  std::string Description;
  static constexpr std::string_view Name = "AddThingRequest";
  template <class V>
  static void Fields(V& v) {
    v("PlaceID", "place_id", &AddThingRequest::PlaceID, Required);
    v("Title", "title", &AddThingRequest::Title, Required);
    // Carries no rule: a request may leave the description out, and the member then stays an empty
    // string.
    v("Description", "description", &AddThingRequest::Description);
  }
};

// Description is a plain string and not an optional, so an update that leaves it out looks the
// same as one that sends an empty text.
struct UpdateThingRequest {
  std::int64_t PlaceID = 0;
  std::string Title;
  std::string Description;
  static constexpr std::string_view Name = "UpdateThingRequest";
  template <class V>
  static void Fields(V& v) {
    v("PlaceID", "place_id", &UpdateThingRequest::PlaceID, Required);
    v("Title", "title", &UpdateThingRequest::Title, Required);
    v("Description", "description", &UpdateThingRequest::Description);
  }
};

struct ThingResponse {
  std::int64_t ID = 0;
  std::int64_t PlaceID = 0;
  std::string Title;
  std::string Description;
  tz::DisplayText CreatedAt;
  tz::DisplayText UpdatedAt;
  static constexpr std::string_view Name = "ThingResponse";
  template <class V>
  static void Fields(V& v) {
    v("ID", "id", &ThingResponse::ID);
    v("PlaceID", "place_id", &ThingResponse::PlaceID);
    v("Title", "title", &ThingResponse::Title);
    v("Description", "description", &ThingResponse::Description);
    v("CreatedAt", "created_at", &ThingResponse::CreatedAt);
    v("UpdatedAt", "updated_at", &ThingResponse::UpdatedAt);
  }
};

// The keys of ThingResponse at the same level, then the thing's tags.
struct ThingExtResponse {
  std::int64_t ID = 0;
  std::int64_t PlaceID = 0;
  std::string Title;
  std::string Description;
  tz::DisplayText CreatedAt;
  tz::DisplayText UpdatedAt;
  std::optional<std::vector<TagResponse>> Tags;  // null when the thing has none
  static constexpr std::string_view Name = "ThingExtResponse";
  template <class V>
  static void Fields(V& v) {
    // These lines repeat the table of ThingResponse. A key added or renamed there has to be
    // changed here as well, or the two answers stop agreeing.
    v("ID", "id", &ThingExtResponse::ID);
    v("PlaceID", "place_id", &ThingExtResponse::PlaceID);
    v("Title", "title", &ThingExtResponse::Title);
    v("Description", "description", &ThingExtResponse::Description);
    v("CreatedAt", "created_at", &ThingExtResponse::CreatedAt);
    v("UpdatedAt", "updated_at", &ThingExtResponse::UpdatedAt);
    // The optional keeps "no tags" apart from a list: an unset value is null, not an empty array.
    v("Tags", "tags", &ThingExtResponse::Tags);
  }
};

struct ThingsResponse {
  std::vector<ThingResponse> Things;  // always an array
  static constexpr std::string_view Name = "ThingsResponse";
  template <class V>
  static void Fields(V& v) {
    v("Things", "things", &ThingsResponse::Things);
  }
};

struct ThingsExtResponse {
  std::vector<ThingExtResponse> Things;  // always an array
  static constexpr std::string_view Name = "ThingsExtResponse";
  template <class V>
  static void Fields(V& v) {
    v("Things", "things", &ThingsExtResponse::Things);
  }
};

}  // namespace nookery::dto
