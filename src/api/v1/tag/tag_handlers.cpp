// The tag catalogue and the attachment of tags to things.
#include "api/v1/tag/handlers.hpp"
#include "dto/common.hpp"
#include "dto/tag.hpp"
#include "inventory/tags.hpp"
#include "mappers/tag.hpp"
#include "repositories/tag_repository.hpp"
#include "repositories/thing_repository.hpp"
#include "repositories/thing_tag_repository.hpp"

namespace nookery::api {
namespace {

// A missing tag or thing named in the path is the client's mistake: 400 with {}.
Status Exists(const Error& err) {
  // GetTagHandler, which returns the tag itself, answers 404 for the same missing row, so its
  // check and this one can't be merged without changing what clients see.
  return err.isNoRows() ? httpError(400) : fail(err);
}

}  // namespace

// The closure copies TagStores, but the members are references: s may be a temporary, while the
// three repositories have to outlive the handler. The other handlers here that take a TagStores
// work the same way.
http::Handler GetTagsHandler(const TagStores& s) {
  return [s](http::Context& ctx) -> Status {
    auto tags = s.tags.GetAll();
    if (!tags) return fail(tags.error());
    return ctx.json(mappers::ConvertToTagsResponseDTO(*tags, ctx.zone));
  };
}

http::Handler GetTagHandler(const TagStores& s) {
  return [s](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("tagId");
    if (!id) return fail(id.error());
    auto tag = s.tags.Get(*id);
    if (!tag) return tag.error().isNoRows() ? httpError(404) : fail(tag.error());
    return ctx.json(mappers::ConvertToTagResponseDTO(*tag, ctx.zone));
  };
}

http::Handler GetThingTagsHandler(const TagStores& s) {
  return [s](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    // The thing itself is not looked up, so an unknown id gets no special answer here; the result
    // is whatever GetByThingID gives.
    auto tags = s.tags.GetByThingID(*id);
    if (!tags) return fail(tags.error());
    return ctx.json(mappers::ConvertToTagsResponseDTO(*tags, ctx.zone));
  };
}

http::Handler AddTagHandler(const TagStores& s) {
  return [s](http::Context& ctx) -> Status {
    dto::AddTagRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    // A refused body ends with a success Status, so what the client is told comes from validate
    // and no error is added here.
    if (!ctx.validate(body)) return {};
    const auto& tags = s.tags;
    auto id = tags.Add(models::AddTagRequest{.Title = body.Title, .Style = body.Style});
    if (!id) return fail(id.error());
    // Read back, so the client sees the database's times.
    auto tag = tags.Get(*id);
    if (!tag) return fail(tag.error());
    return ctx.json(mappers::ConvertToTagResponseDTO(*tag, ctx.zone));
  };
}

http::Handler AddThingTagHandler(const TagStores& s) {
  return [s](http::Context& ctx) -> Status {
    auto tagId = ctx.paramInt("tagId");
    if (!tagId) return fail(tagId.error());
    auto thingId = ctx.paramInt("thingId");
    if (!thingId) return fail(thingId.error());
    // The tag is kept because it becomes the answer; the thing is read only to prove that it
    // exists. With both missing, the tag's check ends the request first.
    auto tag = s.tags.Get(*tagId);
    if (!tag) return Exists(tag.error());
    if (auto thing = s.things.Get(*thingId); !thing) return Exists(thing.error());
    // A tag or thing deleted since it was read fails the table's reference (23503): answered as
    // if it had been missing already.
    auto st = s.thingTags.Add(models::AddThingTagRequest{.ThingID = *thingId, .TagID = *tagId});
    if (!st) return st.error().sqlstate() == "23503" ? httpError(400) : fail(st.error());
    return ctx.json(mappers::ConvertToTagResponseDTO(*tag, ctx.zone));
  };
}

http::Handler UpdateTagHandler(const TagStores& s) {
  return [s](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("tagId");
    if (!id) return fail(id.error());
    dto::UpdateTagRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    const auto& tags = s.tags;
    // The id comes from the path and the body brings only title and style, so the tag changed is
    // the one the address names.
    if (auto st = tags.Update(models::UpdateTagRequest{.ID = *id, .Title = body.Title, .Style = body.Style});
        !st) {
      return fail(st.error());
    }
    // A missing tag ends here, with the no-row text as a 500.
    auto tag = tags.Get(*id);
    if (!tag) return fail(tag.error());
    return ctx.json(mappers::ConvertToTagResponseDTO(*tag, ctx.zone));
  };
}

// Takes the inventory flow in place of TagStores and captures it by reference, so that object
// itself must outlive the handler. A no-row error from its Delete becomes 400 through Exists.
http::Handler DeleteTagHandler(const inventory::Tags& tags) {
  return [&tags](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("tagId");
    if (!id) return fail(id.error());
    if (auto st = tags.Delete(*id); !st) return Exists(st.error());
    return ctx.json(dto::EmptyResponse{});
  };
}

http::Handler DeleteThingTagHandler(const TagStores& s) {
  return [s](http::Context& ctx) -> Status {
    auto tagId = ctx.paramInt("tagId");
    if (!tagId) return fail(tagId.error());
    auto thingId = ctx.paramInt("thingId");
    if (!thingId) return fail(thingId.error());
    // Both lookups come before the delete so that an unknown tag or thing is answered with 400; a
    // known pair goes on to Delete without a check here that the two are attached.
    if (auto tag = s.tags.Get(*tagId); !tag) return Exists(tag.error());
    if (auto thing = s.things.Get(*thingId); !thing) return Exists(thing.error());
    auto st = s.thingTags.Delete(models::DeleteThingTagRequest{.ThingID = *thingId, .TagID = *tagId});
    if (!st) return fail(st.error());
    return ctx.json(dto::EmptyResponse{});
  };
}

}  // namespace nookery::api
