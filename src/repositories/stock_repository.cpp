/*
 * Holds each thing's stock count and the recent history of its changes. Set writes the whole row,
 * Adjust applies a step only if the count stays at zero or above, and both return the row as
 * stored. AddChange belongs after either of them in the same transaction, since their write holds
 * the stock row's lock that its trimming relies on. Quantities travel as text both ways, and
 * ReadQuantity makes an unreadable one an error.
 */
#include "repositories/stock_repository.hpp"

#include "repositories/place_repository.hpp"

namespace nookery {
namespace {

constexpr const char* kGet =
    "SELECT thing_id, count, unit, low_at, updated_at FROM thing_stock WHERE thing_id = $1";
// A first insert leaves updated_at to the column's default; $5 is used only when a row already
// exists. RETURNING matches the column order of Scan.
constexpr const char* kSet =
    "INSERT INTO thing_stock (thing_id, count, unit, low_at) VALUES ($1, $2, $3, $4) ON CONFLICT (thing_id) "
    "DO UPDATE SET count = EXCLUDED.count, unit = EXCLUDED.unit, low_at = EXCLUDED.low_at, updated_at = $5 "
    "RETURNING thing_id, count, unit, low_at, updated_at";
// The check and the change are one statement: the row lock makes a concurrent step wait and
// then see the count this one left.
constexpr const char* kAdjust =
    "UPDATE thing_stock SET count = count + $2, updated_at = $3 WHERE thing_id = $1 AND count + $2 >= 0 "
    "RETURNING thing_id, count, unit, low_at, updated_at";
constexpr const char* kAddChange =
    "INSERT INTO thing_stock_change (thing_id, step, count, account) VALUES ($1, $2, $3, $4)";
// Run by the holder of the stock row's lock, so every change of that stock is seen.
constexpr const char* kTrimChanges =
    "DELETE FROM thing_stock_change WHERE thing_id = $1 AND id < (SELECT id FROM thing_stock_change "
    "WHERE thing_id = $1 ORDER BY id DESC OFFSET $2 LIMIT 1)";
constexpr const char* kDelete = "DELETE FROM thing_stock WHERE thing_id = $1";
constexpr const char* kGetChanges =
    "SELECT step, count, account, created_at FROM thing_stock_change WHERE thing_id = $1 ORDER BY id DESC "
    "LIMIT $2";
// The walk starts at the place itself and goes down level by level, so things in nested places
// count as well. The selected columns keep the order Scan reads.
constexpr const char* kGetByPlaceID =
    "WITH RECURSIVE sub (id) AS (SELECT id FROM place WHERE id = $1 UNION ALL SELECT p.id FROM place p "
    "JOIN sub ON p.parent_id = sub.id) SELECT s.thing_id, s.count, s.unit, s.low_at, s.updated_at FROM "
    "thing_stock s JOIN place_thing pt ON pt.thing_id = s.thing_id JOIN sub ON sub.id = pt.place_id";
// A count equal to low_at is already low: with low_at 2, a count of 2 is listed and 3 is not. A
// null low_at makes the comparison null, so a stock without a limit is not listed. The first five
// columns are in Scan's order, with title at 5 and the place, or 0 for none, at 6.
constexpr const char* kGetLow =
    "SELECT s.thing_id, s.count, s.unit, s.low_at, s.updated_at, t.title, COALESCE(pt.place_id, 0) FROM "
    "thing_stock s JOIN thing t ON t.id = s.thing_id LEFT JOIN place_thing pt ON pt.thing_id = s.thing_id "
    "WHERE s.count <= s.low_at";

Result<Quantity> ReadQuantity(const db::Rows& rows, int i, int col) {
  auto q = Quantity::Parse(rows.text(i, col));
  if (!q) return fail(Error::other("stock: unreadable quantity \"" + std::string(rows.text(i, col)) + "\""));
  return *q;
}

Result<std::optional<Quantity>> ReadOptQuantity(const db::Rows& rows, int i, int col) {
  if (rows.isNull(i, col)) return std::optional<Quantity>{};
  auto q = ReadQuantity(rows, i, col);
  if (!q) return fail(q.error());
  return std::optional<Quantity>{*q};
}

// Columns: thing_id, count, unit, low_at, updated_at.
Result<Stock> Scan(const db::Rows& rows, int i) {
  auto id = rows.int64(i, 0);
  if (!id) return fail(id.error());
  auto count = ReadQuantity(rows, i, 1);
  if (!count) return fail(count.error());
  auto lowAt = ReadOptQuantity(rows, i, 3);
  if (!lowAt) return fail(lowAt.error());
  auto updated = rows.time(i, 4);
  if (!updated) return fail(updated.error());
  Stock s{.ThingID = *id, .Count = *count, .Unit = {}, .LowAt = *lowAt, .UpdatedAt = *updated};
  if (!rows.isNull(i, 2)) s.Unit = std::string(rows.text(i, 2));
  return s;
}

// An absent quantity is stored as null, which ReadOptQuantity turns back into an empty optional.
db::Param P(const std::optional<Quantity>& q) {
  return q ? db::Param(q->text()) : db::Param(std::nullopt);
}

db::Param P(const std::optional<std::string>& s) {
  return s ? db::Param(*s) : db::Param(std::nullopt);
}

}  // namespace

Result<Stock> StockRepository::Get(std::int64_t thingId) const {
  auto rows = db.Query(kGet, {db::P(thingId)});
  if (!rows) return fail(rows.error());
  return ScanOne(*rows, Scan);
}

Result<Stock> StockRepository::Set(const models::SetStockRequest& req, db::Tx& tx) const {
  auto rows = tx.Query(
      kSet, {db::P(req.ThingID), db::P(req.Count.text()), P(req.Unit), P(req.LowAt), db::P("NOW()")});
  if (!rows) return fail(rows.error());
  return ScanOne(*rows, Scan);
}

Result<std::optional<Stock>> StockRepository::Adjust(const models::AdjustStockRequest& req,
                                                     db::Tx& tx) const {
  auto rows = tx.Query(kAdjust, {db::P(req.ThingID), db::P(req.By.text()), db::P("NOW()")});
  if (!rows) return fail(rows.error());
  // No row means that the thing has no stock or the step would take it below zero; the result does
  // not tell which. With a count of 3, a step of -5 gives -2 and matches nothing, while -3 gives 0
  // and goes through.
  if (rows->empty()) return std::optional<Stock>{};
  auto stock = Scan(*rows, 0);
  if (!stock) return fail(stock.error());
  return std::optional<Stock>{std::move(*stock)};
}

Status StockRepository::AddChange(std::int64_t thingId, const std::optional<Quantity>& step,
                                  const Quantity& count, const std::string& account, db::Tx& tx) const {
  if (auto rows = tx.Query(kAddChange, {db::P(thingId), P(step), db::P(count.text()), db::P(account)});
      !rows) {
    return fail(rows.error());
  }
  // The offset is one less than the number kept, so the subquery finds the oldest row to keep, the
  // one just added included. If 3 were kept and the ids were 11 to 14, offset 2 finds 12 and only
  // 11 goes. With too few rows it finds nothing, the comparison is null and no row is deleted.
  if (auto rows = tx.Query(kTrimChanges, {db::P(thingId), db::P(std::int64_t{kStockChangesKept - 1})});
      !rows) {
    return fail(rows.error());
  }
  return {};
}

Status StockRepository::Delete(std::int64_t thingId, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kDelete, {db::P(thingId)});
  if (!rows) return fail(rows.error());
  return {};
}

