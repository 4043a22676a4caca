#pragma once
// Rows of the stock tables (thing_stock, thing_stock_change) and the exact decimal they count in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace nookery {

// A count or step with up to three decimal places, held exactly as thousandths.
struct Quantity {
  std::int64_t milli = 0;

  // The database's numeric(…,3) columns are below 10^12.
  static constexpr std::int64_t kLimit = 1'000'000'000'000'000;  // 10^12 in thousandths

  // The shortest decimal text: "0", "1.5", "-0.001", "1000000000".
  std::string text() const;
  // Decimal text as written by a person or PostgreSQL: an optional "-", digits, and an optional
  // "." with at most three digits. nullopt for anything else or for 10^12 and beyond.
  static std::optional<Quantity> Parse(std::string_view s);

  friend bool operator==(const Quantity&, const Quantity&) = default;
};

// One row of "thing_stock".
struct Stock {
  std::int64_t ThingID = 0;
  Quantity Count;
  std::optional<std::string> Unit;
  std::optional<Quantity> LowAt;
  Time UpdatedAt;
};

// One row of "thing_stock_change": an adjustment by Step, or a count set (no Step).
struct StockChange {
  std::optional<Quantity> Step;
  Quantity Count;  // after the change
  std::string Account;
  Time CreatedAt;
};

// A place above a thing, for the running-low list's paths.
struct StockPathPlace {
  std::int64_t ID = 0;
  std::string Title;
};

// A thing at or below its threshold, with the places it lies in, top first.
struct LowStock {
  Stock stock;
  std::string Title;
  std::int64_t PlaceID = 0;
  std::vector<StockPathPlace> Path;
};

namespace models {
struct SetStockRequest {
  std::int64_t ThingID = 0;
  Quantity Count;
  std::optional<std::string> Unit;
  std::optional<Quantity> LowAt;
  std::string Account;
};
struct AdjustStockRequest {
  std::int64_t ThingID = 0;
  Quantity By;
  std::string Account;
};
}  // namespace models

}  // namespace nookery
