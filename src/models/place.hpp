#pragma once
// Rows of the place table and the store's requests for it.
#include <cstdint>
#include <optional>
#include <string>

#include "core/time.hpp"

namespace nookery {

// One row of "place".
struct Place {
  std::int64_t ID = 0;
  std::string Title;
  std::optional<std::int64_t> ParentID;  // none for a top-level place
  Time CreatedAt;
  Time UpdatedAt;
};

// A place as one step of a path: its id, the place above it and its title.
struct PlaceStep {
  std::int64_t ID = 0;
  std::optional<std::int64_t> ParentID;
  std::string Title;
};

namespace models {
struct AddPlaceRequest {
  std::string Title;
  std::optional<std::int64_t> ParentID;
};
struct UpdatePlaceRequest {
  std::int64_t ID = 0;
  std::string Title;
  std::optional<std::int64_t> ParentID;
};
}  // namespace models

}  // namespace nookery
