#pragma once
// The store of the people's search: words matched in things, places, tags and place paths, one
// page at a time, and what a page of results shows beside each hit (tags, the places above).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/place.hpp"
#include "models/tag.hpp"
#include "models/thing.hpp"
#include "repositories/common.hpp"

namespace nookery {

struct FindPage {
  std::int64_t limit = 30;
  std::int64_t offset = 0;
};

// One page of hits and how many there are in all.
template <class T>
struct Found {
  std::vector<T> hits;
  std::int64_t total = 0;
};

// Reads only. The query goes in as one text: the database folds it and splits it into words.
class FindRepository {
 public:
  explicit FindRepository(db::Pool& pool) : db(pool) {}

  // Things with every word at the start of a word of their title, description, tags or place
  // path (the sixteen nearest places), or whose title holds the query's letters and digits in a
  // row. Best first.
  Result<Found<Thing>> Things(const std::string& query, FindPage page) const;
  // Places with every word at the start of a word of their title or of a place above them; sent
  // on a connection of its own, to be read while the things are.
  Later<Found<Place>> SendPlaces(const std::string& query, FindPage page) const;
  // Titles that look like the query (typos), most alike first: for when nothing matches.
  Result<Found<Thing>> ThingsLike(const std::string& query, FindPage page) const;
  Later<Found<Place>> SendPlacesLike(const std::string& query, FindPage page) const;

  // The tags attached to any of the things.
  Later<std::vector<ThingTag>> SendTagsOf(const std::vector<std::int64_t>& thingIds) const;
  // The places and every place above them, each once, in no order.
  Result<std::vector<PlaceStep>> WithAncestors(const std::vector<std::int64_t>& placeIds) const;

 private:
  db::Pool& db;
};

}  // namespace nookery
