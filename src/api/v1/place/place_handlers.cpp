// Reading and changing the place tree.
#include "api/v1/place/handlers.hpp"
#include "app/service_provider.hpp"
#include "dto/place.hpp"
#include "http/location.hpp"
#include "mappers/place.hpp"

namespace nookery::api {

http::Handler GetPlacesHandler(ServiceProvider& sp) {
  return [&sp](http::Context& ctx) -> Status {
    auto places = sp.GetPlaceRepository().GetAll();
    if (!places) return asHttp(500, places.error());
    ApplyLocation(ctx, *places);
    return ctx.json(dto::PlacesResponse{mappers::ConvertToPlacesResponseDTO(*places)});
  };
}

http::Handler GetPlaceTreeHandler(ServiceProvider& sp) {
  return [&sp](http::Context& ctx) -> Status {
    auto places = sp.GetPlaceRepository().GetAll();
    if (!places) return asHttp(500, places.error());
    ApplyLocation(ctx, *places);
    return ctx.json(dto::PlaceTreeResponse{mappers::ConvertToPlaceTreeResponseDTO(*places)});
  };
}

http::Handler GetPlaceHandler(ServiceProvider& sp) {
  return [&sp](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("placeId");
    if (!id) return fail(id.error());
    auto place = sp.GetPlaceRepository().Get(*id);
    if (!place) return place.error().isNoRows() ? httpError(404) : asHttp(500, place.error());
    ApplyLocation(ctx, *place);
    return ctx.json(mappers::ConvertToPlaceResponseDTO(*place));
  };
}

http::Handler GetNestedPlacesHandler(ServiceProvider& sp) {
  return [&sp](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("parentPlaceId");
    if (!id) return fail(id.error());
    auto places = sp.GetPlaceRepository().GetNestedPlaces(*id);
    if (!places) return asHttp(500, places.error());
    ApplyLocation(ctx, *places);
    return ctx.json(dto::PlacesResponse{mappers::ConvertToPlacesResponseDTO(*places)});
  };
}

http::Handler AddPlaceHandler(ServiceProvider& sp) {
  return [&sp](http::Context& ctx) -> Status {
    dto::AddPlaceRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    const auto& places = sp.GetPlaceRepository();
    auto id = places.Add(models::AddPlaceRequest{body.Title, body.ParentID});
    if (!id) return asHttp(500, id.error());
    auto place = places.Get(*id);
    if (!place) return asHttp(500, place.error());
    ApplyLocation(ctx, *place);
    return ctx.json(mappers::ConvertToPlaceResponseDTO(*place));
  };
}

http::Handler UpdatePlaceHandler(ServiceProvider& sp) {
  return [&sp](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("placeId");
    if (!id) return fail(id.error());
    dto::UpdatePlaceRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    const auto& places = sp.GetPlaceRepository();

    // The move and its check share one transaction, serialised against other moves, so no
    // place ever becomes its own ancestor (every subtree walk relies on that).
    auto tx = places.BeginTx(Isolation::ReadCommitted);
    if (!tx) return asHttp(500, tx.error());
    if (body.ParentID) {
      if (auto st = places.LockTree(*tx); !st) return asHttp(500, st.error());
      auto inside = places.IsInSubtree(*id, *body.ParentID, *tx);
      if (!inside) return asHttp(500, inside.error());
      if (*inside) return httpError(400, "a place cannot be moved inside itself");
    }
    if (auto st = places.Update(models::UpdatePlaceRequest{*id, body.Title, body.ParentID}, &*tx); !st) {
      return asHttp(500, st.error());
    }
    if (auto st = places.CommitTx(&*tx); !st) return asHttp(500, st.error());

    auto place = places.Get(*id);
    if (!place) return asHttp(500, place.error());
    ApplyLocation(ctx, *place);
    return ctx.json(mappers::ConvertToPlaceResponseDTO(*place));
  };
}

}  // namespace nookery::api
