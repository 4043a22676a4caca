/*
 * Describes tags as clients send and receive them. The Fields tables tie each member to its wire
 * key for the code that reads, checks and writes records, so a new member needs a line there too.
 */
#pragma once
// Request and answer records of tags, with their field tables.
#include <string>
#include <vector>

#include "dto/record.hpp"
#include "timezone/display_text.hpp"

namespace nookery::dto {

struct AddTagRequest {
  std::string Title;
  std::string Style;
  static constexpr std::string_view Name = "AddTagRequest";
  template <class V>
  static void Fields(V& v) {
    v("Title", "title", &AddTagRequest::Title, Required);
    v("Style", "style", &AddTagRequest::Style, Required);
  }
};

// Both members are required, so an update carries the title and the style even when only one of
// them changes.
struct UpdateTagRequest {
  std::string Title;
  std::string Style;
  static constexpr std::string_view Name = "UpdateTagRequest";
  template <class V>
  static void Fields(V& v) {
    v("Title", "title", &UpdateTagRequest::Title, Required);
    v("Style", "style", &UpdateTagRequest::Style, Required);
  }
};

// ThingExtResponse holds a list of these, so a key changed here also changes the answers about
// things.
struct TagResponse {
  std::int64_t ID = 0;
  std::string Title;
  std::string Style;
  tz::DisplayText CreatedAt;
  tz::DisplayText UpdatedAt;
  static constexpr std::string_view Name = "TagResponse";
  template <class V>
  static void Fields(V& v) {
    v("ID", "id", &TagResponse::ID);
    v("Title", "title", &TagResponse::Title);
    v("Style", "style", &TagResponse::Style);
    v("CreatedAt", "created_at", &TagResponse::CreatedAt);
    v("UpdatedAt", "updated_at", &TagResponse::UpdatedAt);
  }
};

struct TagsResponse {
  std::vector<TagResponse> Tags;  // always an array
  static constexpr std::string_view Name = "TagsResponse";
  template <class V>
  static void Fields(V& v) {
    v("Tags", "tags", &TagsResponse::Tags);
  }
};

}  // namespace nookery::dto
