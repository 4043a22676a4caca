// Reading, finding, adding and changing things.
#include "api/v1/thing/handlers.hpp"
#include "api/v1/thing/search_text.hpp"
#include "dto/thing.hpp"
#include "http/location.hpp"
#include "mappers/thing.hpp"
#include "repositories/place_thing_repository.hpp"
#include "repositories/thing_repository.hpp"
#include "repositories/thing_tag_repository.hpp"

namespace nookery::api {

http::Handler GetThingHandler(const ThingStores& s) {
  return [s](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    auto thing = s.things.Get(*id);
    if (!thing) return thing.error().isNoRows() ? httpError(404) : asHttp(500, thing.error());
    ApplyLocation(ctx, *thing);
    return ctx.json(mappers::ConvertToThingResponseDTO(*thing));
  };
}

http::Handler SearchThingHandler(const ThingStores& s) {
  return [s](http::Context& ctx) -> Status {
    auto text = SearchText(ctx.param("search"));
    if (!text) return httpError(400);
    auto things = s.things.Search(*text);
    if (!things) return asHttp(500, things.error());
    ApplyLocation(ctx, *things);
    return ctx.json(dto::ThingsResponse{mappers::ConvertToThingsResponseDTO(*things)});
  };
}

http::Handler GetPlaceThingsHandler(const ThingStores& s) {
  return [s](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("placeId");
    if (!id) return fail(id.error());
    auto things = s.things.GetAllByPlaceID(*id);
    if (!things) return asHttp(500, things.error());
    auto tags = s.thingTags.GetByPlaceID(*id);
    if (!tags) return asHttp(500, tags.error());
    ApplyLocation(ctx, *things);
    ApplyLocation(ctx, *tags);
    return ctx.json(dto::ThingsExtResponse{mappers::ConvertToThingsExtResponseDTO(*things, *tags)});
  };
}

http::Handler AddThingHandler(const ThingStores& s) {
  return [s](http::Context& ctx) -> Status {
    dto::AddThingRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    const auto& things = s.things;

    // The thing and its placement are stored together or not at all.
    auto tx = things.BeginTx(Isolation::ReadCommitted);
    if (!tx) return asHttp(500, tx.error());
    auto id = things.Add(models::AddThingRequest{body.Title, body.Description}, &*tx);
    if (!id) return asHttp(500, id.error());
    if (auto st = s.placeThings.Add(models::AddPlaceThingRequest{body.PlaceID, *id}, &*tx);
        !st) {
      return asHttp(500, st.error());
    }
    if (auto st = things.CommitTx(&*tx); !st) return asHttp(500, st.error());

    auto thing = things.Get(*id);
    if (!thing) return asHttp(500, thing.error());
    ApplyLocation(ctx, *thing);
    return ctx.json(mappers::ConvertToThingResponseDTO(*thing));
  };
}

http::Handler UpdateThingHandler(const ThingStores& s) {
  return [s](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    dto::UpdateThingRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    const auto& things = s.things;
    const auto& placements = s.placeThings;

    auto stored = things.Get(*id);
    if (!stored) return asHttp(400, stored.error());
    auto placement = placements.GetByThingID(*id);
    if (!placement) return asHttp(400, placement.error());

    // Only what changed is written, so a move alone keeps the thing's updated_at.
    auto tx = things.BeginTx(Isolation::ReadCommitted);
    if (!tx) return asHttp(500, tx.error());
    if (body.Title != stored->Title || body.Description != stored->Description) {
      auto st = things.Update(models::UpdateThingRequest{*id, body.Title, body.Description}, &*tx);
      if (!st) return asHttp(500, st.error());
    }
    if (body.PlaceID != placement->PlaceID) {
      auto st = placements.UpdatePlace(models::UpdatePlaceThingRequest{*id, body.PlaceID}, &*tx);
      if (!st) return asHttp(500, st.error());
    }
    if (auto st = things.CommitTx(&*tx); !st) return asHttp(500, st.error());

    auto thing = things.Get(*id);
    if (!thing) return asHttp(500, thing.error());
    ApplyLocation(ctx, *thing);
    return ctx.json(mappers::ConvertToThingResponseDTO(*thing));
  };
}

}  // namespace nookery::api
