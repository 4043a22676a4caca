// Reading and changing the place tree; deleting a place with everything lying directly in it
// (a place that holds places is refused).
#include "api/v1/place/handlers.hpp"
#include "dto/common.hpp"
#include "dto/place.hpp"
#include "inventory/places.hpp"
#include "mappers/place.hpp"

namespace nookery::api {

// Turns requests about places into calls on inventory::Places and maps the results into response
// bodies. The handlers hold the service by reference, so it must outlive them. They check the path
// number, then the body, and only then call the service, which leaves the rules of the tree to it.
// A missing place is 404 when read and 400 when deleted, while adding and updating pass a no-row
// error to fail like other errors.
http::Handler GetPlacesHandler(const inventory::Places& places) {
  return [&places](http::Context& ctx) -> Status {
    auto all = places.All();
    if (!all) return fail(all.error());
    return ctx.json(dto::PlacesResponse{mappers::ConvertToPlacesResponseDTO(*all, ctx.zone)});
  };
}

// Starts from the same All() result as the plain list; only the mapper differs, so the nesting is
// built in memory without a further query from here.
http::Handler GetPlaceTreeHandler(const inventory::Places& places) {
  return [&places](http::Context& ctx) -> Status {
    auto all = places.All();
    if (!all) return fail(all.error());
    return ctx.json(dto::PlaceTreeResponse{mappers::ConvertToPlaceTreeResponseDTO(*all, ctx.zone)});
  };
}

http::Handler GetPlaceHandler(const inventory::Places& places) {
  return [&places](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("placeId");
    if (!id) return fail(id.error());
    auto place = places.Get(*id);
    if (!place) return place.error().isNoRows() ? httpError(404) : fail(place.error());
    return ctx.json(mappers::ConvertToPlaceResponseDTO(*place, ctx.zone));
  };
}

// The parent itself is not looked up here, so this handler has no 404 branch of its own; an empty
// result is sent as an empty list.
http::Handler GetNestedPlacesHandler(const inventory::Places& places) {
  return [&places](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("parentPlaceId");
    if (!id) return fail(id.error());
    auto nested = places.Nested(*id);
    if (!nested) return fail(nested.error());
    return ctx.json(dto::PlacesResponse{mappers::ConvertToPlacesResponseDTO(*nested, ctx.zone)});
  };
}

http::Handler AddPlaceHandler(const inventory::Places& places) {
  return [&places](http::Context& ctx) -> Status {
    dto::AddPlaceRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    // When validation fails the handler returns an empty Status, which counts as success, so the
    // failure is not reported a second time as an error.
    if (!ctx.validate(body)) return {};
    // Read back, so a missing row is the no-row text as a 500.
    auto place = places.Add(models::AddPlaceRequest{.Title = body.Title, .ParentID = body.ParentID});
    if (!place) return fail(place.error());
    return ctx.json(mappers::ConvertToPlaceResponseDTO(*place, ctx.zone));
  };
}

http::Handler UpdatePlaceHandler(const inventory::Places& places) {
  return [&places](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("placeId");
    if (!id) return fail(id.error());
    dto::UpdatePlaceRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    // The ID comes from the path alone, so the body cannot redirect the change to another place.
    // The service returns the place itself, which saves a separate read here.
    auto place =
        places.Update(models::UpdatePlaceRequest{.ID = *id, .Title = body.Title, .ParentID = body.ParentID});
    if (!place) return fail(place.error());
    return ctx.json(mappers::ConvertToPlaceResponseDTO(*place, ctx.zone));
  };
}

http::Handler DeletePlaceHandler(const inventory::Places& places) {
  return [&places](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("placeId");
    if (!id) return fail(id.error());
    // No such place is the client's mistake, like a place that still holds places.
    if (auto st = places.Delete(*id); !st) return st.error().isNoRows() ? httpError(400) : fail(st.error());
    return ctx.json(dto::EmptyResponse{});
  };
}

}  // namespace nookery::api
