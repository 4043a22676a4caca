#pragma once
#include <cstdint>

#include "repositories/place_thing_repository.hpp"
#include "repositories/thing_notification_repository.hpp"
#include "repositories/thing_repository.hpp"
#include "repositories/thing_tag_repository.hpp"

namespace nookery::api {

// The rows of a thing besides its pictures.
struct ThingRowStores {
  const PlaceThingRepository& placeThings;
  const ThingTagRepository& thingTags;
  const ThingNotificationRepository& notifications;
  const ThingRepository& things;
};

// Deletes a thing's placement, tag attachments, reminder and the thing row itself, inside tx.
// Its photograph rows must be gone first.
inline Status DeleteThingRows(const ThingRowStores& s, std::int64_t thingId, db::Tx& tx) {
  if (auto st = s.placeThings.DeleteThing(thingId, &tx); !st) return asHttp(500, st.error());
  if (auto st = s.thingTags.DeleteByThingID(thingId, &tx); !st) return asHttp(500, st.error());
  if (auto st = s.notifications.Delete(thingId, &tx); !st) return asHttp(500, st.error());
  if (auto st = s.things.Delete(thingId, &tx); !st) return asHttp(500, st.error());
  return {};
}

}  // namespace nookery::api
