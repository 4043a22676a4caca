// Deleting a place with everything lying directly in it; a place that holds places is refused.
#include "api/v1/place/handlers.hpp"
#include "api/v1/thing/thing_rows.hpp"
#include "dto/common.hpp"
#include "repositories/file_repository.hpp"
#include "repositories/place_image_repository.hpp"
#include "repositories/place_repository.hpp"
#include "repositories/thing_image_repository.hpp"

namespace nookery::api {

// Removes a place in three stages: reads that gather what must go, one transaction that deletes
// the rows, then the deletion of the picture files. The lists built in the first stage drive the
// other two, since after the commit the rows can no longer tell which files belonged to them. A
// missing place or one with nested places ends with 400 before anything is changed.
http::Handler DeletePlaceHandler(const PlaceDeletionStores& s) {
  return [s](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("placeId");
    if (!id) return fail(id.error());
    const auto& places = s.places;

    // Checks and reads first, on the pool.
    auto place = places.Get(*id);
    if (!place) return place.error().isNoRows() ? httpError(400) : asHttp(500, place.error());
    auto nested = places.GetNestedPlaces(*id);
    if (!nested) return asHttp(500, nested.error());
    if (!nested->empty()) return httpError(400);
    auto placeImages = s.placeImages.GetByPlaceID(*id);
    if (!placeImages) return asHttp(500, placeImages.error());
    auto things = s.things.GetByPlaceID(*id);
    if (!things) return asHttp(500, things.error());
    // Two flat lists cover all the things: for things 11 and 12 with two pictures and none,
    // thingIds is {11, 12} and thingImages holds the two pictures of 11.
    std::vector<std::int64_t> thingIds;
    std::vector<Image> thingImages;
    for (const auto& thing : *things) {
      thingIds.push_back(thing.ID);
      // This read belongs before BeginTx: with a pool of one connection, a read outside the open
      // transaction would wait for the connection that transaction holds.
      auto images = s.thingImages.GetByThingID(thing.ID);
      if (!images) return asHttp(500, images.error());
      thingImages.insert(thingImages.end(), images->begin(), images->end());
    }

    // All rows in one transaction; any failure drops it, which rolls it back.
    auto tx = places.BeginTx(Isolation::ReadCommitted);
    if (!tx) return asHttp(500, tx.error());
    std::vector<std::string> placeFiles;
    for (const auto& image : *placeImages) {
      placeFiles.push_back(image.Image);
      if (auto st = s.placeImages.Delete(image.ID, &*tx); !st) return asHttp(500, st.error());
    }
    // Picture rows go before DeleteThingRows, which requires them to be gone already.
    for (const auto& image : thingImages) {
      if (auto st = s.thingImages.Delete(image.ID, &*tx); !st) return asHttp(500, st.error());
    }
    const ThingRowStores rows{s.placeThings, s.thingTags, s.notifications, s.things};
    for (std::int64_t thingId : thingIds) {
      // The status is already a 500 made by DeleteThingRows, so it is returned without wrapping.
      if (auto st = DeleteThingRows(rows, thingId, *tx); !st) return st;
    }
    // The place goes last, once the rows that lay in it are deleted.
    if (auto st = places.Delete(*id, &*tx); !st) return asHttp(500, st.error());
    if (auto st = places.CommitTx(&*tx); !st) return asHttp(500, st.error());

    // Files go only once their rows are gone for good.
    for (const auto& path : placeFiles) {
      // An error from here on comes after the commit, so this 500 does not mean that the place
      // still exists.
      if (auto st = s.files.Delete(path); !st) return asHttp(500, st.error());
    }
    for (const auto& image : thingImages) {
      if (auto st = s.files.Delete(image.Image); !st) return asHttp(500, st.error());
    }
    return ctx.json(dto::EmptyResponse{});
  };
}

}  // namespace nookery::api
