/*
 * Keeps reminders, which are looked up, changed and deleted by thing id, through fixed SQL with
 * bound values. Reads come in two shapes: a single reminder is read from thing_notification alone
 * through Scan, and the due list adds the thing's title and its place through ScanExt. Dates from
 * requests pass through tz::ToSql before they are bound, while the current time is bound as NOW()
 * and left for the database to resolve. Reads use the pool, so they miss what an open transaction
 * has not committed.
 */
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

// Reads by position in the select list of kGet; an id or time that cannot be read fails the whole
// row with that column's error.
Result<ThingNotification> Scan(const db::Rows& rows, int i) {
  auto id = rows.int64(i, 0);
  auto date = rows.time(i, 1);
  auto created = rows.time(i, 2);
  auto updated = rows.time(i, 3);
  if (!id) return fail(id.error());
  if (!date) return fail(date.error());
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  return ThingNotification{*id, *date, *created, *updated};
}

// Columns in statement order: the three times come before the titles and the place id.
Result<ExtThingNotification> ScanExt(const db::Rows& rows, int i) {
  auto id = rows.int64(i, 0);
  auto date = rows.time(i, 1);
  auto created = rows.time(i, 2);
  auto updated = rows.time(i, 3);
  // The place id is column 5, between the thing's title at 4 and the place's title at 6. It can be
  // read as a required integer even for an unplaced thing, because the query turns the missing id
  // into 0.
  auto placeId = rows.int64(i, 5);
  if (!id) return fail(id.error());
  if (!date) return fail(date.error());
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  if (!placeId) return fail(placeId.error());
  ExtThingNotification n;
  n.ThingID = *id;
  n.NotificationDate = *date;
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

Result<std::vector<ExtThingNotification>> ThingNotificationRepository::GetExpired() const {
  // The comparison is strict: with the clock at exactly 12:00, a reminder for 11:59 is listed and
  // one for 12:00 is not.
  auto rows = db.Query(kGetExpired, {db::P("NOW()")});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, ScanExt);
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
