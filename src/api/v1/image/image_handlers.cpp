// Uploading, listing and deleting the photographs of places and things.
#include <vector>

#include "api/v1/image/handlers.hpp"
#include "core/strings.hpp"
#include "dto/common.hpp"
#include "dto/image.hpp"
#include "inventory/pictures.hpp"
#include "mappers/image.hpp"

namespace nookery::api {
namespace {

// A form value read as a decimal integer, with the same failure text as a path parameter.
Result<std::int64_t> FormInt(const std::string& text) {
  std::int64_t v = 0;
  switch (ParseDecimal(text, v)) {
    case IntParse::Ok:
      return v;
    case IntParse::Range:
      return httpError(400, "strconv.Atoi: parsing \"" + text + "\": value out of range");
    case IntParse::Syntax:
      // Leaves the switch for the invalid syntax answer below.
      break;
  }
  return httpError(400, "strconv.Atoi: parsing \"" + text + "\": invalid syntax");
}

// The first plain value of a form field, if the form has one.
const http::FormPart* FirstValue(const std::vector<http::FormPart>& parts, std::string_view name) {
  for (const auto& p : parts) {
    // A part with a non-empty file name is an uploaded file, not a value, and is passed over even
    // if its name matches. When a field is repeated, the first plain one counts.
    if (p.name == name && (!p.filename || p.filename->empty())) return &p;
  }
  return nullptr;
}

// No such picture is the client's mistake: 400 with {}.
Status Deleted(const Status& st) {
  if (st) return {};
  // Other errors keep their own text and are not blamed on the client.
  return st.error().isNoRows() ? httpError(400) : fail(st.error());
}

}  // namespace

// The handler keeps a reference to pictures, which must outlive it; this is so for each handler in
// this group.
http::Handler GetPlaceImagesHandler(const inventory::Pictures& pictures) {
  return [&pictures](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("placeId");
    if (!id) return fail(id.error());
    auto images = pictures.OfPlace(*id);
    if (!images) return fail(images.error());
    // The request's time zone goes to the mapper together with the rows.
    return ctx.json(mappers::ConvertToImagesResponseDTO(*images, ctx.zone));
  };
}

http::Handler GetThingImagesHandler(const inventory::Pictures& pictures) {
  return [&pictures](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    auto images = pictures.OfThing(*id);
    if (!images) return fail(images.error());
    return ctx.json(mappers::ConvertToImagesResponseDTO(*images, ctx.zone));
  };
}

// Collects the whole form into one Upload before calling Add, so a malformed body or number is
// refused before anything is handed on to be stored.
http::Handler AddImageHandler(const inventory::Pictures& pictures) {
  return [&pictures](http::Context& ctx) -> Status {
    const std::string_view contentType = ctx.header("Content-Type");
    // The header is normalized for the comparison, but ParseMultipart gets the original, since the
    // boundary parameter it needs stands there.
    if (http::NormalizedContentType(contentType) != "multipart/form-data") {
      return httpError(400, "request has no multipart/form-data Content-Type");
    }
    auto parts = http::ParseMultipart(contentType, ctx.body());
    // A body that cannot be split into parts is the client's mistake, hence 400 instead of a plain
    // failure.
    if (!parts) return asHttp(400, parts.error());

    inventory::Upload upload;
    // A field that is absent leaves PlaceID at its initial value. Whether the two ids fit together
    // is not checked here; Add receives both as they are.
    if (const auto* p = FirstValue(*parts, "place_id")) {
      auto v = FormInt(p->data);
      if (!v) return fail(v.error());
      upload.PlaceID = *v;
    }
    if (const auto* p = FirstValue(*parts, "thing_id")) {
      auto v = FormInt(p->data);
      if (!v) return fail(v.error());
      upload.ThingID = *v;
    }
    for (const auto& part : *parts) {
      // Browsers send a part with an empty file name when no file was chosen, and such a part is
      // skipped. The list may therefore reach Add empty.
      if (part.name == "files" && part.filename && !part.filename->empty()) {
        upload.files.push_back({.filename = *part.filename, .data = part.data});
      }
    }
    if (auto st = pictures.Add(upload); !st) return st;
    return ctx.json(dto::EmptyResponse{});
  };
}

http::Handler DeletePlaceImageHandler(const inventory::Pictures& pictures) {
  return [&pictures](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("imageId");
    if (!id) return fail(id.error());
    // An id with no picture behind it becomes 400 in Deleted, so repeating a successful deletion
    // does not answer with success again.
    if (auto st = Deleted(pictures.DeleteOfPlace(*id)); !st) return st;
    return ctx.json(dto::EmptyResponse{});
  };
}

http::Handler DeleteThingImageHandler(const inventory::Pictures& pictures) {
  return [&pictures](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("imageId");
    if (!id) return fail(id.error());
    // Pictures of things have their own delete call; the same number passed to the place route
    // goes to DeleteOfPlace instead.
    if (auto st = Deleted(pictures.DeleteOfThing(*id)); !st) return st;
    return ctx.json(dto::EmptyResponse{});
  };
}

}  // namespace nookery::api
