#pragma once
#include <cstdint>

#include "app/service_provider.hpp"

namespace nookery::api {

// Deletes a thing's placement, tag attachments, reminder and the thing row itself, inside tx.
// Its photograph rows must be gone first.
inline Status DeleteThingRows(ServiceProvider& sp, std::int64_t thingId, db::Tx& tx) {
  if (auto st = sp.GetPlaceThingRepository().DeleteThing(thingId, &tx); !st) return asHttp(500, st.error());
  if (auto st = sp.GetThingTagRepository().DeleteByThingID(thingId, &tx); !st) return asHttp(500, st.error());
  if (auto st = sp.GetThingNotificationRepository().Delete(thingId, &tx); !st) return asHttp(500, st.error());
  if (auto st = sp.GetThingRepository().Delete(thingId, &tx); !st) return asHttp(500, st.error());
  return {};
}

}  // namespace nookery::api
