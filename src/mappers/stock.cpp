/*
 * Maps stock rows, their change history and the low-stock list to answer records, in input order.
 * Single and listed stocks share one helper, so the low flag is worked out the same way for both.
 * A list builds its displayer once and uses it for every row.
 */
#include "mappers/stock.hpp"

#include "timezone/zone.hpp"

namespace nookery::mappers {
namespace {

dto::StockResponse Map(const Stock& s, tz::Displayer& shown) {
  // Low needs a threshold: without LowAt it is false, and the check before the dereference must
  // stay first. Reaching the threshold counts as low: with LowAt at 2000 milli, a count of 2000 is
  // low and 2001 is not.
  return dto::StockResponse{.ThingID = s.ThingID,
                            .Count = s.Count,
                            .Unit = s.Unit,
                            .LowAt = s.LowAt,
                            .Low = s.LowAt && s.Count.milli <= s.LowAt->milli,
                            .UpdatedAt = shown(s.UpdatedAt)};
}

}  // namespace

dto::StockResponse ConvertToStockResponseDTO(const Stock& s, const Zone& zone) {
  tz::Displayer shown(zone);
  return Map(s, shown);
}

dto::StocksResponse ConvertToStocksResponseDTO(const std::vector<Stock>& list, const Zone& zone) {
  tz::Displayer shown(zone);
  dto::StocksResponse out;
  out.Stocks.reserve(list.size());
  for (const auto& s : list) out.Stocks.push_back(Map(s, shown));
  return out;
}

dto::StockChangesResponse ConvertToStockChangesResponseDTO(const std::vector<StockChange>& list,
                                                           const Zone& zone) {
  tz::Displayer shown(zone);
  dto::StockChangesResponse out;
  out.Changes.reserve(list.size());
  for (const auto& c : list) {
    out.Changes.push_back(dto::StockChangeResponse{
        .Step = c.Step, .Count = c.Count, .Account = c.Account, .CreatedAt = shown(c.CreatedAt)});
  }
  return out;
}

dto::LowStocksResponse ConvertToLowStocksResponseDTO(const std::vector<LowStock>& list) {
  dto::LowStocksResponse out;
  out.Things.reserve(list.size());
  for (const auto& l : list) {
    // No low test is made here; the rows are taken as given. A row without LowAt gets a default
    // Quantity.
    dto::LowStockResponse r{.ThingID = l.stock.ThingID,
                            .Title = l.Title,
                            .PlaceID = l.PlaceID,
                            .Count = l.stock.Count,
                            .Unit = l.stock.Unit,
                            .LowAt = l.stock.LowAt.value_or(Quantity{}),
                            .Path = {}};
    r.Path.reserve(l.Path.size());
    for (const auto& p : l.Path) r.Path.push_back(dto::PathStepResponse{.ID = p.ID, .Title = p.Title});
    out.Things.push_back(std::move(r));
  }
  return out;
}

}  // namespace nookery::mappers
