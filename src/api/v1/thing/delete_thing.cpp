// Deleting a thing with its placement, photographs, tag attachments and reminder.
#include "api/v1/thing/handlers.hpp"
#include "api/v1/thing/thing_rows.hpp"
#include "app/service_provider.hpp"
#include "dto/common.hpp"

namespace nookery::api {

http::Handler DeleteThingHandler(ServiceProvider& sp) {
  return [&sp](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    const auto& things = sp.GetThingRepository();
    auto thing = things.Get(*id);
    if (!thing) return thing.error().isNoRows() ? httpError(400) : asHttp(500, thing.error());

    // The photographs are read before the transaction takes its connection, so a pool of one
    // connection cannot deadlock here.
    auto images = sp.GetThingImageRepository().GetByThingID(*id);
    if (!images) return asHttp(500, images.error());

    // Every row goes in one transaction; any failure drops it, which rolls it back.
    auto tx = things.BeginTx(Isolation::ReadCommitted);
    if (!tx) return asHttp(500, tx.error());
    std::vector<std::string> files;
    for (const auto& image : *images) {
      files.push_back(image.Image);
      if (auto st = sp.GetThingImageRepository().Delete(image.ID, &*tx); !st) return asHttp(500, st.error());
    }
    if (auto st = DeleteThingRows(sp, *id, *tx); !st) return st;
    if (auto st = things.CommitTx(&*tx); !st) return asHttp(500, st.error());

    // Files go only once their rows are gone for good.
    for (const auto& path : files) {
      if (auto st = sp.GetFileRepository().Delete(path); !st) return asHttp(500, st.error());
    }
    return ctx.json(dto::EmptyResponse{});
  };
}

}  // namespace nookery::api
