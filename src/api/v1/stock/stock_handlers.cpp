// The stock of a thing, beside its record: read, set, changed by a step, removed.
#include "api/v1/stock/handlers.hpp"
#include "api/v1/stock/stock_body.hpp"
#include "dto/common.hpp"
#include "inventory/stock.hpp"
#include "mappers/stock.hpp"

namespace nookery::api {
namespace {

// Who made a change: the account named in the verified token.
Result<std::string> Account(const http::Context& ctx) {
  // The name is taken from the token as it stands, without looking up the account. A missing token
  // or claim is passed to fail and not blamed on the request's body.
  if (!ctx.locals.user) return fail(Error::other("no verified token for this request"));
  const boost::json::value* claim = GetClaims(*ctx.locals.user).if_contains("name");
  if (claim == nullptr || !claim->is_string()) {
    return fail(Error::other("the token's \"name\" claim is missing or not a text"));
  }
  return std::string(claim->get_string());
}

// A missing thing or stock is 404 {}.
std::unexpected<Error> Missing(const Error& e) {
  // Returns the bare unexpected, which converts to the Status of the handlers. Errors other than a
  // missing row keep their own meaning through fail.
  return e.isNoRows() ? httpError(404) : fail(e);
}

}  // namespace

// The handler holds stocks by reference, so the service must outlive it, as with the others below.
http::Handler GetStockHandler(const inventory::Stocks& stocks) {
  return [&stocks](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    auto stock = stocks.Get(*id);
    if (!stock) return Missing(stock.error());
    return ctx.json(mappers::ConvertToStockResponseDTO(*stock, ctx.zone));
  };
}

http::Handler SetStockHandler(const inventory::Stocks& stocks) {
  return [&stocks](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    // Body and account are both settled before Set is called, so a refused request changes
    // nothing. The reader's 400 is passed on with its text.
    auto body = ReadStockSetBody(ctx.header("Content-Type"), ctx.body());
    if (!body) return fail(body.error());
    auto account = Account(ctx);
    if (!account) return fail(account.error());
    // Set receives the whole stock, not a difference: a body of just {"count": 3} passes an empty
    // unit and an empty threshold, the same as if both were null. The unit and the account are
    // moved from here and must not be used afterwards.
    auto stock = stocks.Set(models::SetStockRequest{.ThingID = *id,
                                                    .Count = body->Count,
                                                    .Unit = std::move(body->Unit),
                                                    .LowAt = body->LowAt,
                                                    .Account = std::move(*account)});
    if (!stock) return Missing(stock.error());
    return ctx.json(mappers::ConvertToStockResponseDTO(*stock, ctx.zone));
  };
}

http::Handler DeleteStockHandler(const inventory::Stocks& stocks) {
  return [&stocks](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    // Errors go straight to fail, so unlike the read and the two changes this route does not turn
    // a missing row into 404.
    if (auto st = stocks.Remove(*id); !st) return fail(st.error());
    return ctx.json(dto::EmptyResponse{});
  };
}

http::Handler AdjustStockHandler(const inventory::Stocks& stocks) {
  return [&stocks](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    auto by = ReadStockAdjustBody(ctx.header("Content-Type"), ctx.body());
    if (!by) return fail(by.error());
    auto account = Account(ctx);
    if (!account) return fail(account.error());
    // By is signed and not 0: -1 takes one away, 0.5 adds a half.
    auto stock =
        stocks.Adjust(models::AdjustStockRequest{.ThingID = *id, .By = *by, .Account = std::move(*account)});
    // A step the service refuses becomes 409 with its reason. This has to come before Missing,
    // which knows only the missing row and would hand the refusal to fail.
    if (!stock && stock.error().kind() == Error::Kind::Refused) return httpError(409, stock.error().text());
    if (!stock) return Missing(stock.error());
    return ctx.json(mappers::ConvertToStockResponseDTO(*stock, ctx.zone));
  };
}

http::Handler GetStockChangesHandler(const inventory::Stocks& stocks) {
  return [&stocks](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    // A failure is not mapped to 404 here, nor in the two lists below; the answer is whatever list
    // the service gives.
    auto changes = stocks.Changes(*id);
    if (!changes) return fail(changes.error());
    return ctx.json(mappers::ConvertToStockChangesResponseDTO(*changes, ctx.zone));
  };
}

http::Handler GetPlaceStocksHandler(const inventory::Stocks& stocks) {
  return [&stocks](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("placeId");
    if (!id) return fail(id.error());
    // The id is a place's, read from "placeId", while the routes above take a thing's.
    auto list = stocks.InPlace(*id);
    if (!list) return fail(list.error());
    return ctx.json(mappers::ConvertToStocksResponseDTO(*list, ctx.zone));
  };
}

http::Handler GetLowStocksHandler(const inventory::Stocks& stocks) {
  return [&stocks](http::Context& ctx) -> Status {
    auto list = stocks.Low();
    if (!list) return fail(list.error());
    // The one stock answer built without the client's zone.
    return ctx.json(mappers::ConvertToLowStocksResponseDTO(*list));
  };
}

}  // namespace nookery::api
