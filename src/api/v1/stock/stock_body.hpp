#pragma once
// Reading the stock requests: JSON bodies whose counts are numbers with up to three decimal
// places. Every refusal is a 400 whose text names the field.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "models/stock.hpp"

namespace nookery::api {

// The longest unit, in characters.
inline constexpr std::size_t kUnitMaxChars = 20;

// {"count": 1.5, "unit": "kg", "low_at": 2}: count is required and not below zero; unit is
// trimmed (empty or null: none); low_at may be null (no threshold).
struct StockSetBody {
  Quantity Count;
  std::optional<std::string> Unit;
  std::optional<Quantity> LowAt;
};
Result<StockSetBody> ReadStockSetBody(std::string_view contentType, std::string_view body);

// {"by": -1}: a step other than zero.
Result<Quantity> ReadStockAdjustBody(std::string_view contentType, std::string_view body);

}  // namespace nookery::api
