#pragma once
// Answer records of stocks, with their field tables. Counts are written as JSON numbers with up
// to three decimal places, exactly as stored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "dto/find.hpp"
#include "dto/record.hpp"
#include "models/stock.hpp"
#include "timezone/display_text.hpp"

namespace nookery {

// The JSON writer finds these by the argument's type.
inline void Put(json::Writer& w, const Quantity& q) {
  w.raw(q.text());
}
inline std::size_t Estimate(const Quantity&) {
  return 17;
}

}  // namespace nookery

namespace nookery::dto {

struct StockResponse {
  std::int64_t ThingID = 0;
  Quantity Count;
  std::optional<std::string> Unit;  // null when none was given
  std::optional<Quantity> LowAt;    // null when there is no threshold
  bool Low = false;                 // at or below the threshold
  tz::DisplayText UpdatedAt;
  static constexpr std::string_view Name = "StockResponse";
  template <class V>
  static void Fields(V& v) {
    v("ThingID", "thing_id", &StockResponse::ThingID);
    v("Count", "count", &StockResponse::Count);
    v("Unit", "unit", &StockResponse::Unit);
    v("LowAt", "low_at", &StockResponse::LowAt);
    v("Low", "low", &StockResponse::Low);
    v("UpdatedAt", "updated_at", &StockResponse::UpdatedAt);
  }
};

struct StocksResponse {
  std::vector<StockResponse> Stocks;  // always an array
  static constexpr std::string_view Name = "StocksResponse";
  template <class V>
  static void Fields(V& v) {
    v("Stocks", "stocks", &StocksResponse::Stocks);
  }
};

struct StockChangeResponse {
  std::optional<Quantity> Step;  // null when the count was set
  Quantity Count;                // after the change
  std::string Account;
  tz::DisplayText CreatedAt;
  static constexpr std::string_view Name = "StockChangeResponse";
  template <class V>
  static void Fields(V& v) {
    v("Step", "step", &StockChangeResponse::Step);
    v("Count", "count", &StockChangeResponse::Count);
    v("Account", "account", &StockChangeResponse::Account);
    v("CreatedAt", "created_at", &StockChangeResponse::CreatedAt);
  }
};

struct StockChangesResponse {
  std::vector<StockChangeResponse> Changes;  // newest first
  static constexpr std::string_view Name = "StockChangesResponse";
  template <class V>
  static void Fields(V& v) {
    v("Changes", "changes", &StockChangesResponse::Changes);
  }
};

struct LowStockResponse {
  std::int64_t ThingID = 0;
  std::string Title;
  std::int64_t PlaceID = 0;  // 0 when the thing has no place
  Quantity Count;
  std::optional<std::string> Unit;
  Quantity LowAt;
  std::vector<PathStepResponse> Path;  // the thing's place and every place above, top first
  static constexpr std::string_view Name = "LowStockResponse";
  template <class V>
  static void Fields(V& v) {
    v("ThingID", "thing_id", &LowStockResponse::ThingID);
    v("Title", "title", &LowStockResponse::Title);
    v("PlaceID", "place_id", &LowStockResponse::PlaceID);
    v("Count", "count", &LowStockResponse::Count);
    v("Unit", "unit", &LowStockResponse::Unit);
    v("LowAt", "low_at", &LowStockResponse::LowAt);
    v("Path", "path", &LowStockResponse::Path);
  }
};

struct LowStocksResponse {
  std::vector<LowStockResponse> Things;  // always an array
  static constexpr std::string_view Name = "LowStocksResponse";
  template <class V>
  static void Fields(V& v) {
    v("Things", "things", &LowStocksResponse::Things);
  }
};

}  // namespace nookery::dto
