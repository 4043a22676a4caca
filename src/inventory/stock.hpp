#pragma once
// The stock workflows: how many of a thing are left, set or changed by a step, its latest
// changes, and the things running low with the places they lie in. The stock lives beside the
// thing record; the thing and place deletions take it along (Things::DeleteRows).
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "models/stock.hpp"

namespace nookery {
class StockRepository;
namespace db {
class Pool;
}
}  // namespace nookery

namespace nookery::inventory {

// The refusals of a step that would take the count out of its range; nothing is changed.
inline constexpr std::string_view kBelowZero = "the count cannot go below 0";
inline constexpr std::string_view kTooLarge = "the count must stay below 1000000000000";

class Stocks {
 public:
  struct Stores {
    db::Pool& pool;
    const StockRepository& stock;
  };
  explicit Stocks(const Stores& stores) : s_(stores) {}

  // A thing without a stock is Error::noRows.
  Result<Stock> Get(std::int64_t thingId) const;
  // The new stock and the change noted with it; a missing thing is Error::noRows.
  Result<Stock> Set(const models::SetStockRequest& req) const;
  // The step and the change noted with it. No stock is Error::noRows; a count that would go
  // below zero or reach the limit is refused (kBelowZero, kTooLarge).
  Result<Stock> Adjust(const models::AdjustStockRequest& req) const;
  // The thing has no stock afterwards; removing an absent one succeeds.
  Status Remove(std::int64_t thingId) const;
  // Newest first, at most kStockChangesKept.
  Result<std::vector<StockChange>> Changes(std::int64_t thingId) const;
  // The stocks of the things in the place's subtree.
  Result<std::vector<Stock>> InPlace(std::int64_t placeId) const;
  // The stocks at or below their threshold, ordered by the titles of their places' paths (top
  // first), then by title; things without a place last.
  Result<std::vector<LowStock>> Low() const;

 private:
  Stores s_;
};

}  // namespace nookery::inventory
