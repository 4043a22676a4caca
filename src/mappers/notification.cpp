#include "mappers/notification.hpp"

#include "timezone/zone.hpp"

namespace nookery::mappers {

Result<models::AddThingNotificationRequest> ConvertToAddThingNotificationRequestModel(std::int64_t thingId,
                                                                                      std::string_view date) {
  auto parsed = tz::ParseRFC3339(date);
  if (!parsed) return fail(parsed.error());
  return models::AddThingNotificationRequest{thingId, *parsed};
}

Result<models::UpdateThingNotificationRequest> ConvertToUpdateThingNotificationRequestModel(
    std::int64_t thingId, std::string_view date) {
  auto parsed = tz::ParseRFC3339(date);
  if (!parsed) return fail(parsed.error());
  return models::UpdateThingNotificationRequest{thingId, *parsed};
}

dto::ThingNotificationResponse ConvertToThingNotificationResponseDTO(const ThingNotification& n) {
  return dto::ThingNotificationResponse{n.ThingID, tz::Display(n.NotificationDate), tz::Display(n.CreatedAt),
                                        tz::Display(n.UpdatedAt)};
}

dto::ThingNotificationExtResponse ConvertToThingNotificationExtResponseDTO(const ExtThingNotification& n) {
  return dto::ThingNotificationExtResponse{n.ThingID,
                                           n.PlaceID,
                                           n.ThingTitle,
                                           n.PlaceTitle,
                                           tz::Display(n.NotificationDate),
                                           tz::Display(n.CreatedAt),
                                           tz::Display(n.UpdatedAt)};
}

std::vector<dto::ThingNotificationExtResponse> ConvertToThingNotificationsExtResponseDTO(
    const std::vector<ExtThingNotification>& list) {
  std::vector<dto::ThingNotificationExtResponse> out;
  out.reserve(list.size());
  for (const auto& n : list) out.push_back(ConvertToThingNotificationExtResponseDTO(n));
  return out;
}

}  // namespace nookery::mappers
