// Reading and changing the place tree.
#include "api/v1/place/handlers.hpp"
#include "dto/place.hpp"
#include "http/location.hpp"
#include "mappers/place.hpp"
#include "repositories/place_repository.hpp"

namespace nookery::api {

http::Handler GetPlacesHandler(const PlaceRepository& store) {
  return [&store](http::Context& ctx) -> Status {
    auto places = store.GetAll();
    if (!places) return asHttp(500, places.error());
    ApplyLocation(ctx, *places);
    return ctx.json(dto::PlacesResponse{mappers::ConvertToPlacesResponseDTO(*places)});
  };
}

http::Handler GetPlaceTreeHandler(const PlaceRepository& store) {
  return [&store](http::Context& ctx) -> Status {
    auto places = store.GetAll();
    if (!places) return asHttp(500, places.error());
    ApplyLocation(ctx, *places);
    return ctx.json(dto::PlaceTreeResponse{mappers::ConvertToPlaceTreeResponseDTO(*places)});
  };
}

http::Handler GetPlaceHandler(const PlaceRepository& store) {
  return [&store](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("placeId");
    if (!id) return fail(id.error());
    auto place = store.Get(*id);
    if (!place) return place.error().isNoRows() ? httpError(404) : asHttp(500, place.error());
    ApplyLocation(ctx, *place);
    return ctx.json(mappers::ConvertToPlaceResponseDTO(*place));
  };
}

http::Handler GetNestedPlacesHandler(const PlaceRepository& store) {
  return [&store](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("parentPlaceId");
    if (!id) return fail(id.error());
    auto places = store.GetNestedPlaces(*id);
    if (!places) return asHttp(500, places.error());
    ApplyLocation(ctx, *places);
    return ctx.json(dto::PlacesResponse{mappers::ConvertToPlacesResponseDTO(*places)});
  };
}

http::Handler AddPlaceHandler(const PlaceRepository& store) {
  return [&store](http::Context& ctx) -> Status {
    dto::AddPlaceRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    auto id = store.Add(models::AddPlaceRequest{body.Title, body.ParentID});
    if (!id) return asHttp(500, id.error());
    auto place = store.Get(*id);
    if (!place) return asHttp(500, place.error());
    ApplyLocation(ctx, *place);
    return ctx.json(mappers::ConvertToPlaceResponseDTO(*place));
  };
}

http::Handler UpdatePlaceHandler(const PlaceRepository& store) {
  return [&store](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("placeId");
    if (!id) return fail(id.error());
    dto::UpdatePlaceRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};

    // The move and its check share one transaction, serialised against other moves, so no
    // place ever becomes its own ancestor (every subtree walk relies on that).
    auto tx = store.BeginTx(Isolation::ReadCommitted);
    if (!tx) return asHttp(500, tx.error());
    if (body.ParentID) {
      if (auto st = store.LockTree(*tx); !st) return asHttp(500, st.error());
      auto inside = store.IsInSubtree(*id, *body.ParentID, *tx);
      if (!inside) return asHttp(500, inside.error());
      if (*inside) return httpError(400, "a place cannot be moved inside itself");
    }
    if (auto st = store.Update(models::UpdatePlaceRequest{*id, body.Title, body.ParentID}, &*tx); !st) {
      return asHttp(500, st.error());
    }
    if (auto st = store.CommitTx(&*tx); !st) return asHttp(500, st.error());

    auto place = store.Get(*id);
    if (!place) return asHttp(500, place.error());
    ApplyLocation(ctx, *place);
    return ctx.json(mappers::ConvertToPlaceResponseDTO(*place));
  };
}

}  // namespace nookery::api
