/*
 * Declares the conversions of stock levels, stock changes and low stocks, whose answer lists keep
 * the order of their input.
 */
#pragma once
// Stock rows to answer records in the client's zone.
#include <vector>

#include "core/time.hpp"
#include "dto/stock.hpp"
#include "models/stock.hpp"

namespace nookery::mappers {

dto::StockResponse ConvertToStockResponseDTO(const Stock& s, const Zone& zone);
dto::StocksResponse ConvertToStocksResponseDTO(const std::vector<Stock>& list, const Zone& zone);
dto::StockChangesResponse ConvertToStockChangesResponseDTO(const std::vector<StockChange>& list,
                                                           const Zone& zone);
// Takes no zone, since no time is put into these records.
dto::LowStocksResponse ConvertToLowStocksResponseDTO(const std::vector<LowStock>& list);

}  // namespace nookery::mappers
