#pragma once
// Reminder requests to store records, rows to answer records in the client's zone.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "dto/notification.hpp"
#include "models/notification.hpp"

namespace nookery::mappers {

// The date is parsed as RFC 3339 and must be shown in every client zone within the years 0001 to
// 9999 (tz::ShownInEveryZone); the failure carries the parser's text.
Result<models::AddThingNotificationRequest> ConvertToAddThingNotificationRequestModel(std::int64_t thingId,
                                                                                      std::string_view date);
Result<models::UpdateThingNotificationRequest> ConvertToUpdateThingNotificationRequestModel(
    std::int64_t thingId, std::string_view date);

dto::ThingNotificationResponse ConvertToThingNotificationResponseDTO(const ThingNotification& n,
                                                                     const Zone& zone);
dto::ThingNotificationExtResponse ConvertToThingNotificationExtResponseDTO(const ExtThingNotification& n,
                                                                           const Zone& zone);
// Same order as given (the store's, latest date first).
std::vector<dto::ThingNotificationExtResponse> ConvertToThingNotificationsExtResponseDTO(
    const std::vector<ExtThingNotification>& list, const Zone& zone);

}  // namespace nookery::mappers
