#include "mappers/notification.hpp"

#include "timezone/zone.hpp"

namespace nookery::mappers {

Result<models::AddThingNotificationRequest> ConvertToAddThingNotificationRequestModel(std::int64_t thingId,
                                                                                      std::string_view date) {
  auto parsed = tz::ParseRFC3339(date);
  if (!parsed) return fail(parsed.error());
  return models::AddThingNotificationRequest{.ThingID = thingId, .NotificationDate = *parsed};
}

Result<models::UpdateThingNotificationRequest> ConvertToUpdateThingNotificationRequestModel(
    std::int64_t thingId, std::string_view date) {
  auto parsed = tz::ParseRFC3339(date);
  if (!parsed) return fail(parsed.error());
  return models::UpdateThingNotificationRequest{.ThingID = thingId, .NotificationDate = *parsed};
}

dto::ThingNotificationResponse ConvertToThingNotificationResponseDTO(const ThingNotification& n,
                                                                     const Zone& zone) {
  return dto::ThingNotificationResponse{n.ThingID, tz::Display(tz::In(n.NotificationDate, zone)),
                                        tz::Display(tz::In(n.CreatedAt, zone)),
                                        tz::Display(tz::In(n.UpdatedAt, zone))};
}

dto::ThingNotificationExtResponse ConvertToThingNotificationExtResponseDTO(const ExtThingNotification& n,
                                                                           const Zone& zone) {
  return dto::ThingNotificationExtResponse{n.ThingID,
                                           n.PlaceID,
                                           n.ThingTitle,
                                           n.PlaceTitle,
                                           tz::Display(tz::In(n.NotificationDate, zone)),
                                           tz::Display(tz::In(n.CreatedAt, zone)),
                                           tz::Display(tz::In(n.UpdatedAt, zone))};
}

std::vector<dto::ThingNotificationExtResponse> ConvertToThingNotificationsExtResponseDTO(
    const std::vector<ExtThingNotification>& list, const Zone& zone) {
  std::vector<dto::ThingNotificationExtResponse> out;
  out.reserve(list.size());
  for (const auto& n : list) out.push_back(ConvertToThingNotificationExtResponseDTO(n, zone));
  return out;
}

}  // namespace nookery::mappers
