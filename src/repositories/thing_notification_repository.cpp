#include "repositories/thing_notification_repository.hpp"

#include "timezone/zone.hpp"

namespace nookery {
namespace {

constexpr const char* kGet =
    "SELECT thing_id, notification_date, created_at, updated_at FROM thing_notification WHERE thing_id = $1";
// COALESCE: a thing without a placement (written outside the service) is listed with place 0
// and an empty title instead of failing the whole list. Planned for each run: how many reminders
// are due decides whether the date index pays.
constexpr db::PlannedPerRun kGetExpired{
    "SELECT n.thing_id, n.notification_date, n.created_at, n.updated_at, t.title, COALESCE(p.id, 0), "
    "COALESCE(p.title, '') FROM thing_notification n JOIN thing t ON t.id = n.thing_id LEFT JOIN "
    "place_thing pt ON pt.thing_id = n.thing_id LEFT JOIN place p ON p.id = pt.place_id WHERE "
    "n.notification_date < $1 ORDER BY n.notification_date DESC"};
constexpr const char* kAdd = "INSERT INTO thing_notification (thing_id,notification_date) VALUES ($1,$2)";
constexpr const char* kUpdate =
    "UPDATE thing_notification SET notification_date = $1, updated_at = $2 WHERE thing_id = $3";
constexpr const char* kDelete = "DELETE FROM thing_notification WHERE thing_id = $1";

// The date of the row's reminder, or, when some client zone would not show it within the years
// 0001 to 9999 (or it cannot be read at all), the kUnshownDateState error.
Result<Time> ShownDate(const db::Rows& rows, int i, std::int64_t thingId) {
  auto date = rows.time(i, 1);
  if (date && tz::ShownInEveryZone(date->instant)) return date;
  return fail(Error::database(std::string(kUnshownDateState),
                              "the reminder of thing " + std::to_string(thingId) + " has the date \"" +
                                  std::string(rows.text(i, 1)) + "\", outside " + std::string(tz::kShownRange) +
                                  ": give it a new date or delete it"));
}

Result<ThingNotification> Scan(const db::Rows& rows, int i) {
  auto id = rows.int64(i, 0);
  if (!id) return fail(id.error());
  auto date = ShownDate(rows, i, *id);
  auto created = rows.time(i, 2);
  auto updated = rows.time(i, 3);
  if (!date) return fail(date.error());
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  return ThingNotification{*id, *date, *created, *updated};
}

// Columns in statement order: the three times come before the titles and the place id. The date
// is read by the caller.
Result<ExtThingNotification> ScanExt(const db::Rows& rows, int i, std::int64_t id, const Time& date) {
  auto created = rows.time(i, 2);
  auto updated = rows.time(i, 3);
  auto placeId = rows.int64(i, 5);
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  if (!placeId) return fail(placeId.error());
  ExtThingNotification n;
  n.ThingID = id;
  n.NotificationDate = date;
  n.CreatedAt = *created;
  n.UpdatedAt = *updated;
  n.ThingTitle = std::string(rows.text(i, 4));
  n.PlaceID = *placeId;
  n.PlaceTitle = std::string(rows.text(i, 6));
  return n;
}

}  // namespace

Status ThingNotificationRepository::Add(const models::AddThingNotificationRequest& req, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kAdd, {db::P(req.ThingID), db::P(tz::ToSql(req.NotificationDate))});
  if (!rows) return fail(rows.error());
  return {};
}

Status ThingNotificationRepository::Delete(std::int64_t thingId, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kDelete, {db::P(thingId)});
  if (!rows) return fail(rows.error());
  return {};
}

Result<ThingNotification> ThingNotificationRepository::Get(std::int64_t thingId) const {
  auto rows = db.Query(kGet, {db::P(thingId)});
  if (!rows) return fail(rows.error());
  return ScanOne(*rows, Scan);
}

Result<std::vector<ExtThingNotification>> ThingNotificationRepository::GetExpired(
    std::vector<UnshownDate>* unshown) const {
  auto rows = db.Query(kGetExpired, {db::P("NOW()")});
  if (!rows) return fail(rows.error());
  // One reminder that cannot be shown must not take the whole list with it.
  std::vector<ExtThingNotification> out;
  out.reserve(static_cast<std::size_t>(rows->size()));
  for (int i = 0; i < rows->size(); ++i) {
    auto id = rows->int64(i, 0);
    if (!id) return fail(id.error());
    auto date = ShownDate(*rows, i, *id);
    if (!date) {
      if (unshown != nullptr) unshown->push_back(UnshownDate{*id, std::string(rows->text(i, 1))});
      continue;
    }
    auto n = ScanExt(*rows, i, *id, *date);
    if (!n) return fail(n.error());
    out.push_back(std::move(*n));
  }
  return out;
}

Status ThingNotificationRepository::Update(const models::UpdateThingNotificationRequest& req,
                                           db::Tx* tx) const {
  // Unlike in Add, the date comes first: $1 is the date, $2 the change time and $3 the thing. A
  // thing without a reminder matches no row, which still counts as success.
  auto rows =
      db::Run(db, tx, kUpdate, {db::P(tz::ToSql(req.NotificationDate)), db::P("NOW()"), db::P(req.ThingID)});
  if (!rows) return fail(rows.error());
  return {};
}

}  // namespace nookery
