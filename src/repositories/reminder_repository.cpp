/*
 * Reads and changes reminders together with their repeat rule and their record of done times. The
 * two lists, Coming and All, share one joined column set, which ScanComing turns into a
 * ComingReminder or leaves out. The changes are single steps that the caller combines in one
 * transaction: Lock holds the reminder's row, and Move, RecordDone and PutRepeat can then work
 * with the same tx. The times of these writes come from the database's clock.
 */
#include "repositories/reminder_repository.hpp"

#include "repositories/place_repository.hpp"
#include "timezone/zone.hpp"

namespace nookery {
namespace {

// ScanComing reads these columns by position, so a change of order here must be made there too: 0
// to 4 are the reminder with its title and place, 5 to 9 the repeat. The left joins keep a
// reminder that has no place or no repeat; a missing place becomes 0, a missing repeat leaves 5 to
// 9 null.
#define NOOKERY_COMING_COLUMNS                                                                         \
  "SELECT n.thing_id, t.title, COALESCE(pt.place_id, 0), n.notification_date, n.updated_at, r.every, " \
  "r.unit, r.from_done, r.anchor_day, r.zone FROM thing_notification n JOIN thing t ON t.id = "        \
  "n.thing_id LEFT JOIN place_thing pt ON pt.thing_id = n.thing_id LEFT JOIN reminder_repeat r ON "    \
  "r.thing_id = n.thing_id "

// Planned for each run: the range decides whether the date index pays.
constexpr db::PlannedPerRun kComing{
    NOOKERY_COMING_COLUMNS
    "WHERE ($1::timestamptz IS NULL OR n.notification_date >= $1::timestamptz) "
    "AND n.notification_date < $2::timestamptz "
    "ORDER BY n.notification_date, n.thing_id LIMIT $3"};
constexpr const char* kAll = NOOKERY_COMING_COLUMNS "ORDER BY n.thing_id";
#define NOOKERY_REMINDER_ROW \
  "SELECT thing_id, notification_date, created_at, updated_at FROM thing_notification WHERE thing_id = $1"
constexpr const char* kGet = NOOKERY_REMINDER_ROW;
// The same columns as kGet, so ScanReminder serves both. The lock lasts until the transaction
// ends, which is why Lock takes a Tx& where Get takes an optional pointer.
constexpr const char* kLock = NOOKERY_REMINDER_ROW " FOR UPDATE";
constexpr const char* kGetRepeat =
    "SELECT thing_id, every, unit, from_done, anchor_day, zone FROM reminder_repeat WHERE thing_id = $1";
constexpr const char* kPutRepeat =
    "INSERT INTO reminder_repeat (thing_id, every, unit, from_done, anchor_day, zone) VALUES ($1, $2, $3, "
    "$4, "
    "$5, $6) ON CONFLICT (thing_id) DO UPDATE SET every = EXCLUDED.every, unit = EXCLUDED.unit, from_done = "
    "EXCLUDED.from_done, anchor_day = EXCLUDED.anchor_day, zone = EXCLUDED.zone, updated_at = now()";
constexpr const char* kDeleteRepeat = "DELETE FROM reminder_repeat WHERE thing_id = $1";
constexpr const char* kMove =
    "UPDATE thing_notification SET notification_date = $1, updated_at = now() WHERE thing_id = $2";
constexpr const char* kRecordDone =
    "INSERT INTO reminder_done (thing_id, due_at) VALUES ($1, $2) RETURNING done_at";
// Keeps the $2 latest rows, with id deciding between equal times, the same order DoneHistory
// shows. With 20 kept, a 21st row puts the oldest one outside the subquery and so deletes it.
constexpr const char* kPruneDone =
    "DELETE FROM reminder_done WHERE thing_id = $1 AND id NOT IN (SELECT id FROM reminder_done WHERE "
    "thing_id = "
    "$1 ORDER BY done_at DESC, id DESC LIMIT $2)";
constexpr const char* kDeleteReminder = "DELETE FROM thing_notification WHERE thing_id = $1";
constexpr const char* kDoneHistory =
    "SELECT done_at, due_at FROM reminder_done WHERE thing_id = $1 ORDER BY done_at DESC, id DESC";
constexpr const char* kNow = "SELECT now()";

std::string Sql(const Instant& t) {
  return tz::ToSql(Time{t, Zone::utc()});
}

Result<ThingNotification> ScanReminder(const db::Rows& r, int i) {
  auto id = r.int64(i, 0);
  auto date = r.time(i, 1);
  auto created = r.time(i, 2);
  auto updated = r.time(i, 3);
  if (!id) return fail(id.error());
  if (!date) return fail(date.error());
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  return ThingNotification{*id, *date, *created, *updated};
}

// first is the column of every, and the other four follow it. GetRepeat passes 1, because thing_id
// comes before; ScanComing passes 5, which puts unit at 6, from_done at 7, anchor_day at 8 and
// zone at 9.
Result<ReminderRepeat> ScanRepeat(const db::Rows& rows, int i, int first, std::int64_t thingId) {
  auto every = rows.int64(i, first);
  auto anchor = rows.int64(i, first + 3);
  if (!every) return fail(every.error());
  if (!anchor) return fail(anchor.error());
  return ReminderRepeat{.ThingID = thingId,
                        .Every = *every,
                        .Unit = std::string(rows.text(i, first + 1)),
                        .FromDone = rows.text(i, first + 2) == "t",
                        .AnchorDay = static_cast<int>(*anchor),
                        .Zone = std::string(rows.text(i, first + 4))};
}

// A reminder whose date cannot be shown (see ThingNotificationRepository) is left out: nullopt.
Result<std::optional<ComingReminder>> ScanComing(const db::Rows& rows, int i) {
  auto id = rows.int64(i, 0);
  auto placeId = rows.int64(i, 2);
  auto date = rows.time(i, 3);
  auto updated = rows.time(i, 4);
  if (!id) return fail(id.error());
  if (!placeId) return fail(placeId.error());
  // An unreadable or unshowable date is a success without a value, so one such reminder does not
  // fail the whole list. An error in another checked column does fail it.
  if (!date || !tz::ShownInEveryZone(date->instant)) return std::optional<ComingReminder>();
  if (!updated) return fail(updated.error());
  ComingReminder c{.ThingID = *id,
                   .ThingTitle = std::string(rows.text(i, 1)),
                   .PlaceID = *placeId,
                   .NotificationDate = *date,
                   .UpdatedAt = *updated,
                   .Repeat = std::nullopt};
  // Column 5 is every: null means that the left join found no repeat, and Repeat then stays
  // nullopt.
  if (!rows.isNull(i, 5)) {
    auto repeat = ScanRepeat(rows, i, 5, *id);
    if (!repeat) return fail(repeat.error());
    c.Repeat = std::move(*repeat);
  }
  return std::optional<ComingReminder>(std::move(c));
}

Result<std::vector<ComingReminder>> ScanComingAll(const db::Rows& rows) {
  std::vector<ComingReminder> out;
  out.reserve(static_cast<std::size_t>(rows.size()));
  for (int i = 0; i < rows.size(); ++i) {
    auto c = ScanComing(rows, i);
    if (!c) return fail(c.error());
    // The Result was checked above; the optional inside it is empty for a reminder left out. Such
    // rows have already counted towards the limit in kComing, so Coming can return fewer than
    // limit although more would match.
    if (*c) out.push_back(std::move(**c));
  }
  return out;
}

}  // namespace

Result<std::vector<ComingReminder>> ReminderRepository::Coming(const std::optional<Instant>& from,
                                                               const Instant& to, std::int64_t limit) const {
  // An absent from becomes a null parameter, which makes the lower bound in kComing true for every
  // row.
  auto rows = db.Query(kComing, {from ? db::P(Sql(*from)) : db::Param(), db::P(Sql(to)), db::P(limit)});
  if (!rows) return fail(rows.error());
  return ScanComingAll(*rows);
}

Result<std::vector<ComingReminder>> ReminderRepository::All() const {
  auto rows = db.Query(kAll, {});
  if (!rows) return fail(rows.error());
  return ScanComingAll(*rows);
}

Result<std::vector<PlaceStep>> ReminderRepository::WithAncestors(
    const std::vector<std::int64_t>& placeIds) const {
  return PlacesWithAncestors(db, placeIds);
}

Result<ThingNotification> ReminderRepository::Get(std::int64_t thingId, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kGet, {db::P(thingId)});
  if (!rows) return fail(rows.error());
  return ScanOne(*rows, ScanReminder);
}

