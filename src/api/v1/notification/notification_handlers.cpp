// A thing's one dated reminder, and the list of due reminders.
#include "api/v1/notification/handlers.hpp"
#include "dto/common.hpp"
#include "dto/notification.hpp"
#include "mappers/notification.hpp"
#include "repositories/thing_notification_repository.hpp"

namespace nookery::api {

// Builds request handlers around one repository, captured by reference, so it must outlive them. A
// change passes from path or body through validation and a mapper to the repository; the row is
// then read again and mapped with ctx.zone for the answer. A reminder that is not found gives 404
// when reading but 400 when changing or deleting. Adding makes no lookup beforehand and leaves
// that refusal to the database.
http::Handler GetThingNotificationHandler(const ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    auto n = notifications.Get(*id);
    if (!n) return n.error().isNoRows() ? httpError(404) : fail(n.error());
    return ctx.json(mappers::ConvertToThingNotificationResponseDTO(*n, ctx.zone));
  };
}

// Takes nothing from the request: which reminders count as due is decided inside GetExpired. An
// empty list is not special here and goes out as an ordinary answer.
http::Handler GetExpiredThingNotificationsHandler(const ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> Status {
    auto list = notifications.GetExpired();
    if (!list) return fail(list.error());
    return ctx.json(dto::ThingNotificationsExtResponse{
        mappers::ConvertToThingNotificationsExtResponseDTO(*list, ctx.zone)});
  };
}

http::Handler AddThingNotificationHandler(const ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> Status {
    dto::AddThingNotificationRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    // The thing comes from the body here, not from the path as in the update. A failed conversion
    // is answered as 400 with its own error, before anything is written.
    auto req = mappers::ConvertToAddThingNotificationRequestModel(body.ThingID, body.NotificationDate);
    if (!req) return asHttp(400, req.error());
    // The table's keys decide: 23503 means no such thing, 23505 a reminder already there.
    if (auto st = notifications.Add(*req); !st) {
      const auto& code = st.error().sqlstate();
      if (code == "23503" || code == "23505") return httpError(400);
      return fail(st.error());
    }
    // No row at this point is no longer the client's mistake, so it goes through fail and not to a
    // 404.
    auto n = notifications.Get(req->ThingID);
    if (!n) return fail(n.error());
    return ctx.json(mappers::ConvertToThingNotificationResponseDTO(*n, ctx.zone));
  };
}

http::Handler UpdateThingNotificationHandler(const ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    dto::UpdateThingNotificationRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    // A thing without a reminder is refused before its date is looked at.
    if (auto existing = notifications.Get(*id); !existing) {
      return existing.error().isNoRows() ? httpError(400) : fail(existing.error());
    }
    auto req = mappers::ConvertToUpdateThingNotificationRequestModel(*id, body.NotificationDate);
    if (!req) return asHttp(400, req.error());
    if (auto st = notifications.Update(*req); !st) return fail(st.error());
    // The row found by the check above went out of scope with its if and predates the change, so
    // the answer needs a second read.
    auto n = notifications.Get(*id);
    if (!n) return fail(n.error());
    return ctx.json(mappers::ConvertToThingNotificationResponseDTO(*n, ctx.zone));
  };
}

http::Handler DeleteThingNotificationHandler(const ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    // Absence has to be found by this lookup: DeleteThingRows calls the same Delete for things
    // without checking for a reminder, so Delete cannot be relied on to report a missing one.
    if (auto existing = notifications.Get(*id); !existing) {
      return existing.error().isNoRows() ? httpError(400) : fail(existing.error());
    }
    if (auto st = notifications.Delete(*id); !st) return fail(st.error());
    return ctx.json(dto::EmptyResponse{});
  };
}

}  // namespace nookery::api
