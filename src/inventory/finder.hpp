#pragma once
// The people's search: things and places whose words start with the query's words, one page
// of each, with what each hit shows beside it (a thing's tags, the places above); titles that
// only look alike when nothing matches.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "repositories/find_repository.hpp"

namespace nookery::inventory {

struct Findings {
  Found<Thing> things;
  std::vector<ThingTag> tags;  // of the things on the page
  Found<Place> places;
  // The places of the page's paths by id: every hit's place (or parent) and all above it.
  std::unordered_map<std::int64_t, PlaceStep> pathPlaces;
  bool fuzzy = false;  // nothing matched the words: the hits are titles that look alike
};

class Finder {
 public:
  explicit Finder(const FindRepository& store) : store_(store) {}

  // query: at least one letter or digit; the handler checks its length and words.
  Result<Findings> Find(const std::string& query, FindPage page) const;

 private:
  const FindRepository& store_;
};

}  // namespace nookery::inventory