Result<ThingNotification> ReminderRepository::Lock(std::int64_t thingId, db::Tx& tx) const {
  auto rows = tx.Query(kLock, {db::P(thingId)});
  if (!rows) return fail(rows.error());
  return ScanOne(*rows, ScanReminder);
}

Result<std::optional<ReminderRepeat>> ReminderRepository::GetRepeat(std::int64_t thingId, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kGetRepeat, {db::P(thingId)});
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<ReminderRepeat>();
  auto repeat = ScanRepeat(*rows, 0, 1, thingId);
  if (!repeat) return fail(repeat.error());
  return std::optional<ReminderRepeat>(std::move(*repeat));
}

Status ReminderRepository::PutRepeat(const ReminderRepeat& r, db::Tx* tx) const {
  // The flag goes out as the word true or false; PostgreSQL gives a boolean back as t or f, which
  // is what ScanRepeat compares with.
  auto rows = db::Run(db, tx, kPutRepeat,
                      {db::P(r.ThingID), db::P(r.Every), db::P(r.Unit), db::P(r.FromDone ? "true" : "false"),
                       db::P(static_cast<std::int64_t>(r.AnchorDay)), db::P(r.Zone)});
  if (!rows) return fail(rows.error());
  return {};
}

Status ReminderRepository::DeleteRepeat(std::int64_t thingId, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kDeleteRepeat, {db::P(thingId)});
  if (!rows) return fail(rows.error());
  return {};
}

