/*
 * Converts reminders in both directions: a request's date text is parsed into a store record, and
 * stored rows become answer records with their times passed through a tz::Displayer built for the
 * client's zone. Parsing can fail and hands its error to the caller, while the way out has no
 * failure result. The single and list forms of the extended answer share MapExt, so both fill the
 * record alike.
 */
#include "mappers/notification.hpp"

#include "timezone/zone.hpp"

namespace nookery::mappers {

Result<models::AddThingNotificationRequest> ConvertToAddThingNotificationRequestModel(std::int64_t thingId,
                                                                                      std::string_view date) {
  auto parsed = tz::ParseShownRFC3339(date);
  // Returning here means a record is built only with a parsed date.
  if (!parsed) return fail(parsed.error());
  return models::AddThingNotificationRequest{.ThingID = thingId, .NotificationDate = *parsed};
}

Result<models::UpdateThingNotificationRequest> ConvertToUpdateThingNotificationRequestModel(
    std::int64_t thingId, std::string_view date) {
  // The same parser as for adding, so an update accepts exactly the dates an add does.
  auto parsed = tz::ParseShownRFC3339(date);
  if (!parsed) return fail(parsed.error());
  return models::UpdateThingNotificationRequest{.ThingID = thingId, .NotificationDate = *parsed};
}

namespace {

// Values go to the fields by position, so their order must follow the declaration of the answer
// record. The caller owns shown, which lets a whole list use one.
dto::ThingNotificationExtResponse MapExt(const ExtThingNotification& n, tz::Displayer& shown) {
  return dto::ThingNotificationExtResponse{
      n.ThingID,          n.PlaceID,         n.ThingTitle, n.PlaceTitle, shown(n.NotificationDate),
      shown(n.CreatedAt), shown(n.UpdatedAt)};
}

}  // namespace

dto::ThingNotificationResponse ConvertToThingNotificationResponseDTO(const ThingNotification& n,
                                                                     const Zone& zone) {
  tz::Displayer shown(zone);
  return dto::ThingNotificationResponse{n.ThingID, shown(n.NotificationDate), shown(n.CreatedAt),
                                        shown(n.UpdatedAt)};
}

dto::ThingNotificationExtResponse ConvertToThingNotificationExtResponseDTO(const ExtThingNotification& n,
                                                                           const Zone& zone) {
  tz::Displayer shown(zone);
  return MapExt(n, shown);
}

std::vector<dto::ThingNotificationExtResponse> ConvertToThingNotificationsExtResponseDTO(
    const std::vector<ExtThingNotification>& list, const Zone& zone) {
  // One Displayer serves every row, as all share the zone; an empty list gives an empty answer.
  tz::Displayer shown(zone);
  std::vector<dto::ThingNotificationExtResponse> out;
  out.reserve(list.size());
  for (const auto& n : list) out.push_back(MapExt(n, shown));
  return out;
}

}  // namespace nookery::mappers
