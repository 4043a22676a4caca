// Deleting a thing with its placement, photographs, tag attachments and reminder.
#include "api/v1/thing/handlers.hpp"
#include "api/v1/thing/thing_rows.hpp"
#include "dto/common.hpp"
#include "repositories/file_repository.hpp"
#include "repositories/thing_image_repository.hpp"

namespace nookery::api {

http::Handler DeleteThingHandler(const ThingDeletionStores& s) {
  return [s](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    const auto& things = s.things;
    auto thing = things.Get(*id);
    if (!thing) return thing.error().isNoRows() ? httpError(400) : asHttp(500, thing.error());

    // The photographs are read before the transaction takes its connection, so a pool of one
    // connection cannot deadlock here.
    auto images = s.thingImages.GetByThingID(*id);
    if (!images) return asHttp(500, images.error());

    // Every row goes in one transaction; any failure drops it, which rolls it back.
    auto tx = things.BeginTx(Isolation::ReadCommitted);
    if (!tx) return asHttp(500, tx.error());
    std::vector<std::string> files;
    for (const auto& image : *images) {
      files.push_back(image.Image);
      if (auto st = s.thingImages.Delete(image.ID, &*tx); !st) return asHttp(500, st.error());
    }
    if (auto st = DeleteThingRows(ThingRowStores{s.placeThings, s.thingTags, s.notifications, s.things}, *id, *tx); !st) return st;
    if (auto st = things.CommitTx(&*tx); !st) return asHttp(500, st.error());

    // Files go only once their rows are gone for good.
    for (const auto& path : files) {
      if (auto st = s.files.Delete(path); !st) return asHttp(500, st.error());
    }
    return ctx.json(dto::EmptyResponse{});
  };
}

}  // namespace nookery::api