Result<std::vector<StockChange>> StockRepository::GetChanges(std::int64_t thingId) const {
  auto rows = db.Query(kGetChanges, {db::P(thingId), db::P(std::int64_t{kStockChangesKept})});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, [](const db::Rows& r, int i) -> Result<StockChange> {
    auto step = ReadOptQuantity(r, i, 0);
    if (!step) return fail(step.error());
    auto count = ReadQuantity(r, i, 1);
    if (!count) return fail(count.error());
    auto at = r.time(i, 3);
    if (!at) return fail(at.error());
    return StockChange{
        .Step = *step, .Count = *count, .Account = std::string(r.text(i, 2)), .CreatedAt = *at};
  });
}

Result<std::vector<Stock>> StockRepository::GetByPlaceID(std::int64_t placeId) const {
  auto rows = db.Query(kGetByPlaceID, {db::P(placeId)});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, Scan);
}

Result<std::vector<LowStock>> StockRepository::GetLow() const {
  auto rows = db.Query(kGetLow, {});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, [](const db::Rows& r, int i) -> Result<LowStock> {
    // Scan reads columns 0 to 4 only, so it serves this wider row too. Path is left empty;
    // WithAncestors gives the places and parent ids to build it from.
    auto stock = Scan(r, i);
    if (!stock) return fail(stock.error());
    auto place = r.int64(i, 6);
    if (!place) return fail(place.error());
    return LowStock{
        .stock = std::move(*stock), .Title = std::string(r.text(i, 5)), .PlaceID = *place, .Path = {}};
  });
}

Result<std::vector<std::pair<StockPathPlace, std::optional<std::int64_t>>>> StockRepository::WithAncestors(
    const std::vector<std::int64_t>& placeIds) const {
  auto steps = PlacesWithAncestors(db, placeIds);
  if (!steps) return fail(steps.error());
  std::vector<std::pair<StockPathPlace, std::optional<std::int64_t>>> out;
  out.reserve(steps->size());
  // Each place is paired with its parent's id so that a caller can climb from it to the top. The
  // titles are moved because steps is not used again.
  for (auto& s : *steps) out.push_back({StockPathPlace{.ID = s.ID, .Title = std::move(s.Title)}, s.ParentID});
  return out;
}

}  // namespace nookery
