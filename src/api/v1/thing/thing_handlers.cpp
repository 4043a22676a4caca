// Reading, finding, adding, changing and deleting things.
#include <utility>

#include "api/v1/thing/handlers.hpp"
#include "api/v1/thing/search_text.hpp"
#include "dto/common.hpp"
#include "dto/thing.hpp"
#include "inventory/things.hpp"
#include "mappers/thing.hpp"

namespace nookery::api {

// Connects requests about things to inventory::Things, which is held by reference and must outlive
// the handlers. Path numbers, search text and bodies are checked first, then the service is called
// and its result mapped with ctx.zone. A missing thing is 404 when read and 400 when deleted; an
// update passes that error to fail.
http::Handler GetThingHandler(const inventory::Things& things) {
  return [&things](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    auto thing = things.Get(*id);
    if (!thing) return thing.error().isNoRows() ? httpError(404) : fail(thing.error());
    return ctx.json(mappers::ConvertToThingResponseDTO(*thing, ctx.zone));
  };
}

http::Handler SearchThingHandler(const inventory::Things& things) {
  return [&things](http::Context& ctx) -> Status {
    // SearchText needs the segment still escaped, because it decodes it itself. "a+b" becomes "a
    // b", three code points, and is searched; "ab%20" is trimmed to "ab", only two, and gives 400.
    auto text = SearchText(ctx.param("search"));
    if (!text) return httpError(400);
    auto found = things.Search(*text);
    if (!found) return fail(found.error());
    return ctx.json(dto::ThingsResponse{mappers::ConvertToThingsResponseDTO(std::move(*found), ctx.zone)});
  };
}

http::Handler GetPlaceThingsHandler(const inventory::Things& things) {
  return [&things](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("placeId");
    if (!id) return fail(id.error());
    auto contents = things.InPlace(*id);
    if (!contents) return fail(contents.error());
    // Only the things member is moved from; tags is a separate member and remains valid to read in
    // the same call, whatever the order of the arguments.
    return ctx.json(dto::ThingsExtResponse{
        mappers::ConvertToThingsExtResponseDTO(std::move(contents->things), contents->tags, ctx.zone)});
  };
}

http::Handler AddThingHandler(const inventory::Things& things) {
  return [&things](http::Context& ctx) -> Status {
    dto::AddThingRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    // The service returns the stored thing, so the answer comes from its result and not from the
    // body.
    auto thing = things.Add({.Title = body.Title, .Description = body.Description, .PlaceID = body.PlaceID});
    if (!thing) return fail(thing.error());
    return ctx.json(mappers::ConvertToThingResponseDTO(*thing, ctx.zone));
  };
}

http::Handler UpdateThingHandler(const inventory::Things& things) {
  return [&things](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    dto::UpdateThingRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    // The path supplies the ID and the body the new values, including the place, so a change of
    // place goes through this same call.
    auto thing = things.Update(
        {.ID = *id, .Title = body.Title, .Description = body.Description, .PlaceID = body.PlaceID});
    if (!thing) return fail(thing.error());
    return ctx.json(mappers::ConvertToThingResponseDTO(*thing, ctx.zone));
  };
}

http::Handler DeleteThingHandler(const inventory::Things& things) {
  return [&things](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    // No lookup comes first: the service's own no-row error is what marks an unknown thing, and
    // other errors go to fail.
    if (auto st = things.Delete(*id); !st) return st.error().isNoRows() ? httpError(400) : fail(st.error());
    return ctx.json(dto::EmptyResponse{});
  };
}

}  // namespace nookery::api