Status ReminderRepository::Move(std::int64_t thingId, const Instant& date, db::Tx& tx) const {
  auto rows = tx.Query(kMove, {db::P(Sql(date)), db::P(thingId)});
  if (!rows) return fail(rows.error());
  return {};
}

// The insert comes before the pruning so that the new row counts among those kept. The time
// returned is the done_at of the inserted row. If the pruning fails, the insert has already run,
// so the caller has to roll the transaction back.
Result<Time> ReminderRepository::RecordDone(std::int64_t thingId, const Instant& dueAt, db::Tx& tx) const {
  auto rows = tx.Query(kRecordDone, {db::P(thingId), db::P(Sql(dueAt))});
  if (!rows) return fail(rows.error());
  auto at = ScanOne(*rows, [](const db::Rows& r, int i) { return r.time(i, 0); });
  if (!at) return fail(at.error());
  auto pruned = tx.Query(kPruneDone, {db::P(thingId), db::P(static_cast<std::int64_t>(kDoneKept))});
  if (!pruned) return fail(pruned.error());
  return at;
}

Status ReminderRepository::DeleteReminder(std::int64_t thingId, db::Tx& tx) const {
  auto rows = tx.Query(kDeleteReminder, {db::P(thingId)});
  if (!rows) return fail(rows.error());
  return {};
}

Result<std::vector<ReminderDone>> ReminderRepository::DoneHistory(std::int64_t thingId) const {
  auto rows = db.Query(kDoneHistory, {db::P(thingId)});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, [](const db::Rows& r, int i) -> Result<ReminderDone> {
    auto done = r.time(i, 0);
    auto due = r.time(i, 1);
    if (!done) return fail(done.error());
    if (!due) return fail(due.error());
    return ReminderDone{*done, *due};
  });
}

// PostgreSQL fixes now() at the start of the transaction: repeated calls give the same moment, the
// one Move writes to updated_at, even after a long wait for a lock.
Result<Instant> ReminderRepository::Now(db::Tx& tx) const {
  auto rows = tx.Query(kNow, {});
  if (!rows) return fail(rows.error());
  auto t = ScanOne(*rows, [](const db::Rows& r, int i) { return r.time(i, 0); });
  if (!t) return fail(t.error());
  return t->instant;
}

}  // namespace nookery
