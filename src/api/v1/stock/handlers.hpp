#pragma once
// Handlers of the stocks of things (/api/v1/stock): how many are left, a step up or down, the
// latest changes, the stocks of a place's subtree, and the things running low.
#include "http/context.hpp"

namespace nookery::inventory {
class Stocks;
}

namespace nookery::api {

http::Handler GetStockHandler(const inventory::Stocks& stocks);
http::Handler SetStockHandler(const inventory::Stocks& stocks);
http::Handler DeleteStockHandler(const inventory::Stocks& stocks);
http::Handler AdjustStockHandler(const inventory::Stocks& stocks);
http::Handler GetStockChangesHandler(const inventory::Stocks& stocks);
http::Handler GetPlaceStocksHandler(const inventory::Stocks& stocks);
http::Handler GetLowStocksHandler(const inventory::Stocks& stocks);

}  // namespace nookery::api
