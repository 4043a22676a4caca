#pragma once
// The store of stocks (thing_stock) and their latest changes (thing_stock_change), with its SQL.
#include <cstdint>
#include <optional>
#include <vector>

#include "models/stock.hpp"
#include "repositories/common.hpp"

namespace nookery {

// How many changes of one stock are kept; older ones are dropped as new ones come.
inline constexpr int kStockChangesKept = 50;

// The only access to the tables "thing_stock" and "thing_stock_change". Reads run on the pool;
// writes in the given transaction, or on the pool when there is none.
class StockRepository {
 public:
  explicit StockRepository(db::Pool& pool) : db(pool) {}

  // A thing without a stock is Error::noRows.
  Result<Stock> Get(std::int64_t thingId) const;
  // Creates or replaces the stock; a missing thing fails with SQLSTATE 23503.
  Result<Stock> Set(const models::SetStockRequest& req, db::Tx& tx) const;
  // Adds req.By in one statement, which locks the row: concurrent steps each count. nullopt
  // when there is no stock or the count would go below zero; nothing is changed then.
  Result<std::optional<Stock>> Adjust(const models::AdjustStockRequest& req, db::Tx& tx) const;
  // Notes a change of the stock row locked by tx, and drops all but the newest kStockChangesKept.
  Status AddChange(std::int64_t thingId, const std::optional<Quantity>& step, const Quantity& count,
                   const std::string& account, db::Tx& tx) const;
  // The stock with its changes; deleting an absent one succeeds.
  Status Delete(std::int64_t thingId, db::Tx* tx = nullptr) const;
  // Newest first.
  Result<std::vector<StockChange>> GetChanges(std::int64_t thingId) const;
  // The stocks of the things in the place and in every place below it.
  Result<std::vector<Stock>> GetByPlaceID(std::int64_t placeId) const;
  // The stocks at or below their threshold, with each thing's title and place (0 when it has
  // no placement); Path is left empty.
  Result<std::vector<LowStock>> GetLow() const;
  // The places with these ids and every place above them, each once.
  Result<std::vector<std::pair<StockPathPlace, std::optional<std::int64_t>>>> WithAncestors(
      const std::vector<std::int64_t>& placeIds) const;

 private:
  db::Pool& db;
};

}  // namespace nookery
