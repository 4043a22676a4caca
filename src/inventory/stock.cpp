/*
 * Keeps the counts of things and a log of their changes. Set and Adjust write the count and its
 * log entry in one transaction, so neither is stored without the other, and they turn certain
 * database errors into answers for the caller. Low joins the low stocks to the paths of their
 * places and sorts them; the other methods pass straight to the repository.
 */
#include "inventory/stock.hpp"

#include <algorithm>
#include <unordered_map>

#include "db/pool.hpp"
#include "repositories/stock_repository.hpp"

namespace nookery::inventory {
namespace {

constexpr std::string_view kForeignKeyViolation = "23503";
constexpr std::string_view kNumericOverflow = "22003";

}  // namespace

Result<Stock> Stocks::Get(std::int64_t thingId) const {
  return s_.stock.Get(thingId);
}

Result<Stock> Stocks::Set(const models::SetStockRequest& req) const {
  auto tx = s_.pool.Begin(db::kBeginReadCommitted);
  if (!tx) return fail(tx.error());
  auto stock = s_.stock.Set(req, *tx);
  if (!stock) {
    // The stock row refers to a thing that does not exist, which the caller sees as a missing row.
    if (stock.error().sqlstate() == kForeignKeyViolation) return fail(Error::noRows());
    return fail(stock.error());
  }
  // No step is given, which tells a set count from an adjusted one in the log.
  if (auto st = s_.stock.AddChange(req.ThingID, std::nullopt, stock->Count, req.Account, *tx); !st)
    return fail(st.error());
  if (auto st = tx->Commit(); !st) return fail(st.error());
  return stock;
}

Result<Stock> Stocks::Adjust(const models::AdjustStockRequest& req) const {
  auto tx = s_.pool.Begin(db::kBeginReadCommitted);
  if (!tx) return fail(tx.error());
  auto stock = s_.stock.Adjust(req, *tx);
  if (!stock) {
    if (stock.error().sqlstate() == kNumericOverflow) return fail(Error::refused(std::string(kTooLarge)));
    return fail(stock.error());
  }
  // The outer result carries a database failure, the inner optional whether a row was changed.
  if (!*stock) {
    // Nothing was changed: either there is no stock, or the step would take it below zero.
    if (auto current = s_.stock.Get(req.ThingID); !current) return fail(current.error());
    return fail(Error::refused(std::string(kBelowZero)));
  }
  // Logs the step with the count after it: 5 adjusted by -2 is noted as -2 and 3.
  if (auto st = s_.stock.AddChange(req.ThingID, req.By, (*stock)->Count, req.Account, *tx); !st)
    return fail(st.error());
  if (auto st = tx->Commit(); !st) return fail(st.error());
  return std::move(**stock);
}

Status Stocks::Remove(std::int64_t thingId) const {
  return s_.stock.Delete(thingId);
}

Result<std::vector<StockChange>> Stocks::Changes(std::int64_t thingId) const {
  return s_.stock.GetChanges(thingId);
}

Result<std::vector<Stock>> Stocks::InPlace(std::int64_t placeId) const {
  return s_.stock.GetByPlaceID(placeId);
}

Result<std::vector<LowStock>> Stocks::Low() const {
  auto low = s_.stock.GetLow();
  if (!low) return fail(low.error());
  std::vector<std::int64_t> placeIds;
  for (const auto& l : *low) {
    if (l.PlaceID != 0) placeIds.push_back(l.PlaceID);
  }
  std::sort(placeIds.begin(), placeIds.end());
  placeIds.erase(std::unique(placeIds.begin(), placeIds.end()), placeIds.end());
  auto rows = s_.stock.WithAncestors(placeIds);
  if (!rows) return fail(rows.error());
  // Points into rows, which must stay unchanged while the paths are built.
  std::unordered_map<std::int64_t, const std::pair<StockPathPlace, std::optional<std::int64_t>>*> byId;
  for (const auto& row : *rows) byId.emplace(row.first.ID, &row);

  // Walked upwards with a bound, so a cycle written by hand cannot hold the request.
  std::unordered_map<std::int64_t, std::vector<StockPathPlace>> paths;
  for (const auto placeId : placeIds) {
    std::vector<StockPathPlace> path;
    std::optional<std::int64_t> at = placeId;
    while (at && path.size() <= byId.size()) {
      auto it = byId.find(*at);
      if (it == byId.end()) break;
      path.push_back(it->second->first);
      at = it->second->second;
    }
    std::reverse(path.begin(), path.end());
    paths.emplace(placeId, std::move(path));
  }
  for (auto& l : *low) {
    // Copied rather than moved, because several things can lie in the same place. PlaceID 0 is
    // never in paths, so those entries are left as they are.
    if (auto it = paths.find(l.PlaceID); it != paths.end()) l.Path = it->second;
  }

  // The views point into l.Path and serve one comparison only, as the sort moves the elements.
  // Comparing title by title puts a place directly before what lies in it: Attic, then Attic /
  // Box, then Cellar.
  auto key = [](const LowStock& l) {
    std::vector<std::string_view> titles;
    for (const auto& p : l.Path) titles.push_back(p.Title);
    return titles;
  };
  std::stable_sort(low->begin(), low->end(), [&](const LowStock& a, const LowStock& b) {
    if ((a.PlaceID == 0) != (b.PlaceID == 0)) return b.PlaceID == 0;
    if (a.PlaceID != b.PlaceID) {
      const auto ka = key(a), kb = key(b);
      if (ka != kb) return ka < kb;
      // Two places can have the same titles all the way up; the id keeps the things of each
      // together.
      return a.PlaceID < b.PlaceID;
    }
    if (a.Title != b.Title) return a.Title < b.Title;
    return a.stock.ThingID < b.stock.ThingID;
  });
  return low;
}

}  // namespace nookery::inventory
